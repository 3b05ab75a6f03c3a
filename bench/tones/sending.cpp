// SPDX-License-Identifier: GPL-3.0-or-later
// A sending run of the first BITS bits and, at the same time, the same tones laid out beforehand
// on the 150 ms grid in one continuous stream into the reference sink, whose timing is the
// server's alone (--reference). Both are judged by the tests' verdict. For every tone heard off
// the beat or not whole, where the time went, as far as it shows outside the program: the UI
// thread's tick, the tone thread or the server held up, the server's own dropout, or the
// reference off at the same moment. Beside the run, threads that only sleep tell how late the
// machine itself wakes a thread.
#include "columns.h"
#include "judged.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"
#include "support/speakers.h"

#include "tones/tonelibrary.h"
#include "tones/toneschedule.h"
#include "transmission/message.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <thread>

namespace bench
{

namespace
{

using namespace listening;

constexpr auto ReferenceLeadIn = 200ms;
constexpr auto IdleWait = 2s;     // for the stream to stop after the run
constexpr auto IdleTime = 5s;     // over which the tone thread's CPU is measured
constexpr double HoldMs = 5;      // a tick may hold the UI thread
constexpr double HeldUp = 20;     // ms a thread waited to run that can cost a tone its time
constexpr double WokenLateMs = 5; // a sleeping thread woken later than this is counted
constexpr std::string_view ToneThread = "morvend tones";

// The tones of the first bits, each at its place on the 150 ms grid, silence between them.
std::vector<std::int16_t> referenceTones(std::size_t count, std::vector<std::int64_t>& onsets)
{
    const ToneLibrary library;
    const double leadIn = std::chrono::duration<double>(ReferenceLeadIn).count() * ToneRate;
    std::vector<std::int16_t> samples;
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const std::int16_t> tone = library.samples(toneOf(MessageBits[k]));
        const auto onset = std::int64_t(std::floor(leadIn + double(k) * ToneSchedule::Pace + 0.5));
        samples.resize(std::size_t(onset), 0);
        samples.insert(samples.end(), tone.begin(), tone.end());
        onsets.push_back(onset);
    }
    samples.resize(samples.size() + std::size_t(ToneRate), 0); // a second of silence after
    return samples;
}

// What a run gave: the recordings of both sinks, the reference's tones as calls told heard when
// the server played their last sample, and what the probes saw.
struct Measured {
    Recording program, reference;
    std::vector<ToneCall> referenceCalls;
    Clock::time_point clicked;
    double idleCpu = 0;
    std::string toneThread;
    double blockSeconds = 0;
};

// Until the program has asked for that many bits; then its timer stopped, and the last tones,
// on their way, heard to the end and their digits shown.
bool sentToTheEnd(Program& program, int bits, const MonitorRecorder& recorder)
{
    const auto& calls = program.calls();
    if (!runUntil([&] { return calls.size() >= std::size_t(bits); }, Tick * bits + 5s))
        return false;
    program.form.Timer1->stop();
    program.hearToTheEnd(recorder);
    return true;
}

// The tone thread's share of a CPU while the program is idle, once its stream has stopped.
double idleCpu()
{
    std::this_thread::sleep_for(IdleWait);
    const double idleFrom = threadSeconds(ToneThread);
    std::this_thread::sleep_for(IdleTime);
    return (threadSeconds(ToneThread) - idleFrom) / std::chrono::duration<double>(IdleTime).count();
}

// The reference's tones, from where each began in its stream, as calls told heard when the
// server played their last sample.
std::vector<ToneCall> referenceCalls(const MonitorRecorder& referenceRecorder,
                                     const std::vector<std::int64_t>& onsets)
{
    std::vector<ToneCall> calls;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const auto due = referenceRecorder.playedAlongsideAt(onsets[k]);
        const auto end = referenceRecorder.playedAlongsideAt(onsets[k] + ToneSampleCount);
        if (!due || !end)
            continue;
        ToneCall call;
        call.name = std::string(toneOf(MessageBits[k]));
        call.start = call.end = *due;
        call.ticket = k + 1;
        call.told = call.ended = *end + 1ms;
        calls.push_back(std::move(call));
    }
    return calls;
}

std::optional<Measured> measure(Program& program, int bits, MonitorRecorder& recorder,
                                MonitorRecorder& referenceRecorder)
{
    std::vector<std::int64_t> onsets;
    std::vector<std::int16_t> reference = referenceTones(std::size_t(bits), onsets);
    const auto referenceTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(double(reference.size()) / ToneRate));
    Measured measured;
    measured.toneThread = schedulingOf(ToneThread);

    measured.clicked = Clock::now();
    QTest::mouseClick(program.form.Button1, Qt::LeftButton);
    referenceRecorder.playAlongside(std::move(reference));
    const auto referenceEnd = Clock::now() + referenceTime;
    if (!sentToTheEnd(program, bits, recorder))
        return std::nullopt;
    measured.idleCpu = idleCpu();
    const auto programEnd = program.calls().back().end;
    runUntil(
        [&] {
            return recorder.heardUntil() > programEnd + Tail &&
                   referenceRecorder.heardUntil() > referenceEnd + Tail;
        },
        referenceTime + 10s);

    measured.program = recorder.recorded();
    measured.reference = referenceRecorder.recorded();
    measured.blockSeconds = referenceRecorder.blockSeconds();
    measured.referenceCalls = referenceCalls(referenceRecorder, onsets);
    return measured;
}

// What the verdict makes of a run, in the figures the tables show.
struct Heard {
    Verdict verdict;
    std::size_t asked = 0;
    bool inOrder = false; // the tones heard for the calls are the bits asked for, in order
    std::vector<double> lengths, spacing, recorded; // ms; spacing on the playback clock
    std::vector<double> toOnset;                    // ms from each call to its whole tone's onset
    double leastSilence = 1e9;

    std::size_t right() const { return wholeTones(verdict); }
};

// Ms from the onset of the tone before, on the playback clock, where both were heard once in one
// run.
std::optional<double> spacingOf(const Verdict& verdict, std::size_t call)
{
    const Judged& judged = verdict.of(call);
    if (!judged.spacingMs)
        return std::nullopt;
    return millisecondsOf(judged.tones.front().onset - verdict.of(call - 1).tones.front().onset);
}

// The tones played against those heard for them: their bits in order, and each whole one's
// length and spacing after the one before, on the playback clock and in the recording.
void noteTones(Heard& heard, const Run& run)
{
    std::string asked, bits;
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        if (!run.calls[i].played())
            continue;
        ++heard.asked;
        asked += bitOf(run.calls[i].name);
        const Judged& judged = heard.verdict.of(i);
        bits += bitsHeard(judged.tones);
        if (judged.whole())
            heard.lengths.push_back(lengthMs(judged.tones.front().tone));
        if (judged.spacingMs) {
            heard.recorded.push_back(*judged.spacingMs);
            heard.spacing.push_back(*spacingOf(heard.verdict, i));
        }
    }
    heard.inOrder = asked == bits;
}

// The least silence between any two tones heard in the run's time, whichever call they were
// heard for, where the server played on between them.
double leastSilence(const Run& run)
{
    double least = 1e9;
    const std::vector<PlacedTone> tones = placedTones(run.recording);
    for (std::size_t i = 1; i < tones.size() && !run.calls.empty(); ++i)
        if (tones[i].onset >= run.calls.front().start &&
            !droppedOut(run.recording, {tones[i - 1].onset, tones[i].onset}, run.speaker))
            least = std::min(least,
                             millisecondsOf(tones[i].onset - endOf(tones[i - 1], run.recording)));
    return least;
}

// The run judged, its verdict told under the title, and its figures.
Heard heardOf(const char* title, const Run& run)
{
    std::fprintf(stderr, "%s\n", title);
    Heard heard;
    heard.verdict = verdictTold(run);
    noteTones(heard, run);
    heard.toOnset = callToOnset(heard.verdict, run.calls);
    heard.leastSilence = leastSilence(run);
    return heard;
}

// The program's median lead from the tick to the tone's onset: the speaker's latency in it.
double leadOf(const Heard& heard)
{
    return heard.toOnset.empty() ? 0 : spreadOf(heard.toOnset).median;
}

std::vector<double> offPace(const std::vector<double>& spacings)
{
    std::vector<double> off;
    for (const double spacing : spacings)
        off.push_back(std::abs(spacing - millisecondsOf(Tick)));
    return off;
}

std::size_t countAbove(const std::vector<double>& values, double limit)
{
    return std::size_t(std::ranges::count_if(values, [&](double v) { return v > limit; }));
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::ranges::max_element(values);
}

// How many tones were heard once and right, in order, and what went wrong with the others.
std::vector<Figure> faultFigures(const Heard& heard, const Heard& ref)
{
    using enum Fault;
    const auto inOrder = [](const Heard& h) {
        return count(h.right(), h.asked) + (h.inOrder ? ", in order" : ", not in order");
    };
    const auto faults = [&](std::string name,
                            std::initializer_list<std::initializer_list<Fault>> groups,
                            std::string target = {}, std::string heading = {}) {
        return Figure{std::move(name), faultCounts(heard.verdict, groups),
                      faultCounts(ref.verdict, groups), std::move(target), std::move(heading)};
    };
    return {
        {"tones asked for", std::to_string(heard.asked), std::to_string(ref.asked)},
        {"heard once and right", std::to_string(heard.right()), std::to_string(ref.right()), "all",
         "heard once and right"},
        {"  of them, in order", inOrder(heard), inOrder(ref), "all, in order"},
        faults("split or cut / merged / lost, wrong or stray",
               {{Split, Cut}, {Merged}, {Lost, Wrong, Stray}}, "none the reference did not lose",
               "split or cut / merged / lost, wrong or stray"),
        faults("  split / cut / merged / lost / wrong",
               {{Split}, {Cut}, {Merged}, {Lost}, {Wrong}}),
        faults("  heard in no tick's time", {{Stray}}, "none"),
        faults("  off the beat, not excused", {{Late}}, "none"),
        faults("  told heard off its end, or never", {{ToldOff, Untold}}, "none"),
    };
}

// The tones in which the server played nothing, and how the tones sounded: apart, and how long.
std::vector<Figure> toneFigures(const Heard& heard, const Heard& ref)
{
    const auto excused = [](const Heard& h, Check check) {
        return std::to_string(h.verdict.excusedFrom(check));
    };
    const std::string most = "at most " + std::to_string(heard.verdict.mostExcused);
    return {
        {"tones in which the server dropped out", excused(heard, Check::Heard),
         excused(ref, Check::Heard), most + ", each named"},
        {"  beats left out: a late tick, or a dropout", excused(heard, Check::Beat),
         excused(ref, Check::Beat), most},
        {"least silence between two tones, ms", one(heard.leastSilence, "%.1f"),
         one(ref.leastSilence, "%.1f"), "at least 50"},
        {"tone length min / median / max, ms", figures(heard.lengths), figures(ref.lengths),
         "80 +- 1"},
    };
}

// How far the spacings were off the beat, on the playback clock and in the recording's
// samples; and the lead from each tick to its tone.
std::vector<Figure> beatFigures(const Heard& heard, const Heard& ref)
{
    const std::vector<double> off = offPace(heard.spacing), refOff = offPace(ref.spacing);
    const std::vector<double> inSamples = offPace(heard.recorded),
                              refInSamples = offPace(ref.recorded);
    const auto deviation = [](const std::vector<double>& o) {
        return o.empty() ? std::string("-") : one(spreadOf(o).deviation);
    };
    const auto above = [](const std::vector<double>& o, double limit) {
        return std::to_string(countAbove(o, limit));
    };
    const auto ofAll = [](const std::vector<double>& o, double limit) {
        return count(countAbove(o, limit), o.size());
    };
    const double refWorst = largest(refOff), lead = leadOf(heard);
    return {
        {"onset spacing off 150 ms, stddev, ms", deviation(off), deviation(refOff)},
        {"  largest deviation from 150 ms", one(largest(off)), one(refWorst),
         "at most " + one(refWorst + 1) + " (reference + 1)", "largest deviation, ms"},
        {"  spacings off by more than 1 ms", above(off, 1), above(refOff, 1), "", "off > 1 ms"},
        {"  spacings off by more than 2 ms", above(off, 2), above(refOff, 2), "none", "off > 2 ms"},
        {"  the same in the recording's samples: largest", one(largest(inSamples)),
         one(largest(refInSamples))},
        {"    off by more than 1 ms", ofAll(inSamples, 1), ofAll(refInSamples, 1)},
        {"    off by more than 2 ms", ofAll(inSamples, 2), ofAll(refInSamples, 2), "none"},
        {"tick (reference: its timing) to onset, ms", figures(heard.toOnset), figures(ref.toOnset),
         "the lead, " + one(lead, "%.1f") + "; less the speaker's latency " +
             one(lead - speakers::latencyMs(), "%.1f")},
    };
}

// When each digit was shown, and each tone told heard, after the tone's end.
std::vector<Figure> digitFigures(const Measured& m, const Program& program, const Heard& heard)
{
    const auto& calls = program.calls();
    const std::vector<double> told =
        afterEnd(heard.verdict, m.program, [&](std::size_t i) { return calls[i].told; });
    return {
        shownFigure("digit shown after its tone's end, median / worst",
                    shownAfterEnd(heard.verdict, m.program, program.echo.changes, calls.size())),
        {"told heard after the tone's end, median / worst", shownFigures(told)},
    };
}

// How long the calls, and the ticks, held the UI thread.
std::vector<Figure> holdFigures(const Program& program)
{
    const std::vector<double>& held = program.ticks.held;
    return {
        {"call holds the UI thread, median / max, ms", medianMax(callDurations(program.calls())),
         std::nullopt, "at most 5"},
        {"tick holds the UI thread, median / max, ms", medianMax(held), std::nullopt, "at most 5",
         "tick holds the UI thread, median / max, ms"},
        {"  ticks that held it longer than 5 ms", count(countAbove(held, HoldMs), held.size()),
         std::nullopt, "none"},
    };
}

// From the click to the first tone, the servers' own dropouts, and the tone thread.
std::vector<Figure> runFigures(const Measured& m, const Heard& heard)
{
    const double lead = leadOf(heard);
    const auto first = std::ranges::find_if(heard.verdict.calls, &Judged::whole);
    const double clickToFirst = first == heard.verdict.calls.end()
                                    ? std::nan("")
                                    : millisecondsOf(first->tones.front().onset - m.clicked);
    return {
        {"lead / click to first onset, ms", one(lead, "%.0f") + " / " + one(clickToFirst, "%.1f"),
         std::nullopt, "click to onset at most " + one(150 + lead + 5, "%.1f"),
         "lead / click to first onset, ms"},
        {"dropouts of the server's own", std::to_string(m.program.dropouts.size()),
         std::to_string(m.reference.dropouts.size()), "", "server's dropouts"},
        {"CPU of the tone thread while idle", one(100 * m.idleCpu, "%.3f %%"), std::nullopt,
         "0.0 %"},
        {"the tone thread runs", m.toneThread},
    };
}

// One of the waits of each call.
std::vector<double> waitsOf(const std::vector<TracedCall>& traces, double TracedCall::*wait)
{
    std::vector<double> waits;
    for (const TracedCall& traced : traces)
        waits.push_back(traced.*wait);
    return waits;
}

// How late the ticks came, how long each side waited to run, and how late the machine woke a
// thread that only sleeps.
std::vector<Figure> waitFigures(const Program& program, const WakeWitness& machine)
{
    std::vector<double> late = ticksLate(program.calls(), program.log.stops);
    for (double& value : late)
        value = std::abs(value);
    const auto& traces = program.traced.traces;
    return {
        {"tick late on its run's grid, ms", figures(late)},
        {"  ticks later than the room of " + one(LateTickMs, "%.1f") + " ms",
         count(countAbove(late, LateTickMs), late.size())},
        {"UI thread's wait to run before a tick, ms",
         figures(waitsOf(traces, &TracedCall::uiWait), "%.1f")},
        {"tone thread's wait to run, per tick, ms",
         figures(waitsOf(traces, &TracedCall::soundWait), "%.1f")},
        {"server's longest wait to run, per tick, ms",
         figures(waitsOf(traces, &TracedCall::serverWait), "%.1f")},
        {"a sleeping thread woken late, latest ms / over 5", machine.figures(WokenLateMs),
         std::nullopt, "", "a sleeping thread woken late, latest ms / over 5"},
    };
}

// The figures of the run, the program's against the reference's.
std::vector<Figure> figuresOf(const Measured& m, const Program& program, const Heard& heard,
                              const Heard& ref, const WakeWitness& machine)
{
    return joined({faultFigures(heard, ref), toneFigures(heard, ref), beatFigures(heard, ref),
                   digitFigures(m, program, heard), holdFigures(program), runFigures(m, heard),
                   waitFigures(program, machine)});
}

// The reference's largest deviation from the beat within a second of the moment.
double referenceOffNear(const Heard& ref, Clock::time_point when)
{
    double off = 0;
    for (const Judged& r : ref.verdict.calls)
        if (r.spacingMs && std::chrono::abs(r.tones.front().onset - when) < 1s)
            off = std::max(off, std::abs(*r.spacingMs - millisecondsOf(Tick)));
    return off;
}

// Ms from the moment to the nearest of the server's own dropouts; 1e9 where it had none.
double nearestDropoutMs(const Recording& recording, Clock::time_point when)
{
    double nearest = 1e9;
    for (const auto& dropout : recording.dropouts)
        nearest = std::min(
            nearest, std::abs(millisecondsOf(recording.timeOf(double(dropout.first)) - when)));
    return nearest;
}

// Where a tone lost its time, as far as it shows outside the program.
const char* toneCause(double nearestDropout, double tickLate, const TracedCall& traced,
                      double referenceNear)
{
    return nearestDropout < 300         ? "server: a dropout of its own"
           : tickLate > LateTickMs      ? "UI thread: its tick came too late"
           : traced.serverWait > HeldUp ? "server: held up"
           : traced.soundWait > HeldUp  ? "sound thread: held up"
           : referenceNear > 1          ? "server: the reference was off too"
                                        : "program";
}

// Where the program's tones lost their time, as far as it shows outside the program: its tick
// came later than its room, the server or the tone thread was held up, the server dropped out,
// or the reference was off at the same moment.
void tellCauses(const Measured& m, const Program& program, const Heard& heard, const Heard& ref)
{
    const auto& calls = program.calls();
    const std::vector<double> late = ticksLate(calls, program.log.stops);
    for (std::size_t i = 0; i < calls.size() && i < program.traced.traces.size(); ++i) {
        const Judged& judged = heard.verdict.of(i);
        const double spacing = judged.spacingMs.value_or(millisecondsOf(Tick));
        if (!judged.fault && std::abs(spacing - millisecondsOf(Tick)) <= 1)
            continue;
        const auto when = judged.tones.empty() ? calls[i].start : judged.tones.front().onset;
        const double referenceNear = referenceOffNear(ref, when);
        const double nearestDropout = nearestDropoutMs(m.program, when);
        const TracedCall& traced = program.traced.traces[i];
        const std::string what = judged.fault ? std::string(nameOf(*judged.fault))
                                              : one(spacing) + " ms after the one before";
        std::fprintf(stderr,
                     "program: tone %zu %s: %s. Tick %.2f ms late, the UI thread waited %.1f ms "
                     "to run before it; the tone thread %.1f ms since the call before; the "
                     "server's %s %.1f ms. Nearest dropout %.0f ms; the reference within a "
                     "second: %.2f ms off\n",
                     i + 1, what.c_str(), toneCause(nearestDropout, late[i], traced, referenceNear),
                     late[i], traced.uiWait, traced.soundWait, qPrintable(traced.serverThread),
                     traced.serverWait, nearestDropout > 1e8 ? -1.0 : nearestDropout,
                     referenceNear);
    }
}

// Why a digit was shown `after` ms after its tone's end, outside its time: told heard that long
// after the end, the UI thread and the tone thread waiting to run that long meanwhile, and a
// sleeping thread woken as late.
const char* digitCause(double after, double told, double ui, double sound, double woken)
{
    // Late by the player's word, or by the UI thread's hearing of it, whichever took longer:
    // its thread kept from running for as long as the digit came late, and a millisecond.
    const double lateBy = std::max(after - ShownToMs, 1.0);
    const bool byPlayer = told >= after - told;
    return after <= ShownToMs            ? "program"
           : byPlayer && sound >= lateBy ? "tone thread: held up"
           : !byPlayer && ui >= lateBy   ? "UI thread: held up"
           : woken >= lateBy             ? "machine: woke a thread late"
                                         : "program";
}

// Digits shown late or early: the threads kept from running meanwhile, or the program.
void tellDigitsOff(const Measured& m, const Program& program, const Heard& heard,
                   const WakeWitness& machine)
{
    const auto& calls = program.calls();
    const auto shownAt = digitsShown(program.echo.changes, calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Judged& judged = heard.verdict.of(i);
        if (!judged.whole() || !shownAt[i] || i >= program.digitWaits.ui.size())
            continue;
        const auto end = endOf(judged.tones.front(), m.program);
        const double after = millisecondsOf(*shownAt[i] - end);
        if (after >= ShownFromMs && after <= ShownToMs)
            continue;
        const double ui = program.digitWaits.ui[i], sound = program.digitWaits.sound[i];
        const double told = calls[i].told ? millisecondsOf(*calls[i].told - end) : -1;
        const double woken = machine.latestBetween(end, *shownAt[i]);
        std::fprintf(stderr,
                     "program: digit %zu shown %.1f ms after its tone's end: %s. Told heard %.1f "
                     "ms after it; since the digit before the UI thread waited %.1f ms to run, "
                     "the tone thread %.1f ms; meanwhile a sleeping thread woken %.1f ms late\n",
                     i + 1, after, digitCause(after, told, ui, sound, woken), told, ui, sound,
                     woken);
    }
}

// Ticks that held the UI thread long: the thread kept from running meanwhile, or the program.
void tellTicksHeld(const TickWatch& ticks)
{
    for (std::size_t i = 0; i < ticks.held.size(); ++i)
        if (const double held = ticks.held[i]; held > HoldMs)
            std::fprintf(stderr,
                         "program: tick %zu held the UI thread %.2f ms: %s. It waited %.2f ms of "
                         "them to run\n",
                         i + 1, held,
                         held - ticks.waited[i] <= HoldMs && ticks.waited[i] >= 1
                             ? "UI thread: held up"
                             : "program",
                         ticks.waited[i]);
}

// The calls of a run as the rows of a table: what its columns read.
struct CallRows {
    const Measured& m;
    const Program& program;
    const Heard& heard;
    std::vector<std::optional<Clock::time_point>> shownAt;
    std::vector<double> late;

    const ToneCall& call(std::size_t i) const { return program.calls()[i]; }
    const TracedCall& traced(std::size_t i) const { return program.traced.traces[i]; }
    const Judged& judged(std::size_t i) const { return heard.verdict.of(i); }
    // The tone heard first for the call, if any.
    const PlacedTone* tone(std::size_t i) const
    {
        const auto& tones = judged(i).tones;
        return tones.empty() ? nullptr : &tones.front();
    }
    // Ms from the end of the call's tone, heard whole, to that moment.
    std::optional<double> sinceEnd(std::size_t i, std::optional<Clock::time_point> at) const
    {
        if (!judged(i).whole() || !at)
            return std::nullopt;
        return millisecondsOf(*at - endOf(*tone(i), m.program));
    }
};

// A number of the table, "nan" for none.
std::string orNan(std::optional<double> value, const char* format = "%.2f")
{
    return value ? one(*value, format) : std::string("nan");
}

// Each call's tick and its tone: how late the tick came, how long the call took, when the tone
// was heard, how long, and how far after the one before.
std::vector<Column> toneColumns(const CallRows& rows)
{
    const auto onset = [&rows](std::size_t i, Clock::time_point from) -> std::optional<double> {
        if (!rows.tone(i))
            return std::nullopt;
        return millisecondsOf(rows.tone(i)->onset - from);
    };
    const auto length = [&rows](std::size_t i) -> std::optional<double> {
        if (!rows.tone(i))
            return std::nullopt;
        return lengthMs(rows.tone(i)->tone);
    };
    return {
        {"tone", [](std::size_t i) { return std::to_string(i + 1); }},
        {"late", [&rows](std::size_t i) { return one(rows.late[i]); }},
        {"held",
         [&rows](std::size_t i) {
             return one(millisecondsOf(rows.call(i).end - rows.call(i).start));
         }},
        {"heard",
         [&rows, onset](std::size_t i) {
             return orNan(rows.judged(i).whole() ? onset(i, rows.m.clicked) : std::nullopt);
         }},
        {"onset", [&rows, onset](std::size_t i) { return orNan(onset(i, rows.call(i).start)); }},
        {"length", [length](std::size_t i) { return orNan(length(i)); }},
        {"spacing", [&rows](std::size_t i) { return orNan(spacingOf(rows.heard.verdict, i)); }},
        {"recorded", [&rows](std::size_t i) { return orNan(rows.judged(i).spacingMs); }},
    };
}

// When each tone was told heard, heard of on the UI thread, and its digit shown, after its end.
std::vector<Column> toldColumns(const CallRows& rows)
{
    return {
        {"told", [&rows](std::size_t i) { return orNan(rows.sinceEnd(i, rows.call(i).told)); }},
        {"received",
         [&rows](std::size_t i) { return orNan(rows.sinceEnd(i, rows.call(i).ended)); }},
        {"shown", [&rows](std::size_t i) { return orNan(rows.sinceEnd(i, rows.shownAt[i])); }},
    };
}

// How long each side waited to run before the call, and what the verdict made of it.
std::vector<Column> waitColumns(const CallRows& rows)
{
    return {
        {"ui", [&rows](std::size_t i) { return one(rows.traced(i).uiWait, "%.1f"); }},
        {"sound", [&rows](std::size_t i) { return one(rows.traced(i).soundWait, "%.1f"); }},
        {"server", [&rows](std::size_t i) { return one(rows.traced(i).serverWait, "%.1f"); }},
        {"thread", [&rows](std::size_t i) { return rows.traced(i).serverThread.toStdString(); }},
        {"verdict",
         [&rows](std::size_t i) {
             const Judged& judged = rows.judged(i);
             return std::string(judged.fault         ? nameOf(*judged.fault)
                                : judged.excusedFrom ? "excused"
                                                     : "whole");
         }},
    };
}

// How the recording was dated, marker by marker.
void writeLags(const std::string& path, const Recording& recording)
{
    const auto sample = [&recording](std::size_t i) {
        return std::to_string(recording.lags[i].first);
    };
    const auto lag = [&recording](std::size_t i) {
        return one(recording.lags[i].second * 1000, "%.3f");
    };
    writeCsv({{"sample", sample}, {"lag", lag}}, recording.lags.size(), path);
}

// Every call, for a closer look, and beside them how the recording was dated.
void writeCalls(const std::string& path, const Measured& m, const Program& program,
                const Heard& heard)
{
    const auto& calls = program.calls();
    const CallRows rows{m, program, heard, digitsShown(program.echo.changes, calls.size()),
                        ticksLate(calls, program.log.stops)};
    if (writeCsv(joined({toneColumns(rows), toldColumns(rows), waitColumns(rows)}),
                 std::min(calls.size(), program.traced.traces.size()), path))
        writeLags(path + ".lags", m.program);
}

// The reference's tones as a run to judge, behind the program's speaker.
Run referenceRun(const Measured& m, Clock::duration speaker)
{
    return {m.referenceCalls, m.reference, {}, 0, std::size_t(-1), speaker};
}

void printSetUp(const Measured& m)
{
    std::printf("%s; block: %.2f ms between the server's requests (%.0f samples at 48 kHz)%s; "
                "the monitor recorded %.2f ms after playing\n",
                sinkAndSpeaker().c_str(), m.blockSeconds * 1000, m.blockSeconds * 48000,
                blockForced(", ").c_str(), m.program.monitorLag * 1000);
}

} // namespace

int sending(int bits)
{
    const std::string referenceSink = qgetenv("MORVEND_REFERENCE_SINK").toStdString();
    if (referenceSink.empty()) {
        std::fprintf(stderr, "bench_tones: a sending run needs a reference sink: run me through "
                             "scripts/with-pulse.sh or with-pipewire.sh --reference\n");
        return 2;
    }
    MonitorRecorder recorder, referenceRecorder(referenceSink);
    Program program;
    if (!program.ready({&recorder, &referenceRecorder}))
        return 1;
    const WakeWitness machine(ToneThread);
    const std::optional<Measured> m = measure(program, bits, recorder, referenceRecorder);
    if (!m)
        return 1;

    const Run run = program.run(m->program);
    const Heard heard = heardOf("The program's tones:", run);
    const Heard ref = heardOf("The reference's tones:", referenceRun(*m, run.speaker));
    printSetUp(*m);
    tellCauses(*m, program, heard, ref);
    tellDigitsOff(*m, program, heard, machine);
    tellTicksHeld(program.ticks);
    if (const QByteArray path = qgetenv("MORVEND_BENCH_TONES"); !path.isEmpty())
        writeCalls(path.toStdString(), *m, program, heard);
    printFigures(figuresOf(*m, program, heard, ref, machine));
    return heard.verdict.passed() ? 0 : 1;
}

} // namespace bench
