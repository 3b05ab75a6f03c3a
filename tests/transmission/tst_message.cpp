// SPDX-License-Identifier: GPL-3.0-or-later
#include "transmission/message.h"

#include <QTest>

#include <algorithm>

namespace
{
// Rows count from 1, so row 73 starts at index 72 * 23 = 1656 and ends with the message at 1678.
// Row 0 would make substr throw, and row 74 would give an empty view.
std::string_view row(int r)
{
    return MessageBits.substr((r - 1) * GridColumns, GridColumns);
}
} // namespace

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void contentCheckValues()
    {
        QCOMPARE(MessageBits.size(), std::size_t(MessageLength));
        QCOMPARE(std::count(MessageBits.begin(), MessageBits.end(), '1'), 397);
        // 397 + 1282 = 1679, so with the size checked above the message holds no character but '0'
        // and '1'.
        QCOMPARE(std::count(MessageBits.begin(), MessageBits.end(), '0'), 1282);
        QCOMPARE(GridColumns * GridRows, MessageLength);
    }

    void landmarks()
    {
        QCOMPARE(MessageBits[0], '0');
        QCOMPARE(MessageBits.find('1'), std::size_t(10)); // position 11
        QCOMPARE(MessageBits[MessageLength - 1], '0');
        QCOMPARE(row(1), "00000000001010101000000");
        QCOMPARE(row(73), "00011110010111110011110");
    }

    void rowOnes_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("ones");
        for (int r : {5, 11, 16, 18, 21, 26, 56})
            QTest::addRow("row %d blank", r) << r << 0;
        // Rows 15 and 25 reach the limit that noRowFullerThanTwenty checks, so that limit cannot
        // be lowered.
        QTest::newRow("row 15 fullest") << 15 << 20;
        QTest::newRow("row 25 fullest") << 25 << 20;
    }

    void rowOnes()
    {
        QFETCH(int, row);
        QFETCH(int, ones);
        // The fetched int hides the helper of the same name; the leading :: reaches the function.
        QCOMPARE(std::ranges::count(::row(row), '1'), ones);
    }

    void noRowFullerThanTwenty()
    {
        for (int r = 1; r <= GridRows; ++r)
            QVERIFY2(std::ranges::count(row(r), '1') <= 20, qPrintable(QString::number(r)));
    }

    void gridPlace_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("first") << 1 << 1 << 1;
        QTest::newRow("end of row 1") << 23 << 23 << 1;
        QTest::newRow("start of row 2") << 24 << 1 << 2;
        // 36 full rows hold 828 positions, so 840 is the 12th of row 37.
        QTest::newRow("middle") << 840 << 12 << 37;
        QTest::newRow("last") << 1679 << 23 << 73;
    }

    void gridPlace()
    {
        QFETCH(int, position);
        QFETCH(int, column);
        QFETCH(int, row);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(gridPlaceOf(position), (GridPlace{column, row}));
    }
};

QTEST_APPLESS_MAIN(TestMessage)
#include "tst_message.moc"
