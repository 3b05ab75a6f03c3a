// SPDX-License-Identifier: GPL-3.0-or-later
// Included before each test's own source (tests/CMakeLists.txt). QTEST_MAIN and its kin end a run
// in which a test function skipped and none failed with status 77, which CTest reports as a skip
// (SKIP_RETURN_CODE) rather than a pass.
#pragma once

#include <QTest>
#include <QtTest/private/qtestlog_p.h>

namespace qtestmain
{
constexpr int Skipped = 77;

// The failures as QtTest counts them, or else whether a function skipped.
inline int status(int failures)
{
    if (failures != 0)
        return failures == Skipped ? 1 : failures;
    return QTestLog::skipCount() > 0 ? Skipped : 0;
}
} // namespace qtestmain

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return qtestmain::status(QTest::qExec(&tc, argc, argv));                                   \
    }
