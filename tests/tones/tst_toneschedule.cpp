// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/toneschedule.h"

#include <QTest>

#include <cmath>
#include <optional>
#include <vector>

namespace
{

constexpr std::int64_t ms(double milliseconds)
{
    return std::int64_t(std::llround(milliseconds * ToneRate / 1000));
}

// A short, recognisable tone: its samples count 1, 2, 3, ...
std::vector<std::int16_t> tone(std::size_t length = ToneSampleCount)
{
    std::vector<std::int16_t> samples(length);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = std::int16_t(i + 1);
    return samples;
}

// Writes the stream up to `to`, as the server's requests would.
std::vector<std::int16_t> writeTo(ToneSchedule& schedule, std::int64_t to)
{
    std::vector<std::int16_t> out(std::size_t(std::max<std::int64_t>(0, to - schedule.written())));
    schedule.fill(out);
    return out;
}

} // namespace

class TestToneSchedule : public QObject
{
    Q_OBJECT

private slots:
    // After a first tone with its onset at 1000, the second tone: the beat lies at 2653.75.
    void placesTheNextTone_data()
    {
        QTest::addColumn<std::int64_t>("written"); // before the second call
        QTest::addColumn<std::int64_t>("wanted");  // -1: no place wanted
        QTest::addColumn<std::int64_t>("onset");
        const std::int64_t beat = 2654;
        QTest::newRow("on the beat") << std::int64_t(2000) << beat << beat;
        QTest::newRow("a tick 5 ms late, absorbed") << std::int64_t(2000) << beat + ms(5) << beat;
        QTest::newRow("a tick 30 ms late, absorbed") << std::int64_t(2000) << beat + ms(30) << beat;
        // Half a sample of steering towards the early tick; the beat stays within one sample.
        QTest::newRow("a tick 5 ms early") << std::int64_t(2000) << beat - ms(5) << beat - 1;
        QTest::newRow("20 ms early: a lagging beat, half a millisecond caught up")
            << std::int64_t(2000) << beat - ms(20) << beat - 6;
        QTest::newRow("a tick too late to absorb: as near the beat as the stream allows")
            << beat + ms(10) << beat + ms(20) << beat + ms(10);
        QTest::newRow("far too late for the beat: begins it anew")
            << std::int64_t(2000) << beat + ms(50) << beat + ms(50);
        QTest::newRow("the first tone after a pause")
            << std::int64_t(20000) << std::int64_t(21000) << std::int64_t(21000);
        QTest::newRow("after a pause, wanted where it is already written")
            << std::int64_t(21000) << std::int64_t(20500) << std::int64_t(21000);
        QTest::newRow("asked for too soon: after the first one, not over it")
            << std::int64_t(1500) << 1000 + ms(40) << std::int64_t(1000 + ToneSampleCount);
        QTest::newRow("no place wanted: as soon as it can go")
            << std::int64_t(2000) << std::int64_t(-1) << std::int64_t(2000);
    }

    void placesTheNextTone()
    {
        QFETCH(std::int64_t, written);
        QFETCH(std::int64_t, wanted);
        QFETCH(std::int64_t, onset);
        ToneSchedule schedule;
        writeTo(schedule, 500);
        QCOMPARE(schedule.place(tone(), 1000), std::int64_t(1000));
        writeTo(schedule, written);
        QCOMPARE(schedule.place(tone(), wanted < 0 ? std::nullopt : std::optional(wanted)), onset);
    }

    void keepsTheBeatWithoutDrift()
    {
        ToneSchedule schedule;
        for (int k = 0; k < 1680; ++k) {
            const double exact = 1000 + k * ToneSchedule::Pace;
            writeTo(schedule, std::int64_t(exact) - ms(30));
            const std::int64_t onset = schedule.place(tone(), std::llround(exact));
            if (std::abs(double(onset) - exact) > 1)
                QFAIL(qPrintable(QStringLiteral("tone %1 at %2, its beat at %3")
                                     .arg(k)
                                     .arg(onset)
                                     .arg(exact, 0, 'f', 2)));
        }
    }

    // Ticks that come 0 to 8 ms late: the tones keep one pace apart, to a sample's rounding and
    // half a sample of steering.
    void evensOutLateTicks()
    {
        ToneSchedule schedule;
        std::int64_t previous = 0;
        for (int k = 0; k < 200; ++k) {
            const std::int64_t call = std::llround(1000 + k * ToneSchedule::Pace) + ms((k * 7) % 9);
            writeTo(schedule, call - ms(30));
            const std::int64_t onset = schedule.place(tone(), call);
            if (k > 0)
                QVERIFY2(std::abs(double(onset - previous) - ToneSchedule::Pace) <= 1.5,
                         qPrintable(QStringLiteral("tone %1: %2 after the one before")
                                        .arg(k)
                                        .arg(onset - previous)));
            QVERIFY(std::abs(double(onset - call)) <= ms(10));
            previous = onset;
        }
    }

    // A tick 69 ms late begins the beat anew. Each call lasts until its tone has ended, so the
    // tick after it comes late too, wanting its tone 30 ms before that beat: the beat catches up,
    // each tone at most half a millisecond early on the pace, until the ticks come on time.
    void catchesUpABeatBegunLate()
    {
        constexpr std::int64_t Lead = ms(40);
        ToneSchedule schedule;
        std::int64_t previous = schedule.place(tone(), 1000);
        int onTimeFrom = 0;
        for (int k = 1; k < 200; ++k) {
            const std::int64_t due = std::llround(1000 - Lead + k * ToneSchedule::Pace);
            const std::int64_t tick =
                std::max(due + (k == 1 ? ms(69) : 0), previous + ToneSampleCount);
            writeTo(schedule, tick + Lead - ms(30));
            const std::int64_t onset = schedule.place(tone(), tick + Lead);
            if (k > 1)
                QVERIFY2(double(onset - previous) >=
                                 ToneSchedule::Pace - ToneSchedule::CatchUp - 1 &&
                             double(onset - previous) <= ToneSchedule::Pace + 1,
                         qPrintable(QStringLiteral("tone %1: %2 after the one before")
                                        .arg(k)
                                        .arg(onset - previous)));
            if (tick > due)
                onTimeFrom = k + 1;
            previous = onset;
        }
        qInfo("the ticks on time again from tone %d", onTimeFrom);
        QVERIFY(onTimeFrom < 100);
        QVERIFY(previous - (1000 + 199 * ToneSchedule::Pace) <= double(ms(10)) + 1);
    }

    // A stream whose clock runs 150 ppm fast against the ticks' (PulseAudio's null sink at
    // 11025 Hz runs some 130 ppm fast): the beat follows the ticks and never falls off them.
    void followsTicksOnAClockApart()
    {
        ToneSchedule schedule;
        constexpr double Drift = 1.00015;
        double largestGap = 0;
        for (int k = 0; k < 1680; ++k) {
            const auto call = std::int64_t(std::llround((1000 + k * ToneSchedule::Pace) * Drift));
            writeTo(schedule, call - ms(30));
            const std::int64_t onset = schedule.place(tone(), call);
            largestGap = std::max(largestGap, std::abs(double(onset - call)));
            if (k > 0)
                QVERIFY(std::abs(double(onset - call)) < ms(10));
        }
        qInfo("the beat stayed within %.1f ms of the ticks", largestGap * 1000 / ToneRate);
    }

    void fillsTonesAndSilence()
    {
        ToneSchedule schedule;
        const std::vector<std::int16_t> first = tone(10), second = tone(5);
        QCOMPARE(schedule.place(first, 4), std::int64_t(4));
        QCOMPARE(schedule.place(second, 20), std::int64_t(20));
        // Written in pieces that cut through both tones.
        std::vector<std::int16_t> stream = writeTo(schedule, 7);
        for (const std::int64_t to : {9, 22, 30}) {
            const std::vector<std::int16_t> piece = writeTo(schedule, to);
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        const std::vector<std::int16_t> expected{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0,
                                                 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0,  0};
        QCOMPARE(stream, expected);
        QCOMPARE(schedule.written(), std::int64_t(30));
    }

    void forgetsTonesNotBegun()
    {
        ToneSchedule schedule;
        schedule.place(tone(10), 0);
        schedule.place(tone(10), 20);
        writeTo(schedule, 5);
        schedule.forgetUnbegun();
        const std::vector<std::int16_t> rest = writeTo(schedule, 30);
        const std::vector<std::int16_t> expected{6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0};
        QCOMPARE(rest, expected);
        // The beat is gone too: a tone a pace later goes where it is wanted.
        QCOMPARE(schedule.place(tone(10), 1700), std::int64_t(1700));
    }

    void pacesByTheBlock_data()
    {
        QTest::addColumn<std::int64_t>("block");   // the most the server takes at a time
        QTest::addColumn<std::int64_t>("latency"); // what it reports after taking it
        QTest::addColumn<std::int64_t>("longest"); // the longest lead allowed
        QTest::newRow("PulseAudio, requests of 5 ms") << std::int64_t(55) << ms(4.5) << ms(40);
        QTest::newRow("PipeWire, block 256, two a request")
            << std::int64_t(117) << ms(2.9) << ms(40);
        QTest::newRow("PipeWire, block 1024") << std::int64_t(236) << ms(2.9) << ms(40);
        QTest::newRow("PipeWire, block 2048") << std::int64_t(471) << ms(2.9) << 471 + ms(10);
        QTest::newRow("PipeWire, block 4096") << std::int64_t(941) << ms(2.9) << 941 + ms(10);
    }

    void pacesByTheBlock()
    {
        QFETCH(std::int64_t, block);
        QFETCH(std::int64_t, latency);
        QFETCH(std::int64_t, longest);
        const Pacing pacing = pacingFor(block, latency);
        qInfo("fill %.1f ms, lead %.1f ms", pacing.fill * 1000.0 / ToneRate,
              pacing.lead * 1000.0 / ToneRate);
        QVERIFY(pacing.lead <= longest);
        QVERIFY(pacing.fill >= block + ms(4));                 // a block, and a margin
        QVERIFY(pacing.lead >= pacing.fill + latency + ms(2)); // never on samples already given
        if (block <= 236)                                      // room for a tick 10 ms late
            QVERIFY(pacing.lead - pacing.fill - latency >= ms(10));
    }
};

QTEST_APPLESS_MAIN(TestToneSchedule)
#include "tst_toneschedule.moc"
