// SPDX-License-Identifier: GPL-3.0-or-later
// Included before each test's own source (tests/CMakeLists.txt). QTEST_MAIN and its kin end a run
// in which a test function skipped and none failed with status 77, which CTest reports as a skip
// (SKIP_RETURN_CODE) rather than a pass. QtTest tells a test nothing of its skips but through
// its private log, so QSKIP counts them here, as it skips.
#pragma once

#include <QTest>

namespace qtestmain
{
constexpr int Skipped = 77;
inline int skips = 0;

// The failures as QtTest counts them, or else whether a function skipped.
inline int status(int failures)
{
    if (failures != 0)
        return failures == Skipped ? 1 : failures;
    return skips > 0 ? Skipped : 0;
}
} // namespace qtestmain

#undef QSKIP
#define QSKIP(statement, ...)                                                                      \
    do {                                                                                           \
        ++qtestmain::skips;                                                                        \
        QTest::qSkip(static_cast<const char*>(statement), __FILE__, __LINE__);                     \
        return;                                                                                    \
    } while (false)

// No test here has an initMain(), which QtTest's own main would call first.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return qtestmain::status(QTest::qExec(&tc, argc, argv));                                   \
    }
