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
constexpr auto IdleWait = 2s;                     // for the stream to stop after the run
constexpr auto IdleTime = 5s;                     // over which the tone thread's CPU is measured
constexpr double ShownFromMs = 0, ShownToMs = 15; // a digit after its tone's end as heard
constexpr double HoldMs = 5;                      // a tick may hold the UI thread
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
    const auto& calls = program.calls();
    if (!runUntil([&] { return calls.size() >= std::size_t(bits); }, Tick * bits + 5s))
        return std::nullopt;
    // The run's last tones are on their way: heard to the end, and their digits shown.
    program.form.Timer1->stop();
    if (!heardToTheEnd(calls, recorder))
        std::fprintf(stderr, "bench_tones: tones not told heard within 5 s\n");

    // Idle: the stream stops, and the tone thread is to cost nothing.
    std::this_thread::sleep_for(IdleWait);
    const double idleFrom = threadSeconds(ToneThread);
    std::this_thread::sleep_for(IdleTime);
    measured.idleCpu =
        (threadSeconds(ToneThread) - idleFrom) / std::chrono::duration<double>(IdleTime).count();
    const auto programEnd = calls.back().end;
    runUntil(
        [&] {
            return recorder.heardUntil() > programEnd + Tail &&
                   referenceRecorder.heardUntil() > referenceEnd + Tail;
        },
        referenceTime + 10s);

    measured.program = recorder.recorded();
    measured.reference = referenceRecorder.recorded();
    measured.blockSeconds = referenceRecorder.blockSeconds();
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
        measured.referenceCalls.push_back(std::move(call));
    }
    return measured;
}

// What the verdict makes of a run, in the figures the tables show.
struct Heard {
    Verdict verdict;
    std::size_t asked = 0;
    bool inOrder = false; // the tones heard for the calls are the bits asked for, in order
    std::vector<double> lengths, spacing, recorded; // ms; spacing on the playback clock
    double leastSilence = 1e9;

    std::size_t right() const
    {
        return std::size_t(std::ranges::count_if(verdict.calls, &Judged::whole));
    }
    std::size_t n(Fault fault) const { return verdict.count(fault); }
    std::string faults() const
    {
        return std::to_string(n(Fault::Split) + n(Fault::Cut)) + " / " +
               std::to_string(n(Fault::Merged)) + " / " +
               std::to_string(n(Fault::Lost) + n(Fault::Wrong) + n(Fault::Stray));
    }
};

Heard heardOf(const Run& run)
{
    Heard heard;
    heard.verdict = judge(run);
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
            heard.spacing.push_back(millisecondsOf(judged.tones.front().onset -
                                                   heard.verdict.of(i - 1).tones.front().onset));
        }
    }
    heard.inOrder = asked == bits;
    // Between any two tones heard in the run's time, whichever call they were heard for.
    const std::vector<PlacedTone> tones = placedTones(run.recording);
    for (std::size_t i = 1; i < tones.size() && !run.calls.empty(); ++i)
        if (tones[i].onset >= run.calls.front().start &&
            !droppedOut(run.recording, {tones[i - 1].onset, tones[i].onset}, run.speaker))
            heard.leastSilence =
                std::min(heard.leastSilence,
                         millisecondsOf(tones[i].onset - endOf(tones[i - 1], run.recording)));
    return heard;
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

std::size_t outside(const std::vector<double>& values, double from, double to)
{
    return std::size_t(std::ranges::count_if(values, [&](double v) { return v < from || v > to; }));
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::ranges::max_element(values);
}

// Milliseconds from the end of each whole tone to the moment `when` tells of it.
std::vector<double>
afterEnd(const Heard& heard, const Recording& recording,
         const std::function<std::optional<Clock::time_point>(std::size_t)>& when)
{
    std::vector<double> after;
    for (std::size_t i = 0; i < heard.verdict.calls.size(); ++i)
        if (const auto at = when(i); heard.verdict.of(i).whole() && at)
            after.push_back(
                millisecondsOf(*at - endOf(heard.verdict.of(i).tones.front(), recording)));
    return after;
}

std::string shownFigures(const std::vector<double>& shown)
{
    if (shown.empty())
        return "-";
    const Spread spread = spreadOf(shown);
    const double worst = std::abs(spread.max) > std::abs(spread.min) ? spread.max : spread.min;
    return one(spread.median, "%.1f") + " / " + one(worst, "%.1f") + " (" +
           std::to_string(outside(shown, ShownFromMs, ShownToMs)) + " outside)";
}

// The figures of the run, the program's against the reference's.
std::vector<Figure> figuresOf(const Measured& m, const Program& program, const Heard& heard,
                              const Heard& ref, const WakeWitness& machine)
{
    const auto& calls = program.calls();
    const auto shownAt = digitsShown(program.echo.changes, calls.size());
    const std::vector<double> programOff = offPace(heard.spacing), refOff = offPace(ref.spacing);
    const std::vector<double> programHeard = offPace(heard.recorded),
                              refHeard = offPace(ref.recorded);
    std::vector<double> toOnset, refToOnset;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (heard.verdict.of(i).whole())
            toOnset.push_back(
                millisecondsOf(heard.verdict.of(i).tones.front().onset - calls[i].start));
    for (std::size_t i = 0; i < m.referenceCalls.size(); ++i)
        if (ref.verdict.of(i).whole())
            refToOnset.push_back(
                millisecondsOf(ref.verdict.of(i).tones.front().onset - m.referenceCalls[i].start));
    const std::vector<double> told =
        afterEnd(heard, m.program, [&](std::size_t i) { return calls[i].told; });
    const std::vector<double> shown =
        afterEnd(heard, m.program, [&](std::size_t i) { return shownAt[i]; });
    const double lead = toOnset.empty() ? 0 : spreadOf(toOnset).median;
    const auto first = std::ranges::find_if(heard.verdict.calls, &Judged::whole);
    const double clickToFirst = first == heard.verdict.calls.end()
                                    ? std::nan("")
                                    : millisecondsOf(first->tones.front().onset - m.clicked);
    std::vector<double> late = ticksLate(calls, program.log.stops), uiWaits, soundWaits,
                        serverWaits;
    for (double& value : late)
        value = std::abs(value);
    for (const TracedCall& t : program.traced.traces) {
        uiWaits.push_back(t.uiWait);
        soundWaits.push_back(t.soundWait);
        serverWaits.push_back(t.serverWait);
    }
    const double refWorst = largest(refOff);
    const auto right = [](const Heard& h) {
        return count(h.right(), h.asked) + (h.inOrder ? ", in order" : ", not in order");
    };
    const auto each = [](const Heard& h) {
        return std::to_string(h.n(Fault::Split)) + " / " + std::to_string(h.n(Fault::Cut)) + " / " +
               std::to_string(h.n(Fault::Merged)) + " / " + std::to_string(h.n(Fault::Lost)) +
               " / " + std::to_string(h.n(Fault::Wrong));
    };
    const auto n = [](std::size_t value) { return std::to_string(value); };
    return {
        {"tones asked for", n(heard.asked), n(ref.asked)},
        {"heard once and right", n(heard.right()), n(ref.right()), "all", "heard once and right"},
        {"  of them, in order", right(heard), right(ref), "all, in order"},
        {"split or cut / merged / lost, wrong or stray", heard.faults(), ref.faults(),
         "none the reference did not lose", "split or cut / merged / lost, wrong or stray"},
        {"  split / cut / merged / lost / wrong", each(heard), each(ref)},
        {"  heard in no tick's time", n(heard.n(Fault::Stray)), n(ref.n(Fault::Stray)), "none"},
        {"  off the beat, not excused", n(heard.n(Fault::Late)), n(ref.n(Fault::Late)), "none"},
        {"  told heard off its end, or never", n(heard.n(Fault::ToldOff) + heard.n(Fault::Untold)),
         n(ref.n(Fault::ToldOff) + ref.n(Fault::Untold)), "none"},
        {"tones in which the server dropped out", n(heard.verdict.excusedFrom(Check::Heard)),
         n(ref.verdict.excusedFrom(Check::Heard)),
         "at most " + n(heard.verdict.mostExcused) + ", each named"},
        {"  beats left out: a late tick, or a dropout", n(heard.verdict.excusedFrom(Check::Beat)),
         n(ref.verdict.excusedFrom(Check::Beat)), "at most " + n(heard.verdict.mostExcused)},
        {"least silence between two tones, ms", one(heard.leastSilence, "%.1f"),
         one(ref.leastSilence, "%.1f"), "at least 50"},
        {"tone length min / median / max, ms", figures(heard.lengths), figures(ref.lengths),
         "80 +- 1"},
        {"onset spacing off 150 ms, stddev, ms",
         programOff.empty() ? "-" : one(spreadOf(programOff).deviation),
         refOff.empty() ? "-" : one(spreadOf(refOff).deviation)},
        {"  largest deviation from 150 ms", one(largest(programOff)), one(refWorst),
         "at most " + one(refWorst + 1) + " (reference + 1)", "largest deviation, ms"},
        {"  spacings off by more than 1 ms", n(countAbove(programOff, 1)), n(countAbove(refOff, 1)),
         "", "off > 1 ms"},
        {"  spacings off by more than 2 ms", n(countAbove(programOff, 2)), n(countAbove(refOff, 2)),
         "none", "off > 2 ms"},
        {"  the same in the recording's samples: largest", one(largest(programHeard)),
         one(largest(refHeard))},
        {"    off by more than 1 ms", count(countAbove(programHeard, 1), programHeard.size()),
         count(countAbove(refHeard, 1), refHeard.size())},
        {"    off by more than 2 ms", count(countAbove(programHeard, 2), programHeard.size()),
         count(countAbove(refHeard, 2), refHeard.size()), "none"},
        {"tick (reference: its timing) to onset, ms", figures(toOnset), figures(refToOnset),
         "the lead, " + one(lead, "%.1f") + "; less the speaker's latency " +
             one(lead - speakers::latencyMs(), "%.1f")},
        {"digit shown after its tone's end, median / worst", shownFigures(shown), std::nullopt,
         "0 to 15, none outside", "digit shown, median / worst, ms"},
        {"told heard after the tone's end, median / worst", shownFigures(told)},
        {"call holds the UI thread, median / max, ms", medianMax(callDurations(calls)),
         std::nullopt, "at most 5"},
        {"tick holds the UI thread, median / max, ms", medianMax(program.ticks.held), std::nullopt,
         "at most 5", "tick holds the UI thread, median / max, ms"},
        {"  ticks that held it longer than 5 ms",
         count(countAbove(program.ticks.held, HoldMs), program.ticks.held.size()), std::nullopt,
         "none"},
        {"lead / click to first onset, ms", one(lead, "%.0f") + " / " + one(clickToFirst, "%.1f"),
         std::nullopt, "click to onset at most " + one(150 + lead + 5, "%.1f"),
         "lead / click to first onset, ms"},
        {"dropouts of the server's own", n(m.program.dropouts.size()),
         n(m.reference.dropouts.size()), "", "server's dropouts"},
        {"CPU of the tone thread while idle", one(100 * m.idleCpu, "%.3f %%"), std::nullopt,
         "0.0 %"},
        {"the tone thread runs", m.toneThread},
        {"tick late on its run's grid, ms", figures(late)},
        {"  ticks later than the room of " + one(LateTickMs, "%.1f") + " ms",
         count(countAbove(late, LateTickMs), late.size())},
        {"UI thread's wait to run before a tick, ms", figures(uiWaits, "%.1f")},
        {"tone thread's wait to run, per tick, ms", figures(soundWaits, "%.1f")},
        {"server's longest wait to run, per tick, ms", figures(serverWaits, "%.1f")},
        {"a sleeping thread woken late, latest ms / over 5", machine.figures(WokenLateMs),
         std::nullopt, "", "a sleeping thread woken late, latest ms / over 5"},
    };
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
        double referenceNear = 0;
        for (std::size_t k = 0; k < ref.verdict.calls.size(); ++k)
            if (const Judged& r = ref.verdict.calls[k];
                r.spacingMs && std::chrono::abs(r.tones.front().onset - when) < 1s)
                referenceNear =
                    std::max(referenceNear, std::abs(*r.spacingMs - millisecondsOf(Tick)));
        double nearestDropout = 1e9;
        for (const auto& dropout : m.program.dropouts)
            nearestDropout =
                std::min(nearestDropout,
                         std::abs(millisecondsOf(m.program.timeOf(double(dropout.first)) - when)));
        const TracedCall& traced = program.traced.traces[i];
        const char* cause = nearestDropout < 300         ? "server: a dropout of its own"
                            : late[i] > LateTickMs       ? "UI thread: its tick came too late"
                            : traced.serverWait > HeldUp ? "server: held up"
                            : traced.soundWait > HeldUp  ? "sound thread: held up"
                            : referenceNear > 1          ? "server: the reference was off too"
                                                         : "program";
        const std::string what = judged.fault ? std::string(nameOf(*judged.fault))
                                              : one(spacing) + " ms after the one before";
        std::fprintf(stderr,
                     "program: tone %zu %s: %s. Tick %.2f ms late, the UI thread waited %.1f ms "
                     "to run before it; the tone thread %.1f ms since the call before; the "
                     "server's %s %.1f ms. Nearest dropout %.0f ms; the reference within a "
                     "second: %.2f ms off\n",
                     i + 1, what.c_str(), cause, late[i], traced.uiWait, traced.soundWait,
                     qPrintable(traced.serverThread), traced.serverWait,
                     nearestDropout > 1e8 ? -1.0 : nearestDropout, referenceNear);
    }
}

// Digits shown late or early, and ticks that held the UI thread long: the threads kept from
// running meanwhile, or the program.
void tellLateness(const Measured& m, const Program& program, const Heard& heard,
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
        // Late by the player's word, or by the UI thread's hearing of it, whichever took longer:
        // its thread kept from running for as long as the digit came late, and a millisecond.
        const double lateBy = std::max(after - ShownToMs, 1.0);
        const bool byPlayer = told >= after - told;
        const double woken = machine.latestBetween(end, *shownAt[i]);
        const char* cause = after <= ShownToMs            ? "program"
                            : byPlayer && sound >= lateBy ? "tone thread: held up"
                            : !byPlayer && ui >= lateBy   ? "UI thread: held up"
                            : woken >= lateBy             ? "machine: woke a thread late"
                                                          : "program";
        std::fprintf(stderr,
                     "program: digit %zu shown %.1f ms after its tone's end: %s. Told heard %.1f "
                     "ms after it; since the digit before the UI thread waited %.1f ms to run, "
                     "the tone thread %.1f ms; meanwhile a sleeping thread woken %.1f ms late\n",
                     i + 1, after, cause, told, ui, sound, woken);
    }
    for (std::size_t i = 0; i < program.ticks.held.size(); ++i)
        if (const double held = program.ticks.held[i]; held > HoldMs)
            std::fprintf(stderr,
                         "program: tick %zu held the UI thread %.2f ms: %s. It waited %.2f ms of "
                         "them to run\n",
                         i + 1, held,
                         held - program.ticks.waited[i] <= HoldMs && program.ticks.waited[i] >= 1
                             ? "UI thread: held up"
                             : "program",
                         program.ticks.waited[i]);
}

// Every call, for a closer look, and how the recording was dated, marker by marker.
void writeCalls(const char* path, const Measured& m, const Program& program, const Heard& heard)
{
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return;
    const auto& calls = program.calls();
    const auto& traces = program.traced.traces;
    const auto shownAt = digitsShown(program.echo.changes, calls.size());
    const std::vector<double> late = ticksLate(calls, program.log.stops);
    const auto tone = [&](std::size_t i) -> const PlacedTone* {
        const auto& tones = heard.verdict.of(i).tones;
        return tones.empty() ? nullptr : &tones.front();
    };
    const auto number = [](std::optional<double> value, const char* format = "%.2f") {
        return value ? one(*value, format) : std::string("nan");
    };
    const auto sinceEnd = [&](std::size_t i, std::optional<Clock::time_point> at) {
        return number(heard.verdict.of(i).whole() && at
                          ? std::optional(millisecondsOf(*at - endOf(*tone(i), m.program)))
                          : std::nullopt);
    };
    const std::vector<Column> columns{
        {"tone", [](std::size_t i) { return std::to_string(i + 1); }},
        {"late", [&](std::size_t i) { return one(late[i]); }},
        {"held", [&](std::size_t i) { return one(millisecondsOf(calls[i].end - calls[i].start)); }},
        {"heard",
         [&](std::size_t i) {
             return number(heard.verdict.of(i).whole()
                               ? std::optional(millisecondsOf(tone(i)->onset - m.clicked))
                               : std::nullopt);
         }},
        {"onset",
         [&](std::size_t i) {
             return number(tone(i) ? std::optional(millisecondsOf(tone(i)->onset - calls[i].start))
                                   : std::nullopt);
         }},
        {"length",
         [&](std::size_t i) {
             return number(tone(i) ? std::optional(lengthMs(tone(i)->tone)) : std::nullopt);
         }},
        {"spacing",
         [&](std::size_t i) {
             const Judged& judged = heard.verdict.of(i);
             return number(judged.spacingMs ? std::optional(millisecondsOf(
                                                  judged.tones.front().onset -
                                                  heard.verdict.of(i - 1).tones.front().onset))
                                            : std::nullopt);
         }},
        {"recorded", [&](std::size_t i) { return number(heard.verdict.of(i).spacingMs); }},
        {"told", [&](std::size_t i) { return sinceEnd(i, calls[i].told); }},
        {"received", [&](std::size_t i) { return sinceEnd(i, calls[i].ended); }},
        {"shown", [&](std::size_t i) { return sinceEnd(i, shownAt[i]); }},
        {"ui", [&](std::size_t i) { return one(traces[i].uiWait, "%.1f"); }},
        {"sound", [&](std::size_t i) { return one(traces[i].soundWait, "%.1f"); }},
        {"server", [&](std::size_t i) { return one(traces[i].serverWait, "%.1f"); }},
        {"thread", [&](std::size_t i) { return traces[i].serverThread.toStdString(); }},
        {"verdict",
         [&](std::size_t i) {
             const Judged& judged = heard.verdict.of(i);
             return std::string(judged.fault         ? nameOf(*judged.fault)
                                : judged.excusedFrom ? "excused"
                                                     : "whole");
         }},
    };
    writeCsv(columns, std::min(calls.size(), traces.size()), out);
    std::fclose(out);
    if (std::FILE* lags = std::fopen((std::string(path) + ".lags").c_str(), "w")) {
        writeCsv(
            {{"sample", [&](std::size_t i) { return std::to_string(m.program.lags[i].first); }},
             {"lag", [&](std::size_t i) { return one(m.program.lags[i].second * 1000, "%.3f"); }}},
            m.program.lags.size(), lags);
        std::fclose(lags);
    }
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

    std::fprintf(stderr, "The program's tones:\n");
    const Run run = program.run(m->program);
    const Heard heard = heardOf(run);
    told(heard.verdict, run);
    std::fprintf(stderr, "The reference's tones:\n");
    const Run referenceRun{m->referenceCalls, m->reference, {}, 0, std::size_t(-1), run.speaker};
    const Heard ref = heardOf(referenceRun);
    told(ref.verdict, referenceRun);

    std::printf("sink %s, speaker %d ms; block: %.2f ms between the server's requests (%.0f "
                "samples at 48 kHz)%s; the monitor recorded %.2f ms after playing\n",
                qgetenv("MORVEND_SINK").constData(), speakers::latencyMs(), m->blockSeconds * 1000,
                m->blockSeconds * 48000,
                qEnvironmentVariableIntValue("MORVEND_BLOCK") > 0
                    ? qPrintable(QStringLiteral(", forced to %1").arg(qgetenv("MORVEND_BLOCK")))
                    : "",
                m->program.monitorLag * 1000);
    tellCauses(*m, program, heard, ref);
    tellLateness(*m, program, heard, machine);
    if (const QByteArray path = qgetenv("MORVEND_BENCH_TONES"); !path.isEmpty())
        writeCalls(path.constData(), *m, program, heard);
    printFigures(figuresOf(*m, program, heard, ref, machine));
    return heard.verdict.passed() ? 0 : 1;
}

} // namespace bench
