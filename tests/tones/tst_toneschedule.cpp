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

constexpr double toMs(double samples)
{
    return samples * 1000 / ToneRate;
}

using Position = std::int64_t; // a sample of the stream

// After a first tone with its onset at 1000, where the second one's beat lies: 2653.75.
constexpr Position SecondBeat = 2654;

// Two onsets at least this far apart: a tone and the least silence after it.
constexpr double LeastSpacing = ToneSampleCount + ToneSchedule::LeastSilence;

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

// A run as the player drives it: each tick wants its tone a lead after it; before a tick the
// stream holds the silence up to the next beat, and at a tick at least the server's reach (its
// latency and the fill) ahead of where the tick comes.
struct Run {
    static constexpr std::int64_t Lead = ms(40);
    static constexpr std::int64_t Reach = ms(14);

    ToneSchedule schedule;
    std::vector<std::int64_t> onsets;

    // The tick due at `due` comes `late` samples after it.
    void tick(std::int64_t due, std::int64_t late = 0)
    {
        const std::int64_t at = due + late;
        writeTo(schedule, std::max(schedule.readyUntil(), at + Reach));
        onsets.push_back(schedule.place(tone(), at + Lead));
    }
};

} // namespace

class TestToneSchedule : public QObject
{
    Q_OBJECT

private slots:
    // After a first tone at 1000, the second tone.
    void placesTheNextTone_data()
    {
        QTest::addColumn<bool>("anotherRun");      // the ticks stopped and started again
        QTest::addColumn<std::int64_t>("written"); // before the second call
        QTest::addColumn<std::int64_t>("wanted");  // -1: no place wanted
        QTest::addColumn<std::int64_t>("onset");
        const std::int64_t beat = SecondBeat;
        const std::int64_t quietAfterTheFirst = 1000 + ToneSampleCount + ToneSchedule::LeastSilence;
        QTest::newRow("on the beat") << false << Position(2000) << beat << beat;
        QTest::newRow("a tick 20 ms late, on the beat all the same")
            << false << beat - ms(5) << beat + ms(20) << beat;
        // Half a sample of steering towards the early tick; the beat stays within one sample.
        QTest::newRow("a tick 1 ms early") << false << Position(2000) << beat - ms(1) << beat - 1;
        QTest::newRow("5 ms early: a lagging beat, half a millisecond caught up")
            << false << Position(2000) << beat - ms(5) << beat - 6;
        QTest::newRow("too late for its beat: right after what is written")
            << false << beat + ms(10) << beat + ms(30) << beat + ms(10);
        QTest::newRow("no place wanted: as soon as it can go")
            << false << Position(3000) << -Position(1) << Position(3000);
        QTest::newRow("no place wanted, right after the first: the least silence after it")
            << false << Position(2000) << -Position(1) << quietAfterTheFirst;
        QTest::newRow("another run: where it is wanted")
            << true << Position(2000) << Position(3000) << Position(3000);
        QTest::newRow("another run, wanted right after the first: the least silence after it")
            << true << Position(2000) << 1000 + ms(100) << quietAfterTheFirst;
    }

    void placesTheNextTone()
    {
        QFETCH(bool, anotherRun);
        QFETCH(std::int64_t, written);
        QFETCH(std::int64_t, wanted);
        QFETCH(std::int64_t, onset);
        ToneSchedule schedule;
        writeTo(schedule, 500);
        QCOMPARE(schedule.place(tone(), 1000), std::int64_t(1000));
        writeTo(schedule, written);
        if (anotherRun)
            schedule.forgetBeat();
        QCOMPARE(schedule.place(tone(), wanted < 0 ? std::nullopt : std::optional(wanted)), onset);
    }

    // A tone that may begin no earlier than a place past its beat goes there, and the beat with
    // it: the next tone keeps the beat from there. Before its beat that place changes nothing.
    void beginsNoEarlierThanAsked_data()
    {
        QTest::addColumn<std::int64_t>("earliest");
        QTest::addColumn<std::int64_t>("onset");
        QTest::newRow("before its beat: on the beat") << SecondBeat - ms(10) << SecondBeat;
        QTest::newRow("past its beat: there") << SecondBeat + ms(30) << SecondBeat + ms(30);
    }

    void beginsNoEarlierThanAsked()
    {
        QFETCH(std::int64_t, earliest);
        QFETCH(std::int64_t, onset);
        ToneSchedule schedule;
        writeTo(schedule, 500);
        schedule.place(tone(), 1000);
        writeTo(schedule, 2000);
        QCOMPARE(schedule.place(tone(), SecondBeat, earliest), onset);
        writeTo(schedule, schedule.readyUntil());
        const auto next = std::llround(double(onset) + ToneSchedule::Pace);
        QCOMPARE(schedule.place(tone(), next), next);
    }

    // The silence written ahead of a tick never stands in the way of its tone, wherever on the
    // beat or off it the tick wants it.
    void writesSilenceUpToTheNextBeat_data()
    {
        QTest::addColumn<double>("off"); // ms, where the tick wants its tone against its beat
        QTest::newRow("on the beat") << 0.0;
        QTest::newRow("a millisecond early") << -1.0;
        QTest::newRow("a lagging beat caught up") << -5.0;
        QTest::newRow("a beat lagging by far") << -60.0;
        QTest::newRow("a late tick") << 20.0;
    }

    void writesSilenceUpToTheNextBeat()
    {
        QFETCH(double, off);
        ToneSchedule ahead, asked;
        for (ToneSchedule* schedule : {&ahead, &asked}) {
            writeTo(*schedule, 500);
            schedule->place(tone(), 1000);
        }
        writeTo(ahead, ahead.readyUntil());
        writeTo(asked, 2000);
        const auto wanted = std::llround(1000 + ToneSchedule::Pace + double(ms(off)));
        QVERIFY(ahead.written() > 2000 + ms(30)); // through most of the silence
        QCOMPARE(ahead.place(tone(), wanted), asked.place(tone(), wanted));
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

    // Ticks that come 0 to 8 ms late: the beat keeps to the earliest of them, and no spacing
    // moves by more than a correction allows.
    void absorbsTicksThatComeLate()
    {
        Run run;
        for (int k = 0; k < 400; ++k) {
            run.tick(std::llround(1000 - Run::Lead + k * ToneSchedule::Pace), ms((k * 7) % 9));
            QVERIFY(std::abs(double(run.onsets.back()) - (1000 + k * ToneSchedule::Pace)) <=
                    double(ms(10)));
        }
        double largest = 0;
        for (std::size_t k = 1; k < run.onsets.size(); ++k)
            largest = std::max(
                largest, std::abs(double(run.onsets[k] - run.onsets[k - 1]) - ToneSchedule::Pace));
        qInfo("the largest spacing off the pace: %.3f ms", toMs(largest));
        QVERIFY(largest <= ToneSchedule::CatchUp + 1);
    }

    // A tick that comes far too late: its tone comes late, the beat with it, and the ticks after
    // it, on time again, have the beat catch up, each tone at most half a millisecond early on
    // the pace; two tones never come closer than the least silence.
    void catchesUpAfterATickFarTooLate_data()
    {
        QTest::addColumn<double>("late"); // ms
        QTest::newRow("30 ms, just too late") << 30.0;
        QTest::newRow("69 ms") << 69.0;
        QTest::newRow("120 ms, nearly a whole tick") << 120.0;
    }

    void catchesUpAfterATickFarTooLate()
    {
        QFETCH(double, late);
        Run run;
        for (int k = 0; k < 400; ++k)
            run.tick(std::llround(1000 - Run::Lead + k * ToneSchedule::Pace),
                     k == 10 ? ms(late) : 0);
        int onTheBeatFrom = 0;
        for (std::size_t k = 1; k < run.onsets.size(); ++k) {
            const auto spacing = double(run.onsets[k] - run.onsets[k - 1]);
            QVERIFY2(spacing >= LeastSpacing,
                     qPrintable(QStringLiteral("tone %1: %2 ms after the one before")
                                    .arg(k)
                                    .arg(toMs(spacing))));
            if (k != 10 && k != 11)
                QVERIFY2(spacing >= ToneSchedule::Pace - ToneSchedule::CatchUp - 1 &&
                             spacing <= ToneSchedule::Pace + 1,
                         qPrintable(QStringLiteral("tone %1: %2 ms after the one before")
                                        .arg(k)
                                        .arg(toMs(spacing))));
            const double beat = 1000 + double(k) * ToneSchedule::Pace;
            if (std::abs(double(run.onsets[k]) - beat) > double(ms(2)))
                onTheBeatFrom = int(k) + 1;
        }
        qInfo("on the ticks' beat again from tone %d", onTheBeatFrom);
        QVERIFY(onTheBeatFrom < 12 + int(std::ceil(late / toMs(ToneSchedule::CatchUp))));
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
        qInfo("the beat stayed within %.1f ms of the ticks", toMs(largestGap));
    }

    void fillsTonesAndSilence()
    {
        ToneSchedule schedule;
        const std::vector<std::int16_t> first = tone(10), second = tone(5);
        QCOMPARE(schedule.place(first, 4), std::int64_t(4));
        schedule.forgetBeat();
        QCOMPARE(schedule.place(second, 600), std::int64_t(600));
        // Written in pieces that cut through both tones.
        std::vector<std::int16_t> stream = writeTo(schedule, 7);
        for (const std::int64_t to : {9, 590, 602, 610}) {
            const std::vector<std::int16_t> piece = writeTo(schedule, to);
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        std::vector<std::int16_t> expected(610, 0);
        for (int i = 0; i < 10; ++i)
            expected[std::size_t(4 + i)] = std::int16_t(i + 1);
        for (int i = 0; i < 5; ++i)
            expected[std::size_t(600 + i)] = std::int16_t(i + 1);
        QCOMPARE(stream, expected);
        QCOMPARE(schedule.written(), std::int64_t(610));
    }

    // Tones taken back are not written, or written again as silence from where they began; a
    // tone under way plays to its end; the beat goes, the least silence after the tone kept
    // stays.
    void takesBackTones_data()
    {
        QTest::addColumn<std::int64_t>("written"); // before the take-back
        QTest::addColumn<std::int64_t>("from");
        QTest::addColumn<std::int64_t>("again"); // where written() goes back to
        QTest::newRow("not yet written") << Position(400) << Position(600) << Position(400);
        QTest::newRow("written, not yet heard") << Position(605) << Position(600) << Position(600);
        QTest::newRow("written through") << Position(650) << Position(600) << Position(600);
        QTest::newRow("the first under way plays on") << Position(5) << Position(5) << Position(5);
    }

    void takesBackTones()
    {
        QFETCH(std::int64_t, written);
        QFETCH(std::int64_t, from);
        QFETCH(std::int64_t, again);
        ToneSchedule schedule;
        schedule.place(tone(10), 0);
        schedule.forgetBeat();
        schedule.place(tone(10), 600);
        std::vector<std::int16_t> stream = writeTo(schedule, written);
        schedule.takeBack(from);
        QCOMPARE(schedule.written(), again);
        stream.resize(std::size_t(again));
        const std::vector<std::int16_t> rest = writeTo(schedule, 700);
        stream.insert(stream.end(), rest.begin(), rest.end());
        std::vector<std::int16_t> expected(700, 0);
        for (int i = 0; i < 10; ++i)
            expected[std::size_t(i)] = std::int16_t(i + 1);
        QCOMPARE(stream, expected);
        // The beat is gone too: the next tone goes where it is wanted, after the least silence.
        QCOMPARE(schedule.place(tone(10), 1700), std::int64_t(1700));
        QCOMPARE(schedule.place(tone(10), std::nullopt), 1710 + ToneSchedule::LeastSilence);
    }

    // A tone taken back leaves the least silence after the one before it.
    void keepsTheLeastSilenceAfterATakeBack()
    {
        ToneSchedule schedule;
        schedule.place(tone(), 1000);
        const std::int64_t rightAfter = 1000 + ToneSampleCount + ToneSchedule::LeastSilence;
        schedule.forgetBeat();
        QCOMPARE(schedule.place(tone(), rightAfter - 100), rightAfter);
        writeTo(schedule, rightAfter + 100);
        schedule.takeBack(rightAfter);
        QCOMPARE(schedule.place(tone(), rightAfter - 100), rightAfter);
    }

    void pacesByTheBlock_data()
    {
        QTest::addColumn<std::int64_t>("block"); // the most the server takes at a time
        QTest::newRow("PulseAudio, requests of 25 ms") << std::int64_t(276);
        QTest::newRow("PipeWire, block 256") << std::int64_t(59);
        QTest::newRow("PipeWire, block 1024") << std::int64_t(236);
        QTest::newRow("PipeWire, block 2048") << std::int64_t(471);
        QTest::newRow("PipeWire, block 4096") << std::int64_t(941);
    }

    void pacesByTheBlock()
    {
        QFETCH(std::int64_t, block);
        const Pacing pacing = pacingFor(block);
        const std::int64_t room = pacing.lead - pacing.fill;
        qInfo("fill %.1f ms, lead %.1f ms, room for a late tick %.1f ms", toMs(pacing.fill),
              toMs(pacing.lead), toMs(room));
        QVERIFY(pacing.fill >= block + ms(10)); // a block, and a margin
        QVERIFY(room >= ms(30));                // for a tick that comes late
    }
};

QTEST_APPLESS_MAIN(TestToneSchedule)
#include "tst_toneschedule.moc"
