// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/calls.h"

#include "tones/toneplayer.h"

#include <QObject>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

class QLineEdit;
class QTimer;

// What the machine did around a run, as far as it shows outside the program: how long its
// threads and the server's waited to run, and how late the machine wakes a thread that only
// sleeps.
namespace bench
{

using listening::Clock;

// Milliseconds this process's thread, or the UI thread, has waited on a run queue, ready but not
// running, so far.
double waitedMs(pid_t thread);
double uiWaitedMs();

// How the thread of that name is scheduled: real-time at a priority, or as any other; and the
// CPU time it has used, in seconds.
std::optional<std::pair<int, sched_param>> policyOf(std::string_view thread);
std::string schedulingOf(std::string_view thread);
double threadSeconds(std::string_view thread);

// One call of play(), and how long each side waited to run since the call before.
struct TracedCall {
    double uiWait = 0;    // ms the UI thread waited to run before the call began
    double soundWait = 0; // ms the tone thread waited to run
    QString serverThread; // the server's thread that waited longest
    double serverWait = 0;
};

// Passes every tone on, and notes beside each call how long the UI thread, the tone thread and
// the server's threads waited to run.
class TracedPlayer final : public TonePlayer
{
public:
    explicit TracedPlayer(TonePlayer& player);

    Ticket play(std::string_view name) override;
    Ticket stop() override { return player.stop(); }

    std::vector<TracedCall> traces;
    double tracingMs = 0; // the UI thread's time spent on the tracing itself, so far

private:
    void noteWaits();

    TonePlayer& player;
    pid_t sound = 0;
    double uiWaited = 0, soundWaited = 0;
    std::map<QString, double> serverWaited;
};

// How long each tick of a timer holds the UI thread: from its timer event to the end of the
// window's handler, which is connected before this, less the time the tracing of its calls took;
// and how much of it the thread waited to run.
class TickWatch final : public QObject
{
public:
    TickWatch(QTimer* timer, const double& tracingMs);

    std::vector<double> held, waited; // ms

protected:
    bool eventFilter(QObject*, QEvent* event) override;

private:
    const double& tracingMs;
    Clock::time_point since;
    double waitedBefore = 0, tracedBefore = 0;
};

// Beside each digit the echo field shows, how long the UI thread and the tone thread waited to
// run since the digit before; a run begun again starts over.
class DigitWaits
{
public:
    explicit DigitWaits(QLineEdit* field);

    std::vector<double> ui, sound; // ms

private:
    pid_t soundThread = 0;
    double uiBefore = 0, soundBefore = 0;
};

// Threads that only sleep, one on each core the run may use, scheduled as the tone thread is:
// how late the machine wakes them is lateness that no program on it could help.
class WakeWitness
{
public:
    static constexpr auto Period = std::chrono::milliseconds(5);
    static constexpr double NotedMs = 1; // later than this, a wake is kept

    explicit WakeWitness(std::string_view scheduledAs);

    // The latest wake due between the two moments, in ms late.
    double latestBetween(Clock::time_point from, Clock::time_point to) const;
    // The latest of all, and how many came later than `than` ms, of how many.
    std::string figures(double than) const;

private:
    void watch(std::stop_token stop, int core);

    int policy = SCHED_OTHER;
    sched_param priority{};
    mutable std::mutex mutex;
    std::vector<std::pair<Clock::time_point, double>> lateWakes; // when due, ms late
    std::size_t wakes = 0;
    std::vector<std::jthread> threads;
};

} // namespace bench
