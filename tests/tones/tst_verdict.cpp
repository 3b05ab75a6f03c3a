// SPDX-License-Identifier: GPL-3.0-or-later
// The judge of the tone tests and the benchmark, on runs it makes up: the tones a player would
// have placed, laid into a recording as a sink plays them, the witness beside them, the reports
// of when the monitor recorded and the witness played, and the calls as the player would have
// told them. Each row plants one fault, or one thing outside the program; a clean run passes.
#include "support/figures.h"
#include "support/recording.h"
#include "support/tonecalllog.h"
#include "support/verdict.h"
#include "support/witness.h"

#include "tones/tonelibrary.h"
#include "tones/tones.h"
#include "transmission/message.h"

#include <QTest>

#include <cmath>
#include <map>
#include <set>

using namespace listening;

namespace
{

constexpr int Rate = Recording::Rate;
constexpr std::size_t Ticks = 40;
constexpr auto Lead = 100ms;       // from a tick to its tone's onset, as heard
constexpr auto MonitorLag = 21ms;  // the monitor records a block after the sink played
constexpr auto ReportEvery = 25ms; // the servers' reports of the monitor and the witness
constexpr auto Told = 1ms;         // the player tells a tone heard this long after its end
constexpr auto Received = 500us;   // and the UI thread hears of it this long after
constexpr auto Shows = 300us;      // and shows its digit this long after
const Clock::time_point Epoch = Clock::time_point(std::chrono::hours(1));

// What a row plants in a clean run.
enum class Plant {
    None,
    Speaker,        // a speaker of 250 ms
    Drift,          // the sink's clock runs 0.1 % fast, its reports late by up to 18 ms
    Split,          // a millisecond and a half of one tone not played
    Merged,         // a tone 40 ms after the one before ended, the beat kept after it
    Cut,            // the last 10 ms of a tone not played
    Late,           // a tone 20 ms late, the beat kept after it
    LateTick,       // a tick 60 ms late, its tone 20 ms late and the beat moved with it
    Lost,           // a tone not played, the server playing on
    Dropout,        // the server plays nothing for 100 ms across a tone
    SpeakerDropout, // the same behind a speaker: its tone is lost the speaker's latency later
    TwoDropouts,    // two, more than a run of 40 ticks may excuse
    Stray,          // a tone no tick asked for, after the last
    TakenBackHeard, // STOP takes a tone back that is heard all the same
    Restart,        // SENDEN again 60 ms after a tick: its tone taken back, a new run begun
    RestartHeard,   // the same, the tone taken back heard all the same
    ToldEarly,      // a tone told heard 10 ms before it ended
    DigitEarly,     // a digit shown 30 ms before its tone was told heard
    Blip,           // a blip as loud as a marker, 0.15 s before the first one
};

// A run made up as a plan says: its calls, stops and digits, and the recording of what was
// played.
struct MadeRun {
    std::vector<ToneCall> calls;
    std::vector<Clock::time_point> stops;
    std::vector<Shown> shown;
    Recording recording;
    Clock::duration speaker{};
    std::vector<Clock::time_point> onsets; // as played, of the tones laid in
};

struct Tone {
    std::size_t call;
    Clock::time_point onset; // as played
};

Clock::duration durationOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A run made up as a row plants it, a step at a time: the calls, the recording of their tones,
// when the tones were told heard, the server's dropouts, the digits and the servers' reports.
class RunMaker
{
public:
    explicit RunMaker(Plant plant);
    MadeRun made();

private:
    static constexpr std::size_t Again = 20; // the call that STOP or SENDEN again takes back
    static constexpr auto DropoutSamples = std::size_t(Rate * 25 / 1000);

    Clock::time_point timeOf(double sample) const { return Epoch + durationOf(sample / rate); }
    std::int64_t sampleAt(Clock::time_point t) const
    {
        return std::int64_t(std::llround(std::chrono::duration<double>(t - Epoch).count() * rate));
    }

    void makeCalls();
    ToneCall callOf(std::size_t k, Clock::time_point due, char bit) const;
    void plan(std::size_t k, bool stopped, Clock::time_point onset);
    void record();
    void lay(const Tone& tone);
    void tellHeard();
    void dropOut();
    void silence(Clock::time_point from);
    void showDigits();
    void report();

    const Plant plant;
    const double rate; // samples a second, truly
    const bool restart, stopsAtAgain;
    const Clock::time_point click = Epoch + 500ms;
    const ToneLibrary library;
    MadeRun run;
    std::vector<Tone> tones;
    std::vector<Clock::time_point> planned; // each call's onset, as played or as it would be
    std::vector<std::int16_t> samples;
};

RunMaker::RunMaker(Plant plant)
    : plant(plant), rate(plant == Plant::Drift ? Rate * 1.001 : Rate),
      restart(plant == Plant::Restart || plant == Plant::RestartHeard),
      stopsAtAgain(plant == Plant::TakenBackHeard || restart)
{
    run.speaker = plant == Plant::Speaker || plant == Plant::SpeakerDropout ? 250ms : 0ms;
}

MadeRun RunMaker::made()
{
    makeCalls();
    record();
    tellHeard();
    dropOut();
    showDigits();
    report();
    return std::move(run);
}

// The calls of one run, or of two where SENDEN begins it again at call 20.
void RunMaker::makeCalls()
{
    run.stops.push_back(click);
    Clock::time_point due = click + Tick;
    Clock::duration offset{}; // where the beat lies against the ticks' grid
    std::size_t bit = 0;
    for (std::size_t k = 0; k < Ticks; ++k, due += Tick) {
        if (restart && k == Again + 1) {
            run.stops.push_back(run.calls.back().start + 60ms);
            due = run.stops.back() + Tick;
            bit = 0;
            offset = {};
        } else if (plant == Plant::TakenBackHeard && k == Again + 1) {
            run.stops.push_back(run.calls.back().start + 5ms);
            break;
        }
        run.calls.push_back(callOf(k, due, MessageBits[bit++]));
        if (plant == Plant::LateTick && k == 10)
            offset = 20ms;
        plan(k, run.calls.back().stopped, due + Lead + run.speaker + offset);
    }
    if (plant == Plant::Stray)
        tones.push_back({Ticks, tones.back().onset + Tick});
}

ToneCall RunMaker::callOf(std::size_t k, Clock::time_point due, char bit) const
{
    ToneCall call;
    call.name = std::string(toneOf(bit));
    call.start = due + (plant == Plant::LateTick && k == 10 ? 60ms : 0ms);
    call.end = call.start + 100us;
    call.ticket = k + 1;
    call.stopped = stopsAtAgain && k == Again;
    return call;
}

// Where call k's tone is played, or would be on the beat, and whether it is played.
void RunMaker::plan(std::size_t k, bool stopped, Clock::time_point onset)
{
    if (plant == Plant::Late && k == 10)
        onset += 20ms;
    if (plant == Plant::Merged && k == 10)
        onset -= 30ms; // 40 ms of silence after the tone before
    planned.push_back(onset);
    const bool heard = !(plant == Plant::Lost && k == 10) &&
                       !(stopped && plant != Plant::TakenBackHeard && plant != Plant::RestartHeard);
    if (heard)
        tones.push_back({k, onset});
}

// The recording: the witness from its first sample, the tones laid over it.
void RunMaker::record()
{
    const auto last = tones.back().onset + 2s;
    samples.resize(std::size_t(sampleAt(last)));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = witness::sampleAt(std::int64_t(n));
    for (const Tone& tone : tones) {
        lay(tone);
        run.onsets.push_back(tone.onset);
    }
}

void RunMaker::lay(const Tone& tone)
{
    const char bitHeard = tone.call < run.calls.size() ? bitOf(run.calls[tone.call].name) : '1';
    const auto played = library.samples(toneOf(bitHeard));
    const auto at = std::size_t(sampleAt(tone.onset));
    for (std::size_t i = 0; i < played.size(); ++i) {
        const bool cut = plant == Plant::Cut && tone.call == 10 && i + 110 >= played.size();
        const bool hole = plant == Plant::Split && tone.call == 10 && i >= 400 && i < 416;
        if (!cut && !hole)
            samples[at + i] = std::int16_t(samples[at + i] + played[i]);
    }
}

// Each tone played told heard as it ended, as the player would.
void RunMaker::tellHeard()
{
    for (std::size_t k = 0; k < run.calls.size(); ++k) {
        ToneCall& call = run.calls[k];
        if (call.stopped)
            continue;
        const auto end = timeOf(double(sampleAt(planned[k]) + ToneSampleCount));
        call.told = end + (plant == Plant::ToldEarly && k == 10 ? -10ms : Told);
        call.ended = *call.told + Received;
    }
    // The ticket of the new run's first tells of every one before it, the one taken back too:
    // no tone is looked for for that one all the same.
    if (restart)
        run.calls[Again].told = run.calls[Again + 1].told;
}

// What the server did: a dropout, two, one behind a speaker, or a blip as a stream starts.
void RunMaker::dropOut()
{
    if (plant == Plant::Dropout || plant == Plant::TwoDropouts)
        silence(planned[10] + 20ms);
    if (plant == Plant::TwoDropouts)
        silence(planned[30] + 20ms);
    // As PipeWire's streams make at times as they start: the pilot twice as loud for a sample.
    if (plant == Plant::Blip)
        samples[std::size_t(witness::markerAt(1) - Rate * 15 / 100)] = -600;
    if (plant == Plant::SpeakerDropout) {
        // What the server did not play, the speaker plays its latency later: a hole in tone 11,
        // and in the tone it played at the moment itself. The witness goes to the null sink
        // straight: it shows the moment, not the hole.
        silence(planned[10] - run.speaker);
        const auto first = std::size_t(sampleAt(planned[10]));
        for (std::size_t n = first; n < first + DropoutSamples; ++n)
            samples[n] = witness::sampleAt(std::int64_t(n));
    }
}

// The server plays nothing at all for a while, a block or so: neither tone nor witness.
void RunMaker::silence(Clock::time_point from)
{
    std::fill_n(samples.begin() + qsizetype(sampleAt(from)), DropoutSamples, std::int16_t(0));
}

// The digits, newest first, each shown as its tone was heard of; a run begun shows none.
void RunMaker::showDigits()
{
    const std::string begun = " ";
    std::string text = begun;
    run.shown.push_back({click, text});
    for (std::size_t k = 0; k < run.calls.size(); ++k) {
        const ToneCall& call = run.calls[k];
        if (restart && k == Again + 1) {
            text = begun;
            run.shown.push_back({run.stops.back(), text});
        }
        if (!call.ended)
            continue;
        text = bitOf(call.name) + text;
        const auto at =
            plant == Plant::DigitEarly && k == 10 ? *call.told - 30ms : *call.ended + Shows;
        run.shown.push_back({at, text});
    }
}

// The servers' reports: as a report can only come late, each a little later than the truth,
// one in seven much later.
void RunMaker::report()
{
    std::vector<Report> recorded, played;
    const auto every =
        std::int64_t(std::llround(std::chrono::duration<double>(ReportEvery).count() * Rate));
    for (std::int64_t n = 0, k = 0; n < std::int64_t(samples.size()); n += every, ++k) {
        const auto jitter = std::chrono::microseconds((k * 48271 % 2147483647) % 2000) +
                            (k % 7 == 3 && plant == Plant::Drift ? 18ms : 0ms);
        recorded.push_back({double(n) / Rate, timeOf(double(n)) + MonitorLag + jitter});
        played.push_back({double(n) / Rate, timeOf(double(n)) + jitter});
    }
    run.recording = recordingOf(std::move(samples), recorded, played);
}

MadeRun madeRun(Plant plant)
{
    return RunMaker(plant).made();
}

// A player that plays every tone and is told by the test what was heard and what STOP keeps.
class FakePlayer final : public TonePlayer
{
public:
    Ticket play(std::string_view) override { return ++last; }
    Ticket stop() override { return kept; }
    void heard(Ticket ticket) { emit ended(ticket); }

    Ticket last = None, kept = None;
};

} // namespace

Q_DECLARE_METATYPE(Plant)

class TestVerdict : public QObject
{
    Q_OBJECT

private slots:
    void judgesRuns_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QStringList>("faults"); // of each kind, found at least once
        QTest::addColumn<int>("excused");
        QTest::addColumn<bool>("passes");
        const auto row = [](const char* name, Plant plant, QStringList faults, int excused,
                            bool passes) {
            QTest::newRow(name) << plant << faults << excused << passes;
        };
        row("clean", Plant::None, {}, 0, true);
        row("clean behind a speaker of 250 ms", Plant::Speaker, {}, 0, true);
        row("a sink's clock that drifts", Plant::Drift, {}, 0, true);
        row("a split tone", Plant::Split, {"split"}, 0, false);
        row("two merged", Plant::Merged, {"merged"}, 0, false);
        row("one cut", Plant::Cut, {"cut"}, 0, false);
        row("a tone 20 ms late", Plant::Late, {"late"}, 0, false);
        row("a tick 60 ms late, its tone off the beat", Plant::LateTick, {}, 1, true);
        row("a tone lost, the server playing on", Plant::Lost, {"lost"}, 0, false);
        row("a dropout the witness shows", Plant::Dropout, {}, 1, true);
        row("a dropout behind a speaker", Plant::SpeakerDropout, {}, 2, true);
        row("more dropouts than a run may excuse", Plant::TwoDropouts, {}, 2, false);
        row("a stray", Plant::Stray, {"stray"}, 0, false);
        row("STOP, the tone taken back heard", Plant::TakenBackHeard, {"stray"}, 0, false);
        row("SENDEN again, the tone taken back", Plant::Restart, {}, 0, true);
        row("SENDEN again, the tone taken back heard", Plant::RestartHeard, {"stray"}, 0, false);
        row("a tone told heard before it ended", Plant::ToldEarly, {"told off"}, 0, false);
        row("a digit shown before its tone", Plant::DigitEarly, {"digit early"}, 0, false);
    }

    void judgesRuns()
    {
        QFETCH(Plant, plant);
        QFETCH(QStringList, faults);
        QFETCH(int, excused);
        QFETCH(bool, passes);
        const MadeRun made = madeRun(plant);
        QVERIFY(made.recording.dated);
        const Run run{made.calls,      made.recording, made.stops, 0,
                      std::size_t(-1), made.speaker,   &made.shown};
        const Verdict verdict = judge(run);
        told(verdict, run);
        QStringList found;
        for (const auto& finding : verdict.faults)
            if (!found.contains(QLatin1String(nameOf(finding.fault))))
                found << QLatin1String(nameOf(finding.fault));
        QCOMPARE(found, faults);
        QCOMPARE(int(verdict.excused.size()), excused);
        QCOMPARE(verdict.passed(), passes);
    }

    // The log tells each call told heard when the player's word for it or a later one comes, but
    // never one that STOP took back: a later ticket tells of every one before it, that one too.
    void logsTheCalls()
    {
        FakePlayer player;
        ToneCallLog log(player);
        for (int i = 0; i < 3; ++i)
            log.play("hoch");
        player.heard(1);
        player.kept = 2;
        log.stop();
        log.play("tief");
        player.heard(4);
        QCOMPARE(log.stops.size(), std::size_t(1));
        QCOMPARE(log.calls.size(), std::size_t(4));
        const auto told = [&](std::size_t i) { return log.calls[i].told.has_value(); };
        QVERIFY(told(0) && told(1) && !told(2) && told(3));
        QVERIFY(log.calls[2].stopped && !log.calls[2].ended);
        QVERIFY(!log.calls[1].stopped && log.calls[1].told == log.calls[3].told);
    }

    // The recording put in time: every tone's onset within half a millisecond of when it was
    // played, as the reports and the witness's markers tell it; a tone cut in two by a dropout
    // is heard from where it began.
    void datesTheRecording_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::newRow("the sink's clock") << Plant::None;
        QTest::newRow("a sink's clock that drifts, its reports late") << Plant::Drift;
        QTest::newRow("the server dropped out") << Plant::Dropout;
        QTest::newRow("a blip before the first marker") << Plant::Blip;
    }

    void datesTheRecording()
    {
        QFETCH(Plant, plant);
        const MadeRun made = madeRun(plant);
        QVERIFY(made.recording.dated);
        const std::vector<PlacedTone> tones = placedTones(made.recording);
        QCOMPARE(tones.size(), made.onsets.size() + (plant == Plant::Dropout ? 1 : 0));
        double worst = 0;
        for (const auto onset : made.onsets) {
            double nearest = 1e9;
            for (const PlacedTone& tone : tones)
                nearest = std::min(nearest, std::abs(millisecondsOf(tone.onset - onset)));
            worst = std::max(worst, nearest);
        }
        qInfo("onsets within %.3f ms of when they were played", worst);
        QVERIFY(worst < 0.5);
    }
};

QTEST_MAIN(TestVerdict)
#include "tst_verdict.moc"
