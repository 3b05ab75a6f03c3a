// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/streamclock.h"

#include <QTest>

namespace
{

using namespace std::chrono_literals;
using Clock = StreamClock::Clock;

constexpr double Rate = 11025;
constexpr auto Memory = 50ms; // two reports of 20 ms apart, and one late
const Clock::time_point T0 = Clock::time_point(100s);

double samplesIn(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count() * Rate;
}

} // namespace

class TestStreamClock : public QObject
{
    Q_OBJECT

private slots:
    void isUnknownWithoutReports()
    {
        StreamClock clock(Rate, Memory);
        QVERIFY(!clock.known());
        clock.report(T0, 500);
        QVERIFY(clock.known());
        clock.reset();
        QVERIFY(!clock.known());
    }

    void runsAtTheStreamsRate()
    {
        StreamClock clock(Rate, Memory);
        clock.report(T0, 500);
        QCOMPARE(clock.positionAt(T0 + 100ms), 500 + 0.1 * Rate);
        const auto back = clock.timeOf(500 + 0.1 * Rate) - (T0 + 100ms);
        QVERIFY(std::chrono::abs(back) < 1us);
    }

    // A server playing in blocks reports its last block's state: a report later than the one
    // before by a block, with the same position, is stale and moves nothing.
    void keepsToTheReportFurthestAhead_data()
    {
        QTest::addColumn<int>("laterBy");     // ms after the first report
        QTest::addColumn<double>("reported"); // samples ahead of the first report's position
        QTest::addColumn<double>("expected"); // samples, at the first report's time
        QTest::newRow("stale by a block") << 21 << 0.0 << 0.0;
        QTest::newRow("fresh") << 21 << 21 * Rate / 1000 << 0.0;
        QTest::newRow("fresher: the first was 2 ms late")
            << 21 << 23 * Rate / 1000 << 2 * Rate / 1000;
        QTest::newRow("a second on, the first forgotten")
            << 1100 << 1090 * Rate / 1000 << -10 * Rate / 1000;
    }

    void keepsToTheReportFurthestAhead()
    {
        QFETCH(int, laterBy);
        QFETCH(double, reported);
        QFETCH(double, expected);
        StreamClock clock(Rate, Memory);
        clock.report(T0, 1000);
        clock.report(T0 + std::chrono::milliseconds(laterBy), 1000 + reported);
        QVERIFY(std::abs(clock.positionAt(T0) - (1000 + expected)) < 1e-6);
    }

    void turnsPositionsIntoTimes()
    {
        StreamClock clock(Rate, Memory);
        clock.report(T0, 0);
        clock.report(T0 + 43ms, samplesIn(43ms) - 20); // stale by 20 samples
        const auto onset = clock.timeOf(Rate);         // a second of samples on
        QVERIFY(std::chrono::abs(onset - (T0 + 1s)) < 1us);
    }
};

QTEST_APPLESS_MAIN(TestStreamClock)
#include "tst_streamclock.moc"
