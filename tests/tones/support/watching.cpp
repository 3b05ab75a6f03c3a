// SPDX-License-Identifier: GPL-3.0-or-later
#include "watching.h"

#include "verdict.h"
#include "waiting.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace listening
{

namespace
{

constexpr int HeardWithin = 5000; // ms, for the tones told and for the recording after them

} // namespace

// Matches the name each thread's kernel entry gives. Linux keeps at most 15 bytes of a thread's
// name, so a longer one is never found.
pid_t threadNamed(std::string_view name)
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    const QByteArray wanted(name.data(), qsizetype(name.size()));
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        // The kernel ends the name with a newline, hence the trimming; a thread gone since the
        // listing fails to open and is passed over.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == wanted)
            return pid_t(task.toInt());
    }
    return 0;
}

bool heardToTheEnd(const std::vector<ToneCall>& calls, const MonitorRecorder& recorder)
{
    // Fixed before waiting: the event loop runs on meanwhile, and calls added by later ticks are
    // not waited for.
    const std::size_t count = calls.size();
    const auto told = [&] {
        return std::none_of(calls.begin(), calls.begin() + qsizetype(count),
                            [](const ToneCall& call) { return call.played() && !call.ended; });
    };
    if (!waitFor(told, HeardWithin))
        return false;
    auto until = Clock::now();
    // A call without an end told counts by when it returned. With no calls at all, the recording
    // must still pass the present moment.
    for (std::size_t i = 0; i < count; ++i)
        until = std::max(until, calls[i].ended.value_or(calls[i].end));
    return waitFor([&] { return recorder.heardUntil() > until + Tail; }, HeardWithin);
}

} // namespace listening
