// SPDX-License-Identifier: GPL-3.0-or-later
#include "probes.h"

#include "columns.h"

#include "support/figures.h"
#include "support/watching.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

#include <pthread.h>
#include <unistd.h>

namespace bench
{

namespace
{

using listening::millisecondsOf;

constexpr std::string_view ToneThread = "morvend tones";

double waitedMs(const QString& task)
{
    QFile schedstat(task + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    // The second field is the time spent waiting on a run queue, in ns: "52000000 7500000 310"
    // gives 7.5 ms. A thread already gone has no file and counts as 0.
    const QList<QByteArray> fields = schedstat.readAll().split(' ');
    return fields.size() >= 2 ? double(fields[1].toLongLong()) / 1e6 : 0;
}

QString taskOf(pid_t thread)
{
    return QStringLiteral("/proc/self/task/%1").arg(thread);
}

// The threads of the sound server's processes, by name, and how long each has waited so far.
std::map<QString, double> serverWaits()
{
    std::map<QString, double> waits;
    for (const QByteArray& pid : qgetenv("MORVEND_SERVER_PIDS").split(' ')) {
        const QString tasks = QStringLiteral("/proc/%1/task/").arg(QString::fromLatin1(pid));
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + task + QStringLiteral("/comm"));
            // The id after the name keeps threads of one name apart, each with its own total.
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
    // "-" and 0 stay where no thread waited longer. A thread begun after the first reading has
    // nothing to be compared with and is passed over.
    std::pair<QString, double> longest{QStringLiteral("-"), 0};
    for (const auto& [thread, waited] : after)
        if (const auto was = before.find(thread); was != before.end())
            if (waited - was->second > longest.second)
                longest = {thread.section(QLatin1Char('/'), 0, 0), waited - was->second};
    return longest;
}

} // namespace

double waitedMs(pid_t thread)
{
    return thread > 0 ? waitedMs(taskOf(thread)) : 0;
}

double uiWaitedMs()
{
    // On Linux the main thread's id is the process's, so this reads the UI thread whichever thread
    // calls.
    return waitedMs(pid_t(getpid()));
}

std::optional<std::pair<int, sched_param>> policyOf(std::string_view name)
{
    const pid_t thread = listening::threadNamed(name);
    sched_param priority{};
    // The flag may come back joined to the policy and would spoil the comparison with SCHED_RR.
    // Clearing it leaves a failed call's -1 negative, so the test below still catches it.
    const int policy = thread > 0 ? sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK : -1;
    if (policy < 0 || sched_getparam(thread, &priority) != 0)
        return std::nullopt;
    return std::pair{policy, priority};
}

std::string schedulingOf(std::string_view thread)
{
    const auto scheduled = policyOf(thread);
    if (!scheduled)
        return "unknown";
    const auto [policy, priority] = *scheduled;
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return std::string(policy == SCHED_RR ? "real-time, round robin" : "real-time, first in") +
               " at " + std::to_string(priority.sched_priority);
    return "not real-time";
}

double threadSeconds(std::string_view name)
{
    QFile schedstat(taskOf(listening::threadNamed(name)) + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return double(schedstat.readAll().split(' ').front().toLongLong()) / 1e9;
}

TracedPlayer::TracedPlayer(TonePlayer& player) : player(player)
{
    // Tickets come from the inner player, so its signal is passed on unchanged for whoever listens
    // to this wrapper.
    connect(&player, &TonePlayer::ended, this, &TonePlayer::ended);
}

TonePlayer::Ticket TracedPlayer::play(std::string_view name)
{
    const auto begun = Clock::now();
    if (sound == 0) {
        sound = listening::threadNamed(ToneThread);
        noteWaits();
    }
    TracedCall traced;
    // Read before the call; noteWaits() after it sets the new baseline, so a wait during the call
    // itself counts in no uiWait.
    traced.uiWait = uiWaitedMs() - uiWaited;
    const auto calling = Clock::now();
    const Ticket ticket = player.play(name);
    const auto called = Clock::now();
    const double soundBefore = soundWaited;
    const auto serverBefore = serverWaited;
    noteWaits();
    traced.soundWait = soundWaited - soundBefore;
    std::tie(traced.serverThread, traced.serverWait) = longestWait(serverBefore, serverWaited);
    traces.push_back(std::move(traced));
    // Only the time on either side of the inner call: 0.3 ms before and 0.9 ms after add 1.2.
    tracingMs += millisecondsOf(calling - begun) + millisecondsOf(Clock::now() - called);
    return ticket;
}

void TracedPlayer::noteWaits()
{
    uiWaited = uiWaitedMs();
    soundWaited = waitedMs(sound);
    serverWaited = serverWaits();
}

TickWatch::TickWatch(QTimer* timer, const double& tracingMs) : tracingMs(tracingMs)
{
    // The filter sees the timer event before the timer emits timeout. Slots run in the order
    // connected, so a handler connected after this one would go unmeasured.
    timer->installEventFilter(this);
    connect(timer, &QTimer::timeout, this, [this] {
        // A tick of 3.0 ms in which tracingMs rose from 10.0 to 11.2 held the thread 1.8 ms.
        held.push_back(millisecondsOf(Clock::now() - since) - (this->tracingMs - tracedBefore));
        waited.push_back(uiWaitedMs() - waitedBefore);
    });
}

bool TickWatch::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Timer) {
        waitedBefore = uiWaitedMs();
        tracedBefore = tracingMs;
        since = Clock::now();
    }
    // True would stop the event here, and the timer would not tick.
    return false;
}

DigitWaits::DigitWaits(QLineEdit* field)
{
    QObject::connect(field, &QLineEdit::textChanged, field, [this](const QString& text) {
        const auto digits = std::size_t(std::max<qsizetype>(text.size() - 1, 0));
        if (digits < ui.size())
            ui.clear(), sound.clear();
        // Only a text one digit longer adds an entry, so entry i stays with digit i + 1.
        if (digits != ui.size() + 1)
            return;
        if (soundThread == 0)
            soundThread = listening::threadNamed(ToneThread);
        const double uiNow = uiWaitedMs(), soundNow = waitedMs(soundThread);
        ui.push_back(uiNow - uiBefore);
        sound.push_back(soundNow - soundBefore);
        uiBefore = uiNow, soundBefore = soundNow;
    });
}

WakeWitness::WakeWitness(std::string_view scheduledAs)
{
    // Settled before the threads start, since watch() reads both without the lock. Where the named
    // thread is not found, the ordinary policy stays.
    if (const auto scheduled = policyOf(scheduledAs))
        std::tie(policy, priority) = *scheduled;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // The threads are the last member and so destroyed first: each is stopped and joined while the
    // mutex and the list still exist.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &cores))
                threads.emplace_back([this, core](std::stop_token stop) { watch(stop, core); });
}

double WakeWitness::latestBetween(Clock::time_point from, Clock::time_point to) const
{
    const std::lock_guard lock(mutex);
    // Wakes are chosen by when they were due, not when they came; 0 means none in that span was
    // more than NotedMs late.
    double latest = 0;
    for (const auto& [due, late] : lateWakes)
        if (due >= from && due <= to)
            latest = std::max(latest, late);
    return latest;
}

std::string WakeWitness::figures(double than) const
{
    const std::lock_guard lock(mutex);
    double latest = 0;
    // Wakes within NotedMs are counted but not kept, so `than` must be at least 1 for this number
    // to be right.
    std::size_t over = 0;
    for (const auto& wake : lateWakes)
        latest = std::max(latest, wake.second), over += wake.second > than ? 1 : 0;
    return one(latest, "%.1f") + " / " + count(over, wakes);
}

void WakeWitness::watch(std::stop_token stop, int core)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(core, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        pthread_setschedparam(pthread_self(), policy, &priority);
    auto due = Clock::now();
    while (!stop.stop_requested()) {
        // Stepped from the last due time, not from the wake: after one 2 ms late the next sleep is
        // 3 ms, and lateness does not add up.
        due += Period;
        std::this_thread::sleep_until(due);
        const auto woken = Clock::now();
        const double late = millisecondsOf(woken - due);
        const std::lock_guard lock(mutex);
        ++wakes;
        if (late > NotedMs)
            lateWakes.emplace_back(due, late);
        // Without this, a wake 23 ms late would leave the next four already due, noted as 18, 13,
        // 8 and 3 ms late: one stall counted five times.
        if (late > millisecondsOf(Period))
            due = woken; // the beat begins anew after a long stall
    }
}

} // namespace bench
