// SPDX-License-Identifier: GPL-3.0-or-later
// bench_tones [BITS=60], under scripts/with-pulse.sh --reference or scripts/with-pipewire.sh
// --reference: a sending run into the default sink and, at the same time, the same tones laid
// out beforehand on the 150 ms grid in one continuous stream into the reference sink, whose
// timing is the server's alone; both recorded. Prints their figures side by side against the
// targets, and for every tone heard off the beat where the time went: the UI thread's tick, the
// program's placing of the tone, its sound thread, or the server.
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "tones/toneschedule.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <sched.h>
#include <unistd.h>

using namespace listening;

namespace
{

using namespace std::chrono_literals;

constexpr auto Tick = 150ms;
constexpr double TickMs = 150;
constexpr auto Tail = 500ms;
constexpr auto ReferenceLeadIn = 200ms;
constexpr auto IdleWait = 2s;     // for the stream to stop after the run
constexpr auto IdleTime = 5s;     // over which the tone thread's CPU is measured
constexpr auto SlotBefore = 30ms; // a slot: from a little before a tone is due to the next one
constexpr auto ToneLength = 81ms; // and the margin after it, before it is told heard
constexpr double LeastSilenceMs = 50;

// Runs the event loop until the condition holds or the time is up; no sleeping in between.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// Milliseconds a thread has waited on a run queue, ready but not running, so far.
double waitedMs(const QString& task)
{
    QFile schedstat(task + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = schedstat.readAll().split(' ');
    return fields.size() >= 2 ? double(fields[1].toLongLong()) / 1e6 : 0;
}

QString taskOf(const QByteArray& name)
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tasks + task;
    }
    return {};
}

// The threads of the sound server's processes, by name, and how long each has waited so far.
std::map<QString, double> serverWaits()
{
    std::map<QString, double> waits;
    for (const QByteArray& pid : qgetenv("MORVEND_SERVER_PIDS").split(' ')) {
        const QString tasks = QStringLiteral("/proc/%1/task/").arg(QString::fromLatin1(pid));
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + task + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                waits[QString::fromLatin1(comm.readAll().trimmed()) + QLatin1Char('/') + task] =
                    waitedMs(tasks + task);
        }
    }
    return waits;
}

// The server's thread that waited longest between the two readings.
std::pair<QString, double> longestWait(const std::map<QString, double>& before,
                                       const std::map<QString, double>& after)
{
    std::pair<QString, double> longest{QStringLiteral("-"), 0};
    for (const auto& [thread, waited] : after)
        if (const auto was = before.find(thread); was != before.end())
            if (waited - was->second > longest.second)
                longest = {thread.section(QLatin1Char('/'), 0, 0), waited - was->second};
    return longest;
}

// One call of play(), with what the player saw since the call before ended, and how long each
// side waited to run in that time.
struct TracedCall {
    ToneCall call;
    double uiWait = 0;    // ms the UI thread waited to run before the call began
    double soundWait = 0; // ms the tone thread waited to run
    QString serverThread; // the server's thread that waited longest
    double serverWait = 0;
};

// Passes every tone on to the player, and notes all that, and when each was told heard.
class TracedPlayer final : public TonePlayer
{
public:
    explicit TracedPlayer(PulseTonePlayer& player)
        : player(player), ui(QStringLiteral("/proc/self/task/%1").arg(getpid()))
    {
        connect(&player, &TonePlayer::ended, this, [this](Ticket heard) {
            const auto now = Clock::now();
            for (TracedCall& traced : calls)
                if (traced.call.ticket != None && traced.call.ticket <= heard && !traced.call.ended)
                    traced.call.ended = now;
            emit ended(heard);
        });
    }

    Ticket play(std::string_view name) override
    {
        if (sound.isEmpty()) {
            sound = taskOf("morvend tones");
            noteWaits();
        }
        TracedCall traced;
        traced.uiWait = waitedMs(ui) - uiWaited;
        traced.call.name = name;
        traced.call.start = Clock::now();
        traced.call.ticket = player.play(name);
        traced.call.end = Clock::now();
        const double soundBefore = soundWaited;
        const auto serverBefore = serverWaited;
        noteWaits();
        traced.soundWait = soundWaited - soundBefore;
        std::tie(traced.serverThread, traced.serverWait) = longestWait(serverBefore, serverWaited);
        calls.push_back(std::move(traced));
        return calls.back().call.ticket;
    }

    Ticket stop() override { return player.stop(); }

    std::vector<TracedCall> calls;

private:
    void noteWaits()
    {
        uiWaited = waitedMs(ui);
        soundWaited = waitedMs(sound);
        serverWaited = serverWaits();
    }

    PulseTonePlayer& player;
    QString ui, sound;
    double uiWaited = 0, soundWaited = 0;
    std::map<QString, double> serverWaited;
};

// One tone asked for, and the time in which it is to be heard.
struct Slot {
    char bit = '0';
    Clock::time_point from, to;
};

// What a run's slots were heard as.
struct Judged {
    std::vector<std::optional<PlacedTone>> once;  // per slot: the tone heard once and right
    std::vector<std::optional<PlacedTone>> first; // per slot: the first tone heard at all
    std::vector<const char*> fault;               // per slot, not the server's
    std::vector<double> lengths;                  // ms
    std::vector<double> spacing;                  // ms, per slot from the second: NaN if unknown
    std::vector<double> recorded; // the same in samples of the recording, as a listener hears it
    std::size_t split = 0, cut = 0, missing = 0, wrong = 0, droppedOut = 0;
    std::size_t merged = 0; // tones less than the least silence after the one before
    double leastSilence = 1e9;
    bool inOrder = false; // the tones heard are the bits asked for, one each, in order

    std::size_t faults() const { return split + cut + missing + wrong; }
    std::size_t right() const { return once.size() - faults() - droppedOut; }
};

Judged judge(const char* run, const std::vector<Slot>& asked, const Recording& recording)
{
    const std::vector<PlacedTone> tones = placedTones(recording);
    Judged judged;
    std::string heardBits, askedBits;
    for (const Slot& slot : asked) {
        askedBits += slot.bit;
        std::vector<PlacedTone> in;
        for (const PlacedTone& tone : tones)
            if (tone.onset >= slot.from && tone.onset < slot.to)
                in.push_back(tone);
        for (const PlacedTone& tone : in)
            heardBits += bitOf(tone.tone);
        judged.first.push_back(in.empty() ? std::nullopt : std::optional(in.front()));
        const std::size_t k = judged.once.size() + 1;
        std::optional<PlacedTone> heard;
        const char* fault = nullptr;
        // The server's own fault, not the stream's; a tone before it may spill over.
        if (droppedOut(recording, {slot.from - Tick, slot.to}))
            ++judged.droppedOut;
        else if (in.empty())
            ++judged.missing, fault = "missing";
        else if (in.size() > 1 || isSplit(in.front().tone, Recording::Rate))
            ++judged.split, fault = "split"; // two pieces of one tone, or one with a hole
        else if (bitOf(in.front().tone) != slot.bit)
            ++judged.wrong, fault = "wrong";
        else if (std::abs(1000.0 * double(in.front().tone.length) / Recording::Rate - 80) > 0.5)
            ++judged.cut, fault = "cut short"; // its start or its end not played
        else
            heard = in.front();
        if (fault)
            std::fprintf(
                stderr,
                "%s: tone %zu %s: %zu heard, the first %.1f ms long with a hole of %zu samples\n",
                run, k, fault, in.size(),
                in.empty() ? 0.0 : 1000.0 * double(in.front().tone.length) / Recording::Rate,
                in.empty() ? std::size_t(0) : in.front().tone.hole);
        judged.fault.push_back(fault);
        if (heard)
            judged.lengths.push_back(1000.0 * double(heard->tone.length) / Recording::Rate);
        if (!judged.once.empty()) {
            const auto& before = judged.once.back();
            judged.spacing.push_back(heard && before ? millisecondsOf(heard->onset - before->onset)
                                                     : std::nan(""));
            judged.recorded.push_back(
                heard && before
                    ? 1000.0 * (double(heard->tone.onset) - double(before->tone.onset)) /
                          Recording::Rate
                    : std::nan(""));
        }
        judged.once.push_back(heard);
    }
    judged.inOrder = heardBits == askedBits;
    // Silence between any two tones heard in the run, whichever slot they fell in.
    const auto first = asked.empty() ? Clock::time_point{} : asked.front().from;
    const auto last = asked.empty() ? Clock::time_point{} : asked.back().to;
    for (std::size_t i = 1; i < tones.size(); ++i) {
        if (tones[i].onset < first || tones[i].onset >= last ||
            droppedOut(recording, {tones[i - 1].onset, tones[i].onset}))
            continue;
        const auto endBefore =
            recording.timeOf(double(tones[i - 1].tone.onset + tones[i - 1].tone.length));
        const double silence = millisecondsOf(tones[i].onset - endBefore);
        judged.leastSilence = std::min(judged.leastSilence, silence);
        if (silence < LeastSilenceMs) {
            ++judged.merged;
            std::fprintf(stderr,
                         "%s: only %.1f ms of silence before a tone heard %.1f s into the run\n",
                         run, silence, millisecondsOf(tones[i].onset - first) / 1000);
        }
    }
    return judged;
}

std::vector<double> offPace(const std::vector<double>& spacings)
{
    std::vector<double> off;
    for (const double spacing : spacings)
        if (!std::isnan(spacing))
            off.push_back(std::abs(spacing - TickMs));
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

std::string figures(const std::vector<double>& values, const char* format = "%.2f")
{
    if (values.empty())
        return "-";
    const Spread spread = spreadOf(values);
    std::string text;
    for (const double value : {spread.min, spread.median, spread.max}) {
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        text += (text.empty() ? "" : " / ") + std::string(number);
    }
    return text;
}

std::string one(double value, const char* format = "%.2f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string count(std::size_t n, std::size_t of)
{
    return std::to_string(n) + " of " + std::to_string(of);
}

void row(const char* what, const std::string& program, const std::string& reference,
         const std::string& target)
{
    std::printf("%-48s %-26s %-24s %s\n", what, program.c_str(), reference.c_str(), target.c_str());
}

// The tones of the first bits, each at its place on the 150 ms grid, silence between them.
std::vector<std::int16_t> referenceTones(std::size_t count, std::vector<std::int64_t>& onsets)
{
    const ToneLibrary library;
    const double leadIn = std::chrono::duration<double>(ReferenceLeadIn).count() * ToneRate;
    std::vector<std::int16_t> samples;
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const std::int16_t> tone =
            library.samples(MessageBits[k] == '1' ? "hoch" : "tief");
        const auto onset = std::int64_t(std::floor(leadIn + double(k) * ToneSchedule::Pace + 0.5));
        samples.resize(std::size_t(onset), 0);
        samples.insert(samples.end(), tone.begin(), tone.end());
        onsets.push_back(onset);
    }
    samples.resize(samples.size() + std::size_t(ToneRate), 0); // a second of silence after
    return samples;
}

// How the thread of that name is scheduled: real-time at a priority, or as any other.
std::string schedulingOf(const QByteArray& name)
{
    const pid_t thread = pid_t(taskOf(name).section(QLatin1Char('/'), -1).toInt());
    sched_param priority{};
    const int policy = thread > 0 ? sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK : -1;
    if (policy < 0 || sched_getparam(thread, &priority) != 0)
        return "unknown";
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return std::string(policy == SCHED_RR ? "real-time, round robin" : "real-time, first in") +
               " at " + std::to_string(priority.sched_priority);
    return "not real-time";
}

// The CPU time this process's thread of that name has used, in seconds, to the nanosecond.
double threadSeconds(const QByteArray& name)
{
    QFile schedstat(taskOf(name) + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return double(schedstat.readAll().split(' ').front().toLongLong()) / 1e9;
}

// Where a tone heard off its beat, or not whole, lost its time, as far as it shows outside the
// program: its tick came later than the room its lead leaves, the tone thread or the server was
// held up, or the server dropped out.
constexpr double HeldUp = 20;   // ms a thread waited to run that can cost a tone its time
constexpr double RoomMs = 40;   // for a tick to come late, its tone on its beat all the same

void tellCause(std::size_t k, const std::string& what, const TracedCall& traced, double lateness,
               const Recording& recording, Clock::time_point when, double referenceNear)
{
    double nearestDropout = 1e9;
    for (const auto& dropout : recording.dropouts)
        nearestDropout =
            std::min(nearestDropout,
                     std::abs(millisecondsOf(recording.timeOf(double(dropout.first)) - when)));
    const char* cause = nearestDropout < 300           ? "server: a dropout of its own"
                        : lateness > RoomMs             ? "UI thread: its tick came too late"
                        : traced.serverWait > HeldUp    ? "server: held up"
                        : traced.soundWait > HeldUp     ? "sound thread: held up"
                        : referenceNear > 1             ? "server: the reference was off too"
                                                        : "program";
    std::fprintf(stderr,
                 "program: tone %zu %s: %s. Tick %.2f ms late, the UI thread waited %.1f ms to run "
                 "before it; the tone thread %.1f ms since the call before; the server's %s %.1f "
                 "ms. Nearest dropout %.0f ms; the reference within a second: %.2f ms off\n",
                 k, what.c_str(), cause, lateness, traced.uiWait, traced.soundWait,
                 qPrintable(traced.serverThread), traced.serverWait,
                 nearestDropout > 1e8 ? -1.0 : nearestDropout, referenceNear);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int bits = argc > 1 ? std::atoi(argv[1]) : 60;
    if (bits < 2 || bits > MessageLength) {
        std::fprintf(stderr, "usage: %s [BITS], 2 to %d\n", argv[0], MessageLength);
        return 2;
    }
    const std::string referenceSink = qgetenv("MORVEND_REFERENCE_SINK").toStdString();
    if (!SoundServer().isPrivate() || referenceSink.empty()) {
        std::fprintf(stderr,
                     "%s: run me through scripts/with-pulse.sh --reference or "
                     "with-pipewire.sh --reference\n",
                     argv[0]);
        return 2;
    }

    MonitorRecorder recorder, referenceRecorder(referenceSink);
    PulseTonePlayer player;
    TracedPlayer log(player);
    if (!runUntil(
            [&] { return player.ready() && recorder.recording() && referenceRecorder.recording(); },
            10s)) {
        std::fprintf(stderr, "%s: the sound server does not answer\n", argv[0]);
        return 1;
    }
    TForm1 form(log);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    std::vector<std::int64_t> referenceOnsets;
    std::vector<std::int16_t> reference = referenceTones(std::size_t(bits), referenceOnsets);
    const auto referenceTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(double(reference.size()) / ToneRate));

    const std::string toneThread = schedulingOf("morvend tones");

    // The program's run, and the reference beside it.
    const auto clicked = Clock::now();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const auto started = Clock::now();
    referenceRecorder.playAlongside(std::move(reference));
    const auto referenceEnd = Clock::now() + referenceTime;
    const auto runTime = std::chrono::milliseconds(Tick) * bits + 5s;
    if (!runUntil([&] { return log.calls.size() >= std::size_t(bits); }, runTime))
        return 1;
    // The run's last tones are on their way: heard to the end before STOP.
    form.Timer1->stop();
    runUntil([&] { return log.calls.back().call.ended.has_value(); }, 2s);
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    std::vector<TracedCall> traced = log.calls;
    std::vector<ToneCall> calls;
    for (const TracedCall& t : traced)
        calls.push_back(t.call);

    // Idle: the stream stops, and the tone thread is to cost nothing.
    std::this_thread::sleep_for(IdleWait);
    const double idleFrom = threadSeconds("morvend tones");
    std::this_thread::sleep_for(IdleTime);
    const double idleCpu = (threadSeconds("morvend tones") - idleFrom) /
                           std::chrono::duration<double>(IdleTime).count();
    const auto programEnd = calls.back().end;
    runUntil(
        [&] {
            return recorder.heardUntil() > programEnd + Tail &&
                   referenceRecorder.heardUntil() > referenceEnd + Tail;
        },
        referenceTime + 10s);

    const Recording recording = recorder.recorded();
    const Recording referenceRecording = referenceRecorder.recorded();
    std::vector<Slot> programSlots, referenceSlots;
    // Each tone is looked for where its player told it heard, less its length: a pace around it.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto onset = calls[i].ended.value_or(calls[i].start) - ToneLength;
        programSlots.push_back({calls[i].name == "hoch" ? '1' : '0', onset - SlotBefore,
                                onset + Tick - SlotBefore});
    }
    for (std::size_t k = 0; k < std::size_t(bits); ++k)
        if (const auto due = referenceRecorder.playedAlongsideAt(referenceOnsets[k]))
            referenceSlots.push_back({MessageBits[k], *due - SlotBefore, *due + Tick - SlotBefore});
    const Judged program = judge("program", programSlots, recording);
    const Judged ref = judge("reference", referenceSlots, referenceRecording);
    const std::vector<double> programOff = offPace(program.spacing), refOff = offPace(ref.spacing);
    const std::vector<double> programHeard = offPace(program.recorded),
                              refHeard = offPace(ref.recorded);

    std::vector<double> durations = callDurations(calls), toOnset, shown, refToOnset;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (const auto& heard = program.once[i]) {
            toOnset.push_back(millisecondsOf(heard->onset - calls[i].start));
            if (calls[i].ended)
                shown.push_back(millisecondsOf(
                    *calls[i].ended -
                    recording.timeOf(double(heard->tone.onset + heard->tone.length))));
        }
    for (std::size_t k = 0; k < referenceSlots.size(); ++k)
        if (const auto& heard = ref.once[k])
            if (const auto due = referenceRecorder.playedAlongsideAt(referenceOnsets[k]))
                refToOnset.push_back(millisecondsOf(heard->onset - *due));
    const double lead = toOnset.empty() ? 0 : spreadOf(toOnset).median;
    const auto firstOnset =
        std::ranges::find_if(program.once, [](const auto& t) { return t.has_value(); });
    std::vector<double> lateness = tickLateness(calls, started, Tick);

    std::vector<double> soundWaits, serverWaitsMs, uiWaits;
    for (const TracedCall& t : traced) {
        soundWaits.push_back(t.soundWait);
        serverWaitsMs.push_back(t.serverWait);
        uiWaits.push_back(t.uiWait);
    }

    const double block = referenceRecorder.blockSeconds();
    std::printf("sink %s; block: %.2f ms between the server's requests (%.0f samples at 48 kHz)%s; "
                "the monitor recorded %.2f ms after playing; dropouts of the server's own: %zu "
                "(program's sink), %zu (reference's)\n",
                qgetenv("MORVEND_SINK").constData(), block * 1000, block * 48000,
                qEnvironmentVariableIntValue("MORVEND_BLOCK") > 0
                    ? qPrintable(QStringLiteral(", forced to %1").arg(qgetenv("MORVEND_BLOCK")))
                    : "",
                recording.monitorLag * 1000, recording.dropouts.size(),
                referenceRecording.dropouts.size());
    row("", "program", "reference", "target");
    row("tones asked for", std::to_string(programSlots.size()),
        std::to_string(referenceSlots.size()), "");
    const auto right = [](const Judged& j) {
        return count(j.right(), j.once.size()) + (j.inOrder ? ", in order" : ", not in order");
    };
    row("heard once and right / in order", right(program), right(ref), "all");
    const auto faults = [](const Judged& j) {
        return std::to_string(j.split) + " / " + std::to_string(j.cut) + " / " +
               std::to_string(j.merged) + " / " + std::to_string(j.missing) + " / " +
               std::to_string(j.wrong);
    };
    row("split / cut / merged / lost / wrong", faults(program), faults(ref),
        "none the reference did not lose");
    row("tones in which the server dropped out", std::to_string(program.droppedOut),
        std::to_string(ref.droppedOut), "");
    row("least silence between two tones, ms", one(program.leastSilence, "%.1f"),
        one(ref.leastSilence, "%.1f"), "at least 50");
    row("tone length min / median / max, ms", figures(program.lengths), figures(ref.lengths),
        "80 +- 0.5");
    row("onset spacing off 150 ms, stddev, ms",
        programOff.empty() ? "-" : one(spreadOf(programOff).deviation),
        refOff.empty() ? "-" : one(spreadOf(refOff).deviation), "");
    const double refWorst = largest(refOff);
    row("  largest deviation from 150 ms", one(largest(programOff)), one(refWorst),
        "at most " + one(refWorst + 1) + " (reference + 1)");
    row("  spacings off by more than 1 ms", count(countAbove(programOff, 1), programOff.size()),
        count(countAbove(refOff, 1), refOff.size()), "");
    row("  spacings off by more than 2 ms", count(countAbove(programOff, 2), programOff.size()),
        count(countAbove(refOff, 2), refOff.size()), "none");
    row("  the same in the recording's samples: largest", one(largest(programHeard)),
        one(largest(refHeard)), "");
    row("    off by more than 1 ms", count(countAbove(programHeard, 1), programHeard.size()),
        count(countAbove(refHeard, 1), refHeard.size()), "");
    row("    off by more than 2 ms", count(countAbove(programHeard, 2), programHeard.size()),
        count(countAbove(refHeard, 2), refHeard.size()), "");
    row("tick (reference: its timing) to onset, ms", figures(toOnset), figures(refToOnset),
        "the lead, " + one(lead, "%.1f"));
    row("last sample played to told heard, ms", figures(shown), "-", "0 to 15");
    row("call holds the UI thread, ms", figures(durations), "-",
        "at most 5");
    row("click to first onset, ms",
        firstOnset == program.once.end()
            ? "-"
            : one(millisecondsOf((*firstOnset)->onset - clicked), "%.1f"),
        "-", "at most " + one(150 + lead + 5, "%.1f") + " (150 + lead + 5)");
    row("CPU of the tone thread while idle", one(100 * idleCpu, "%.3f %%"), "-", "0.0 %");
    row("the tone thread runs", toneThread, "-", "");

    // Where the program's tones lost their time: its ticks, its placing, its stream, the server.
    for (std::size_t i = 0; i < program.once.size(); ++i) {
        const double spacing = i > 0 ? program.spacing[i - 1] : std::nan("");
        if (!program.fault[i] && (std::isnan(spacing) || std::abs(spacing - TickMs) <= 1))
            continue;
        const auto when = program.first[i] ? program.first[i]->onset : calls[i].start;
        double referenceNear = 0;
        for (std::size_t k = 1; k < ref.once.size(); ++k)
            if (ref.once[k] && !std::isnan(ref.spacing[k - 1]) &&
                std::chrono::abs(ref.once[k]->onset - when) < 1s)
                referenceNear = std::max(referenceNear, std::abs(ref.spacing[k - 1] - TickMs));
        tellCause(i + 1,
                  program.fault[i] ? std::string(program.fault[i])
                                   : one(spacing) + " ms after the one before",
                  traced[i], lateness[i], recording, when, referenceNear);
    }
    for (double& value : lateness)
        value = std::abs(value);
    row("tick start against click + n x 150, ms", figures(lateness), "-", "");
    row(("  ticks later than the room of " + one(RoomMs, "%.1f") + " ms").c_str(),
        count(countAbove(lateness, RoomMs), lateness.size()), "-", "");
    row("UI thread's wait to run before a tick, ms", figures(uiWaits, "%.1f"), "-", "");
    row("tone thread's wait to run, per tick, ms", figures(soundWaits, "%.1f"), "-", "");
    row("server's longest wait to run, per tick, ms", figures(serverWaitsMs, "%.1f"), "-", "");

    // Every call, for a closer look: MORVEND_BENCH_TONES names the file.
    if (const QByteArray path = qgetenv("MORVEND_BENCH_TONES"); !path.isEmpty())
        if (std::FILE* out = std::fopen(path.constData(), "w")) {
            std::fprintf(out, "tone,late,held,heard,onset,length,spacing,recorded,shown,ui,sound,"
                              "server,thread\n");
            for (std::size_t i = 0; i < traced.size(); ++i) {
                const TracedCall& t = traced[i];
                const auto& heard = program.once[i];
                const auto& first = program.first[i];
                std::fprintf(
                    out, "%zu,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f,%.1f,%.1f,%s\n", i + 1,
                    millisecondsOf(calls[i].start - (started + Tick * long(i + 1))),
                    millisecondsOf(calls[i].end - calls[i].start),
                    heard ? millisecondsOf(heard->onset - clicked) : std::nan(""),
                    first ? millisecondsOf(first->onset - calls[i].start) : std::nan(""),
                    first ? 1000.0 * double(first->tone.length) / Recording::Rate : std::nan(""),
                    i > 0 ? program.spacing[i - 1] : std::nan(""),
                    i > 0 ? program.recorded[i - 1] : std::nan(""),
                    heard && calls[i].ended
                        ? millisecondsOf(*calls[i].ended -
                                         recording.timeOf(double(heard->tone.onset +
                                                                 heard->tone.length)))
                        : std::nan(""),
                    t.uiWait, t.soundWait, t.serverWait, qPrintable(t.serverThread));
            }
            std::fclose(out);
            // And how the recording was dated, marker by marker.
            if (std::FILE* lags = std::fopen((path + ".lags").constData(), "w")) {
                for (const auto& [at, lag] : recording.lags)
                    std::fprintf(lags, "%zu,%.3f\n", at, lag * 1000);
                std::fclose(lags);
            }
        }

    // One line for the table of a whole matrix of runs: program (reference).
    std::printf("| %zu (%zu) | %zu / %zu / %zu (%zu / %zu / %zu) | %.2f (%.2f) | %zu (%zu) | %zu "
                "(%zu) | %.1f | %.1f (%.1f) | %.1f | %.1f | %.1f | %zu (%zu) |\n",
                program.right(), ref.right(), program.split + program.cut, program.merged,
                program.missing + program.wrong, ref.split + ref.cut, ref.merged,
                ref.missing + ref.wrong, largest(programOff), refWorst, countAbove(programOff, 1),
                countAbove(refOff, 1), countAbove(programOff, 2), countAbove(refOff, 2),
                largest(shown), program.leastSilence, ref.leastSilence, largest(lateness),
                largest(soundWaits), largest(serverWaitsMs), recording.dropouts.size(),
                referenceRecording.dropouts.size());
    return program.faults() == 0 ? 0 : 1;
}
