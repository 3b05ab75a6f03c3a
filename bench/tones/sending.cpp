// SPDX-License-Identifier: GPL-3.0-or-later
// The tones as a listener hears them and the digits as a viewer sees them, recorded from the
// sinks of a private sound server (scripts/with-pulse.sh or scripts/with-pipewire.sh), each
// figure printed against its target:
//   bench_tones [BITS]: a sending run of the first BITS bits (60 unless told; 1679 is the whole
//     message) and, at the same time, the same tones laid out beforehand on the 150 ms grid in
//     one continuous stream into the reference sink, whose timing is the server's alone
//     (--reference). For every tone heard off the beat or not whole, where the time went, as far
//     as it shows outside the program: the UI thread's tick, the tone thread or the server held
//     up, the server's own dropout, or the reference off at the same moment. Beside the run,
//     threads that only sleep tell how late the machine itself wakes a thread.
//   bench_tones --first RUNS: the program started RUNS times (20 unless told), a player and a
//     window each time, SENDEN clicked 0.3 to 5 s after the window appears, four ticks, STOP:
//     whether each heard its first bit whole, and how soon after the click.
//   bench_tones --change other|far|unplug [BITS]: a sending run (60 bits unless told) whose
//     speaker changes halfway (--changes): moved to another sink, to a speaker of 200 ms, or
//     unplugged (on PipeWire a speaker, --speaker MS). How soon the new speaker plays, the bits
//     lost, and whether the digits follow.
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"
#include "support/speakers.h"
#include "support/waiting.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "tones/toneschedule.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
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
constexpr double ShownFromMs = 0, ShownToMs = 15; // a digit after its tone's end as heard
constexpr double HoldMs = 5;                      // a tick may hold the UI thread
constexpr std::chrono::milliseconds FirstFrom = 300ms, FirstTo = 5s; // SENDEN after the window
constexpr int FirstTicks = 4;
constexpr auto ChangeSettles = 1s; // after a change of speaker, for the digits to follow it

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return waitFor(done, int(timeout.count()));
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

QString uiTask()
{
    return QStringLiteral("/proc/self/task/%1").arg(getpid());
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

// One call of play(), and how long each side waited to run since the call before.
struct TracedCall {
    double uiWait = 0;    // ms the UI thread waited to run before the call began
    double soundWait = 0; // ms the tone thread waited to run
    QString serverThread; // the server's thread that waited longest
    double serverWait = 0;
};

// Passes every tone on to the log, and notes beside each call how long the UI thread, the tone
// thread and the server's threads waited to run.
class TracedPlayer final : public TonePlayer
{
public:
    explicit TracedPlayer(PulseTonePlayer& player)
        : log(player), ui(uiTask())
    {
        connect(&log, &TonePlayer::ended, this, &TonePlayer::ended);
    }

    Ticket play(std::string_view name) override
    {
        const auto begun = Clock::now();
        if (sound.isEmpty()) {
            sound = taskOf("morvend tones");
            noteWaits();
        }
        TracedCall traced;
        traced.uiWait = waitedMs(ui) - uiWaited;
        const auto calling = Clock::now();
        const Ticket ticket = log.play(name);
        const auto called = Clock::now();
        const double soundBefore = soundWaited;
        const auto serverBefore = serverWaited;
        noteWaits();
        traced.soundWait = soundWaited - soundBefore;
        std::tie(traced.serverThread, traced.serverWait) = longestWait(serverBefore, serverWaited);
        traces.push_back(std::move(traced));
        tracingMs += millisecondsOf(calling - begun) + millisecondsOf(Clock::now() - called);
        return ticket;
    }

    Ticket stop() override { return log.stop(); }

    const std::vector<ToneCall>& calls() const { return log.calls; }
    std::vector<TracedCall> traces;
    double tracingMs = 0; // the UI thread's time spent on the tracing itself, so far

private:
    void noteWaits()
    {
        uiWaited = waitedMs(ui);
        soundWaited = waitedMs(sound);
        serverWaited = serverWaits();
    }

    ToneCallLog log;
    QString ui, sound;
    double uiWaited = 0, soundWaited = 0;
    std::map<QString, double> serverWaited;
};

// How long each tick of a timer holds the UI thread: from its timer event to the end of the
// window's handler, which is connected before this, less the time the tracing of its calls took;
// and how much of it the thread waited to run.
class TickWatch final : public QObject
{
public:
    TickWatch(QTimer* timer, const double& tracingMs) : tracingMs(tracingMs)
    {
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] {
            held.push_back(millisecondsOf(Clock::now() - since) - (this->tracingMs - tracedBefore));
            waited.push_back(waitedMs(ui) - waitedBefore);
        });
    }

    std::vector<double> held, waited; // ms

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            waitedBefore = waitedMs(ui);
            tracedBefore = tracingMs;
            since = Clock::now();
        }
        return false;
    }

private:
    const double& tracingMs;
    QString ui = uiTask();
    Clock::time_point since;
    double waitedBefore = 0, tracedBefore = 0;
};

// When each digit of the sending run appeared in the echo field: the n-th is shown when the
// field holds n digits after its leading space; a run begun again starts over. Beside each, how
// long the UI thread and the tone thread waited to run since the digit before.
struct EchoWatch {
    std::vector<Clock::time_point> shown;
    std::vector<double> uiWaited, soundWaited; // ms

    explicit EchoWatch(QLineEdit* field)
    {
        QObject::connect(field, &QLineEdit::textChanged, field, [this](const QString& text) {
            const auto digits = std::size_t(std::max<qsizetype>(text.size() - 1, 0));
            if (digits < shown.size())
                shown.clear(), uiWaited.clear(), soundWaited.clear();
            if (digits == shown.size() + 1) {
                shown.push_back(Clock::now());
                if (sound.isEmpty())
                    sound = taskOf("morvend tones");
                const double ui = waitedMs(uiTask()), tones = waitedMs(sound);
                uiWaited.push_back(ui - uiBefore);
                soundWaited.push_back(tones - soundBefore);
                uiBefore = ui, soundBefore = tones;
            }
        });
    }

private:
    QString sound;
    double uiBefore = 0, soundBefore = 0;
};

// Milliseconds from the end of each tone heard once to the moment the time point tells of it:
// its digit's appearance, or its being told heard.
std::vector<double>
afterHeardEnd(const std::vector<std::optional<PlacedTone>>& heard, const Recording& recording,
              const std::function<std::optional<Clock::time_point>(std::size_t)>& when,
              std::size_t from = 0)
{
    std::vector<double> after;
    for (std::size_t i = from; i < heard.size(); ++i)
        if (const auto at = when(i); heard[i] && at)
            after.push_back(millisecondsOf(
                *at - recording.timeOf(double(heard[i]->tone.onset + heard[i]->tone.length))));
    return after;
}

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
    std::size_t strays = 0; // tones heard in the run's time but in no slot
    double leastSilence = 1e9;
    bool inOrder = false; // the tones heard are the bits asked for, one each, in order

    std::size_t faults() const { return split + cut + missing + wrong; }
    std::size_t right() const { return once.size() - faults() - droppedOut; }
};

Judged judge(const char* run, const std::vector<Slot>& asked, const Recording& recording)
{
    const std::vector<PlacedTone> tones = placedTones(recording);
    // Slots overlap where a tone was told heard off its beat: each tone heard belongs to the
    // slot it lies nearest the onset of, and to no other.
    std::vector<std::optional<std::size_t>> slotOf(tones.size());
    for (std::size_t t = 0; t < tones.size(); ++t)
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const auto off = [&](std::size_t j) {
                return std::chrono::abs(tones[t].onset - (asked[j].from + SlotBefore));
            };
            if (tones[t].onset >= asked[i].from && tones[t].onset < asked[i].to &&
                (!slotOf[t] || off(i) < off(*slotOf[t])))
                slotOf[t] = i;
        }
    Judged judged;
    std::string heardBits, askedBits;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const Slot& slot = asked[i];
        askedBits += slot.bit;
        std::vector<PlacedTone> in;
        for (std::size_t t = 0; t < tones.size(); ++t)
            if (slotOf[t] == i)
                in.push_back(tones[t]);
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
    const auto first = asked.empty() ? Clock::time_point{} : asked.front().from;
    const auto last = asked.empty() ? Clock::time_point{} : asked.back().to;
    for (std::size_t t = 0; t < tones.size(); ++t)
        if (tones[t].onset >= first && tones[t].onset < last && !slotOf[t]) {
            ++judged.strays;
            std::fprintf(stderr, "%s: a tone heard %.1f s into the run in no tick's time: %c, "
                                 "%.1f ms long\n",
                         run, millisecondsOf(tones[t].onset - first) / 1000, bitOf(tones[t].tone),
                         1000.0 * double(tones[t].tone.length) / Recording::Rate);
        }
    // Silence between any two tones heard in the run, whichever slot they fell in.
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

// The policy and priority of this process's thread of that name.
std::optional<std::pair<int, sched_param>> policyOf(const QByteArray& name)
{
    const pid_t thread = pid_t(taskOf(name).section(QLatin1Char('/'), -1).toInt());
    sched_param priority{};
    const int policy = thread > 0 ? sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK : -1;
    if (policy < 0 || sched_getparam(thread, &priority) != 0)
        return std::nullopt;
    return std::pair{policy, priority};
}

// How the thread of that name is scheduled: real-time at a priority, or as any other.
std::string schedulingOf(const QByteArray& name)
{
    const auto scheduled = policyOf(name);
    if (!scheduled)
        return "unknown";
    const auto [policy, priority] = *scheduled;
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

// Threads that only sleep, one on each core the run may use, scheduled as the tone thread is:
// how late the machine wakes them is lateness that no program on it could help.
class WakeWitness
{
public:
    static constexpr auto Period = 5ms;
    static constexpr double NotedMs = 1; // later than this, a wake is kept

    explicit WakeWitness(const QByteArray& scheduledAs)
    {
        if (const auto scheduled = policyOf(scheduledAs))
            std::tie(policy, priority) = *scheduled;
        cpu_set_t cores;
        CPU_ZERO(&cores);
        if (sched_getaffinity(0, sizeof cores, &cores) == 0)
            for (int core = 0; core < CPU_SETSIZE; ++core)
                if (CPU_ISSET(core, &cores))
                    threads.emplace_back([this, core](std::stop_token stop) { watch(stop, core); });
    }

    // The latest wake due between the two moments, in ms late.
    double latestBetween(Clock::time_point from, Clock::time_point to) const
    {
        const std::lock_guard lock(mutex);
        double latest = 0;
        for (const auto& [due, late] : lateWakes)
            if (due >= from && due <= to)
                latest = std::max(latest, late);
        return latest;
    }
    // The latest of all, and how many came later than `than` ms, of how many.
    std::string figures(double than) const
    {
        const std::lock_guard lock(mutex);
        double latest = 0;
        std::size_t over = 0;
        for (const auto& wake : lateWakes)
            latest = std::max(latest, wake.second), over += wake.second > than ? 1 : 0;
        return one(latest, "%.1f") + " / " + count(over, wakes);
    }

private:
    void watch(std::stop_token stop, int core)
    {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(core, &only);
        pthread_setaffinity_np(pthread_self(), sizeof only, &only);
        if (policy == SCHED_RR || policy == SCHED_FIFO)
            pthread_setschedparam(pthread_self(), policy, &priority);
        auto due = Clock::now();
        while (!stop.stop_requested()) {
            due += Period;
            std::this_thread::sleep_until(due);
            const auto woken = Clock::now();
            const double late = millisecondsOf(woken - due);
            const std::lock_guard lock(mutex);
            ++wakes;
            if (late > NotedMs)
                lateWakes.emplace_back(due, late);
            if (late > millisecondsOf(Period))
                due = woken; // the beat begins anew after a long stall
        }
    }

    int policy = SCHED_OTHER;
    sched_param priority{};
    mutable std::mutex mutex;
    std::vector<std::pair<Clock::time_point, double>> lateWakes; // when due, ms late
    std::size_t wakes = 0;
    std::vector<std::jthread> threads;
};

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

// Each call's tone is looked for where the player told it heard, less its length: a pace around
// it. A call never told heard is looked for from its tick on, where it is not. Calls that STOP
// took back are left out: they come last.
std::vector<Slot> slotsOf(const std::vector<ToneCall>& calls, std::size_t from = 0)
{
    std::vector<Slot> asked;
    for (std::size_t i = from; i < calls.size() && !calls[i].stopped; ++i) {
        const auto onset = calls[i].told.value_or(calls[i].start) - ToneLength;
        asked.push_back({calls[i].name == "hoch" ? '1' : '0', onset - SlotBefore,
                         onset + Tick - SlotBefore});
    }
    return asked;
}

// The program as it starts: a player, and its window shown; the recorders ready before.
struct Program {
    PulseTonePlayer player;
    TracedPlayer traced{player};
    TForm1 form{traced};
    TickWatch ticks{form.Timer1, traced.tracingMs};
    EchoWatch echo{form.Edit1};

    bool shown()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }

    std::optional<Clock::time_point> digitShown(std::size_t i) const
    {
        return i < echo.shown.size() ? std::optional(echo.shown[i]) : std::nullopt;
    }

    // Until every tone played so far has been told heard, and the recording reaches past it.
    bool heardToTheEnd(const MonitorRecorder& recorder, std::chrono::milliseconds timeout = 5s)
    {
        const std::vector<ToneCall>& calls = traced.calls();
        if (!runUntil(
                [&] {
                    return std::ranges::none_of(
                        calls, [](const ToneCall& c) { return c.played() && !c.ended; });
                },
                timeout))
            return false;
        auto until = Clock::now();
        for (const ToneCall& call : calls)
            until = std::max(until, call.ended.value_or(call.end));
        return runUntil([&] { return recorder.heardUntil() > until + Tail; }, timeout);
    }
};

std::string shownFigures(const std::vector<double>& shown)
{
    if (shown.empty())
        return "-";
    const Spread spread = spreadOf(shown);
    return one(spread.median, "%.1f") + " / " + one(spread.min, "%.1f") + " to " +
           one(spread.max, "%.1f");
}

std::size_t outside(const std::vector<double>& values, double from, double to)
{
    return std::size_t(
        std::ranges::count_if(values, [&](double v) { return v < from || v > to; }));
}

std::string medianMax(const std::vector<double>& values)
{
    if (values.empty())
        return "-";
    const Spread spread = spreadOf(values);
    return one(spread.median) + " / " + one(spread.max);
}

bool recordersReady(const std::vector<const MonitorRecorder*>& recorders)
{
    return runUntil(
        [&] {
            return std::ranges::all_of(recorders, [](auto* r) { return r->recording(); });
        },
        10s);
}

int sendingRun(int bits)
{
    const std::string referenceSink = qgetenv("MORVEND_REFERENCE_SINK").toStdString();
    if (referenceSink.empty()) {
        std::fprintf(stderr, "bench_tones: a sending run needs a reference sink: run me through "
                             "scripts/with-pulse.sh or with-pipewire.sh --reference\n");
        return 2;
    }
    MonitorRecorder recorder, referenceRecorder(referenceSink);
    Program program;
    if (!recordersReady({&recorder, &referenceRecorder}) ||
        !runUntil([&] { return program.player.ready(); }, 10s)) {
        std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
        return 1;
    }
    TForm1& form = program.form;
    if (!program.shown())
        return 1;
    std::vector<std::int64_t> referenceOnsets;
    std::vector<std::int16_t> reference = referenceTones(std::size_t(bits), referenceOnsets);
    const auto referenceTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(double(reference.size()) / ToneRate));

    const std::string toneThread = schedulingOf("morvend tones");
    const WakeWitness machine("morvend tones");

    // The program's run, and the reference beside it.
    const auto clicked = Clock::now();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const auto started = Clock::now();
    referenceRecorder.playAlongside(std::move(reference));
    const auto referenceEnd = Clock::now() + referenceTime;
    const std::vector<ToneCall>& calls = program.traced.calls();
    const auto runTime = std::chrono::milliseconds(Tick) * bits + 5s;
    if (!runUntil([&] { return calls.size() >= std::size_t(bits); }, runTime))
        return 1;
    // The run's last tones are on their way: heard to the end, and their digits shown.
    form.Timer1->stop();
    if (!program.heardToTheEnd(recorder))
        std::fprintf(stderr, "bench_tones: tones not told heard within 5 s\n");
    const std::vector<TracedCall> traced = program.traced.traces;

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
    const std::vector<Slot> programSlots = slotsOf(calls);
    std::vector<Slot> referenceSlots;
    for (std::size_t k = 0; k < std::size_t(bits); ++k)
        if (const auto due = referenceRecorder.playedAlongsideAt(referenceOnsets[k]))
            referenceSlots.push_back({MessageBits[k], *due - SlotBefore, *due + Tick - SlotBefore});
    const Judged heard = judge("program", programSlots, recording);
    const Judged ref = judge("reference", referenceSlots, referenceRecording);
    const std::vector<double> programOff = offPace(heard.spacing), refOff = offPace(ref.spacing);
    const std::vector<double> programHeard = offPace(heard.recorded),
                              refHeard = offPace(ref.recorded);

    std::vector<double> durations = callDurations(calls), toOnset, refToOnset;
    for (std::size_t i = 0; i < heard.once.size(); ++i)
        if (const auto& tone = heard.once[i])
            toOnset.push_back(millisecondsOf(tone->onset - calls[i].start));
    const std::vector<double> told = afterHeardEnd(heard.once, recording, [&](std::size_t i) {
        return calls[i].told;
    });
    const std::vector<double> shown = afterHeardEnd(
        heard.once, recording, [&](std::size_t i) { return program.digitShown(i); });
    for (std::size_t k = 0; k < referenceSlots.size(); ++k)
        if (const auto& tone = ref.once[k])
            if (const auto due = referenceRecorder.playedAlongsideAt(referenceOnsets[k]))
                refToOnset.push_back(millisecondsOf(tone->onset - *due));
    const double lead = toOnset.empty() ? 0 : spreadOf(toOnset).median;
    const auto firstOnset =
        std::ranges::find_if(heard.once, [](const auto& t) { return t.has_value(); });
    const double clickToFirst = firstOnset == heard.once.end()
                                    ? std::nan("")
                                    : millisecondsOf((*firstOnset)->onset - clicked);
    std::vector<double> lateness = tickLateness(calls, started, Tick);

    std::vector<double> soundWaits, serverWaitsMs, uiWaits;
    for (const TracedCall& t : traced) {
        soundWaits.push_back(t.soundWait);
        serverWaitsMs.push_back(t.serverWait);
        uiWaits.push_back(t.uiWait);
    }

    const double block = referenceRecorder.blockSeconds();
    std::printf("sink %s, speaker %d ms; block: %.2f ms between the server's requests (%.0f "
                "samples at 48 kHz)%s; the monitor recorded %.2f ms after playing; dropouts of "
                "the server's own: %zu (program's sink), %zu (reference's)\n",
                qgetenv("MORVEND_SINK").constData(), speakers::latencyMs(), block * 1000,
                block * 48000,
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
    row("heard once and right / in order", right(heard), right(ref), "all, in order");
    const auto faults = [](const Judged& j) {
        return std::to_string(j.split) + " / " + std::to_string(j.cut) + " / " +
               std::to_string(j.merged) + " / " + std::to_string(j.missing) + " / " +
               std::to_string(j.wrong);
    };
    row("split / cut / merged / lost / wrong", faults(heard), faults(ref),
        "none the reference did not lose");
    row("tones heard in no tick's time", std::to_string(heard.strays),
        std::to_string(ref.strays), "none");
    row("tones in which the server dropped out", std::to_string(heard.droppedOut),
        std::to_string(ref.droppedOut), "");
    row("least silence between two tones, ms", one(heard.leastSilence, "%.1f"),
        one(ref.leastSilence, "%.1f"), "at least 50");
    row("tone length min / median / max, ms", figures(heard.lengths), figures(ref.lengths),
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
        "the lead, " + one(lead, "%.1f") + "; less the speaker's latency " +
            one(lead - speakers::latencyMs(), "%.1f"));
    row("digit shown after its tone's end, median / range",
        shownFigures(shown), "-", "0 to 15");
    row("  digits shown outside 0 to 15 ms", count(outside(shown, ShownFromMs, ShownToMs),
        shown.size()), "-", "none");
    row("told heard after the tone's end, median / range", shownFigures(told), "-", "");
    row("call holds the UI thread, median / max, ms", medianMax(durations), "-", "at most 5");
    row("tick holds the UI thread, median / max, ms", medianMax(program.ticks.held), "-",
        "at most 5");
    row("  ticks that held it longer than 5 ms",
        count(countAbove(program.ticks.held, HoldMs), program.ticks.held.size()), "-", "none");
    row("click to first onset, ms", one(clickToFirst, "%.1f"), "-",
        "at most " + one(150 + lead + 5, "%.1f") + " (150 + lead + 5)");
    row("CPU of the tone thread while idle", one(100 * idleCpu, "%.3f %%"), "-", "0.0 %");
    row("the tone thread runs", toneThread, "-", "");

    // Where the program's tones lost their time: its ticks, its placing, its stream, the server.
    for (std::size_t i = 0; i < heard.once.size(); ++i) {
        const double spacing = i > 0 ? heard.spacing[i - 1] : std::nan("");
        if (!heard.fault[i] && (std::isnan(spacing) || std::abs(spacing - TickMs) <= 1))
            continue;
        const auto when = heard.first[i] ? heard.first[i]->onset : calls[i].start;
        double referenceNear = 0;
        for (std::size_t k = 1; k < ref.once.size(); ++k)
            if (ref.once[k] && !std::isnan(ref.spacing[k - 1]) &&
                std::chrono::abs(ref.once[k]->onset - when) < 1s)
                referenceNear = std::max(referenceNear, std::abs(ref.spacing[k - 1] - TickMs));
        tellCause(i + 1,
                  heard.fault[i] ? std::string(heard.fault[i])
                                 : one(spacing) + " ms after the one before",
                  traced[i], lateness[i], recording, when, referenceNear);
    }
    // Digits shown late or early, and ticks that held the UI thread long: the threads kept from
    // running meanwhile, or the program.
    const auto heardEnd = [&](std::size_t i) {
        return recording.timeOf(double(heard.once[i]->tone.onset + heard.once[i]->tone.length));
    };
    for (std::size_t i = 0; i < heard.once.size(); ++i) {
        const auto at = program.digitShown(i);
        if (!heard.once[i] || !at)
            continue;
        const double after = millisecondsOf(*at - heardEnd(i));
        if (after >= ShownFromMs && after <= ShownToMs)
            continue;
        const double ui = program.echo.uiWaited[i], sound = program.echo.soundWaited[i];
        const double told = calls[i].told ? millisecondsOf(*calls[i].told - heardEnd(i)) : -1;
        // Late by the player's word, or by the UI thread's hearing of it, whichever took longer:
        // its thread kept from running for as long as the digit came late, and a millisecond.
        const double late = std::max(after - ShownToMs, 1.0);
        const bool byPlayer = told >= after - told;
        const double woken = machine.latestBetween(heardEnd(i), *at);
        const char* cause = after <= ShownToMs           ? "program"
                            : byPlayer && sound >= late ? "tone thread: held up"
                            : !byPlayer && ui >= late   ? "UI thread: held up"
                            : woken >= late             ? "machine: woke a thread late"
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
    for (double& value : lateness)
        value = std::abs(value);
    row("tick start against click + n x 150, ms", figures(lateness), "-", "");
    row(("  ticks later than the room of " + one(RoomMs, "%.1f") + " ms").c_str(),
        count(countAbove(lateness, RoomMs), lateness.size()), "-", "");
    row("UI thread's wait to run before a tick, ms", figures(uiWaits, "%.1f"), "-", "");
    row("tone thread's wait to run, per tick, ms", figures(soundWaits, "%.1f"), "-", "");
    row("server's longest wait to run, per tick, ms", figures(serverWaitsMs, "%.1f"), "-", "");
    row("a sleeping thread woken late, latest ms / over 5", machine.figures(5), "-", "");

    // Every call, for a closer look: MORVEND_BENCH_TONES names the file.
    if (const QByteArray path = qgetenv("MORVEND_BENCH_TONES"); !path.isEmpty())
        if (std::FILE* out = std::fopen(path.constData(), "w")) {
            std::fprintf(out, "tone,late,held,heard,onset,length,spacing,recorded,told,received,"
                              "shown,ui,sound,server,thread\n");
            for (std::size_t i = 0; i < traced.size() && i < heard.once.size(); ++i) {
                const TracedCall& t = traced[i];
                const auto& once = heard.once[i];
                const auto& first = heard.first[i];
                const auto sinceEnd = [&](std::optional<Clock::time_point> at) {
                    return once && at ? millisecondsOf(*at - recording.timeOf(double(
                                                                 once->tone.onset +
                                                                 once->tone.length)))
                                      : std::nan("");
                };
                std::fprintf(
                    out,
                    "%zu,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f,%.1f,%.1f,%s\n",
                    i + 1, millisecondsOf(calls[i].start - (started + Tick * long(i + 1))),
                    millisecondsOf(calls[i].end - calls[i].start),
                    once ? millisecondsOf(once->onset - clicked) : std::nan(""),
                    first ? millisecondsOf(first->onset - calls[i].start) : std::nan(""),
                    first ? 1000.0 * double(first->tone.length) / Recording::Rate : std::nan(""),
                    i > 0 ? heard.spacing[i - 1] : std::nan(""),
                    i > 0 ? heard.recorded[i - 1] : std::nan(""), sinceEnd(calls[i].told),
                    sinceEnd(calls[i].ended),
                    sinceEnd(program.digitShown(i)), t.uiWait, t.soundWait, t.serverWait,
                    qPrintable(t.serverThread));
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
    const Spread shownSpread = spreadOf(shown), held = spreadOf(program.ticks.held);
    std::printf("| %zu (%zu) | %zu / %zu / %zu (%zu / %zu / %zu) | %.2f (%.2f) | %zu (%zu) | %zu "
                "(%zu) | %.1f / %.1f (%zu outside) | %.2f / %.2f | %.0f / %.1f | %zu (%zu) | %s "
                "|\n",
                heard.right(), ref.right(), heard.split + heard.cut, heard.merged,
                heard.missing + heard.wrong + heard.strays, ref.split + ref.cut, ref.merged,
                ref.missing + ref.wrong + ref.strays, largest(programOff), refWorst,
                countAbove(programOff, 1), countAbove(refOff, 1), countAbove(programOff, 2),
                countAbove(refOff, 2), shownSpread.median,
                std::abs(shownSpread.max) > std::abs(shownSpread.min) ? shownSpread.max
                                                                      : shownSpread.min,
                outside(shown, ShownFromMs, ShownToMs), held.median, held.max, lead,
                clickToFirst, recording.dropouts.size(), referenceRecording.dropouts.size(),
                machine.figures(5).c_str());
    return heard.faults() == 0 && heard.inOrder ? 0 : 1;
}

// What became of a slot's tone, in a few words.
std::string verdict(const Judged& judged, std::size_t i)
{
    if (i >= judged.once.size())
        return "not asked for";
    if (judged.once[i])
        return "whole";
    return judged.fault[i] ? judged.fault[i] : "the server dropped out";
}

int firstBits(int runs)
{
    MonitorRecorder recorder;
    if (!recordersReady({&recorder})) {
        std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
        return 1;
    }
    std::printf(
        "sink %s, speaker %d ms%s: the program started %d times, SENDEN clicked %lld to "
        "%lld ms after its window appeared, %d ticks, STOP\n",
        qgetenv("MORVEND_SINK").constData(), speakers::latencyMs(),
        qEnvironmentVariableIntValue("MORVEND_BLOCK") > 0
            ? qPrintable(QStringLiteral(", block forced to %1").arg(qgetenv("MORVEND_BLOCK")))
            : "",
        runs, qlonglong(FirstFrom.count()), qlonglong(FirstTo.count()), FirstTicks);
    std::printf("%-4s %-10s %-24s %-22s %-22s %-12s %s\n", "run", "click, ms", "first tone",
                "click to onset, ms", "tick to onset, ms", "later ones", "dropouts");
    int wholeFirst = 0;
    std::vector<double> clickToOnset, firstLead, laterLead;
    for (int r = 0; r < runs; ++r) {
        const auto after = FirstFrom + (FirstTo - FirstFrom) * r /
                                           std::max(runs - 1, 1);
        const std::size_t dropoutsBefore = recorder.recorded().dropouts.size();
        auto program = std::make_unique<Program>();
        if (!program->shown())
            return 1;
        runUntil([] { return false; }, after);
        const auto clicked = Clock::now();
        QTest::mouseClick(program->form.Button1, Qt::LeftButton);
        const std::vector<ToneCall>& calls = program->traced.calls();
        runUntil([&] { return calls.size() >= std::size_t(FirstTicks); }, 5s);
        QTest::mouseClick(program->form.Button3, Qt::LeftButton);
        program->heardToTheEnd(recorder);
        const Recording recording = recorder.recorded();
        const std::string name = "run " + std::to_string(r + 1);
        const Judged heard = judge(name.c_str(), slotsOf(calls), recording);
        // The first tone heard after the click, whatever it was.
        const std::vector<PlacedTone> tones = placedTones(recording);
        const auto firstHeard = std::ranges::find_if(
            tones, [&](const PlacedTone& tone) { return tone.onset > clicked; });
        std::string onset = "-";
        if (!heard.first.empty() && heard.first.front()) {
            clickToOnset.push_back(millisecondsOf(heard.first.front()->onset - clicked));
            onset = one(clickToOnset.back(), "%.1f");
        } else if (firstHeard != tones.end()) {
            onset = one(millisecondsOf(firstHeard->onset - clicked), "%.1f") + " (not the first's)";
        }
        std::vector<double> leads;
        for (std::size_t i = 0; i < heard.once.size(); ++i)
            if (heard.once[i])
                (i == 0 ? firstLead : laterLead)
                    .push_back(millisecondsOf(heard.once[i]->onset - calls[i].start)),
                    leads.push_back(millisecondsOf(heard.once[i]->onset - calls[i].start));
        const bool whole = !heard.once.empty() && heard.once.front().has_value();
        wholeFirst += whole;
        std::printf("%-4d %-10lld %-24s %-22s %-22s %-12s %zu\n", r + 1,
                    qlonglong(after.count()),
                    (calls.empty() ? std::string("no tick") : verdict(heard, 0)).c_str(),
                    onset.c_str(), leads.empty() ? "-" : figures(leads, "%.1f").c_str(),
                    count(heard.right() - (whole ? 1 : 0), heard.once.size() - 1).c_str(),
                    recording.dropouts.size() - dropoutsBefore);
    }
    row("", "program", "", "target");
    row("first tone heard whole", count(std::size_t(wholeFirst), std::size_t(runs)), "",
        "all");
    row("click to first onset, min / median / max, ms", figures(clickToOnset, "%.1f"), "", "");
    row("tick to onset, first tone, ms", figures(firstLead, "%.1f"), "", "");
    row("tick to onset, the later ones, ms", figures(laterLead, "%.1f"), "", "");
    const Spread click = spreadOf(clickToOnset);
    std::printf("| %d of %d | %.0f / %.0f / %.0f | %.0f (%.0f) |\n", wholeFirst, runs, click.min,
                click.median, click.max,
                firstLead.empty() ? std::nan("") : spreadOf(firstLead).median,
                laterLead.empty() ? std::nan("") : spreadOf(laterLead).median);
    return wholeFirst == runs ? 0 : 1;
}

// The length of the longest sequence that both hold in order.
std::size_t commonLength(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row.back();
}

int speakerChange(const std::string& change, int bits)
{
    const std::string other = qEnvironmentVariable("MORVEND_OTHER_SINK").toStdString();
    const std::string far = qEnvironmentVariable("MORVEND_FAR_SPEAKER").toStdString();
    if (other.empty() || far.empty()) {
        std::fprintf(stderr, "bench_tones: --change needs sinks to change to: with-pulse.sh or "
                             "with-pipewire.sh --changes\n");
        return 2;
    }
    const std::string from = speakers::played();
    // Every null sink a stream may end up in, each recorded with a witness of its own.
    auto heardFirst = std::make_unique<MonitorRecorder>(speakers::heardOn(from));
    MonitorRecorder heardOther(speakers::heardOn(other));
    Program program;
    if (!recordersReady({heardFirst.get(), &heardOther}) ||
        !runUntil([&] { return program.player.ready(); }, 10s) || !program.shown()) {
        std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
        return 1;
    }
    // The server puts a new stream where the program's last one was: here, where the change is
    // made from.
    if (speakers::playedInto() != std::vector{from} &&
        !inTheBackground([&] { return speakers::moveStreams(from) > 0; }))
        return 1;
    const std::vector<ToneCall>& calls = program.traced.calls();
    QTest::mouseClick(program.form.Button1, Qt::LeftButton);
    runUntil([&] { return calls.size() >= std::size_t(bits / 2); }, Tick * bits);

    // A null sink unplugged takes its witness along to where its streams go: its recording
    // ends here.
    const bool recordedGoes = change == "unplug" && speakers::heardOn(from) == from;
    const Recording recordedBefore = heardFirst->recorded();
    if (recordedGoes)
        heardFirst.reset();
    const auto changedAt = Clock::now();
    if (!inTheBackground([&] {
            return change == "unplug" ? speakers::unplug(from)
                                      : speakers::moveStreams(change == "far" ? far : other) > 0;
        })) {
        std::fprintf(stderr, "bench_tones: the server did not change the speaker\n");
        return 1;
    }
    std::vector<std::string> now;
    if (!runUntil([&] { return (now = speakers::playedInto()).size() == 1; }, 2s)) {
        std::fprintf(stderr, "bench_tones: the tones' stream is in no sink, or in several\n");
        return 1;
    }
    const std::string to = now.front();
    const std::size_t changedTick = calls.size();
    runUntil([&] { return calls.size() >= std::size_t(bits); }, Tick * bits);
    program.form.Timer1->stop();
    const bool toOther = speakers::heardOn(to) == speakers::heardOn(other);
    if (!toOther && !heardFirst) {
        std::fprintf(stderr, "bench_tones: the stream went to %s, which nothing records\n",
                     to.c_str());
        return 1;
    }
    const MonitorRecorder& heardAfter = toOther ? heardOther : *heardFirst;
    if (!program.heardToTheEnd(heardAfter))
        std::fprintf(stderr, "bench_tones: tones not told heard within 5 s\n");

    const auto begun = calls.front().start;
    std::vector<PlacedTone> before =
        placedTones(recordedGoes ? recordedBefore : heardFirst->recorded());
    std::erase_if(before, [&](const PlacedTone& tone) {
        return tone.onset < begun || tone.onset >= changedAt;
    });
    const Recording after = heardAfter.recorded();
    std::vector<PlacedTone> tones = placedTones(after);
    std::erase_if(tones, [&](const PlacedTone& tone) { return tone.onset < changedAt; });
    const std::string asked = bitsAskedFor(calls);
    // A piece of the tone cut at the change is too short to tell its bit: heard beside that bit
    // on the other speaker, or in its place.
    std::string heard = bitsHeard(before) + bitsHeard(tones);
    std::fprintf(stderr, "asked %s\nheard %s\n", asked.c_str(), heard.c_str());
    const auto pieces = std::size_t(std::erase(heard, '?'));
    const std::size_t common = commonLength(asked, heard);
    const std::size_t lost = asked.size() - common, extra = heard.size() - common;
    for (std::size_t i = 0; i < tones.size() && i < 4; ++i)
        std::fprintf(stderr, "after the change: a tone heard %.1f ms after it\n",
                     millisecondsOf(tones[i].onset - changedAt));

    // From a second after the change, each tone whole and its digit shown as the new speaker
    // played it.
    const auto settled = std::size_t(
        std::ranges::find_if(calls, [&](const ToneCall& call) {
            return call.start > changedAt + ChangeSettles;
        }) -
        calls.begin());
    const Judged settledHeard = judge("after the change", slotsOf(calls, settled), after);
    const std::vector<double> shown = afterHeardEnd(
        settledHeard.once, after, [&](std::size_t i) { return program.digitShown(settled + i); });
    const double firstAfter =
        tones.empty() ? std::nan("") : millisecondsOf(tones.front().onset - changedAt);
    // The far speaker's latency is 200 ms, or on PulseAudio what its tunnel keeps.
    const double latency = change == "far" ? 250 : speakers::latencyMs();

    std::printf("%s: from %s to %s at tick %zu of %d\n", change.c_str(), from.c_str(), to.c_str(),
                changedTick, bits);
    row("", "program", "", "target");
    row("change to the first tone heard after it, ms", one(firstAfter, "%.1f"), "",
        "at most " + one(500 + latency, "%.0f") + " (500 + latency)");
    row("bits asked / heard / lost / heard twice or wrong",
        std::to_string(asked.size()) + " / " + std::to_string(heard.size()) + " / " +
            std::to_string(lost) + " / " + std::to_string(extra),
        "", "the one at the change lost or twice, none wrong");
    row("  pieces of a tone, no bit to tell", std::to_string(pieces), "", "that one's, if any");
    row("after a second: heard once and right", count(settledHeard.right(),
        settledHeard.once.size()), "", "all");
    row("  digit shown after its tone's end, median / range", shownFigures(shown), "",
        "0 to 15");
    row("  digits shown outside 0 to 15 ms",
        count(outside(shown, ShownFromMs, ShownToMs), shown.size()), "", "none");
    const Spread spread = spreadOf(shown);
    std::printf("| %s | %.0f | %zu / %zu / %zu / %zu (%zu a piece) | %zu of %zu | %.1f / %.1f "
                "(%zu outside) |\n",
                to.c_str(), firstAfter, asked.size(), heard.size(), lost, extra, pieces,
                settledHeard.right(), settledHeard.once.size(), spread.median,
                std::abs(spread.max) > std::abs(spread.min) ? spread.max : spread.min,
                outside(shown, ShownFromMs, ShownToMs));
    const bool held = !std::isnan(firstAfter) && firstAfter <= 500 + latency && lost <= 1 &&
                      extra <= 1 - lost && extra + pieces <= 1 &&
                      settledHeard.right() == settledHeard.once.size() &&
                      outside(shown, ShownFromMs, ShownToMs) == 0;
    return held ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s [BITS] | --first [RUNS] | --change other|far|unplug [BITS]\n",
                     argv[0]);
        return 2;
    };
    if (!SoundServer().isPrivate()) {
        std::fprintf(stderr, "%s: run me through scripts/with-pulse.sh or with-pipewire.sh\n",
                     argv[0]);
        return 2;
    }
    const auto number = [&](qsizetype at, int otherwise, int least, int most) {
        bool ok = at >= arguments.size();
        const int n = ok ? otherwise : arguments[at].toInt(&ok);
        return ok && n >= least && n <= most ? n : -1;
    };
    const QString mode = arguments.value(0);
    if (mode == QStringLiteral("--first")) {
        const int runs = number(1, 20, 1, 100);
        return runs < 0 ? usage() : firstBits(runs);
    }
    if (mode == QStringLiteral("--change")) {
        const QString change = arguments.value(1);
        const int bits = number(2, 60, 10, MessageLength);
        if (bits < 0 || !QStringList{"other", "far", "unplug"}.contains(change))
            return usage();
        return speakerChange(change.toStdString(), bits);
    }
    const int bits = number(0, 60, 2, MessageLength);
    return bits < 0 ? usage() : sendingRun(bits);
}
