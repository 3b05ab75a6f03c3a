// SPDX-License-Identifier: GPL-3.0-or-later
#include "program.h"

#include "support/speakers.h"
#include "support/waiting.h"

#include <QTest>

#include <algorithm>
#include <cstdio>

namespace bench
{

bool Program::shown()
{
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

bool Program::ready(const std::vector<const listening::MonitorRecorder*>& recorders)
{
    // The recorders come first, since a tone played before they record would be missing from the
    // recording; each step is tried only once the one before has succeeded.
    if (recordersReady(recorders) && runUntil([&] { return player.ready(); }, 10s) && shown())
        return true;
    std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
    return false;
}

void Program::hearToTheEnd(const listening::MonitorRecorder& recorder) const
{
    // A tone not told heard is only reported here: the caller goes on to judge the run.
    if (!listening::heardToTheEnd(calls(), recorder))
        std::fprintf(stderr, "bench_tones: tones not told heard within 5 s\n");
}

// The result points to echo.changes, so it must not outlive this Program.
listening::Run Program::run(const listening::Recording& recording, std::size_t from) const
{
    return {log.calls,       recording,
            log.stops,       from,
            std::size_t(-1), std::chrono::milliseconds(listening::speakers::latencyMs()),
            &echo.changes};
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return listening::waitFor(done, int(timeout.count()));
}

bool recordersReady(const std::vector<const listening::MonitorRecorder*>& recorders)
{
    // An empty list passes at once.
    return runUntil(
        [&] { return std::ranges::all_of(recorders, [](auto* r) { return r->recording(); }); },
        10s);
}

std::string sinkAndSpeaker()
{
    return "sink " + qgetenv("MORVEND_SINK").toStdString() + ", speaker " +
           std::to_string(listening::speakers::latencyMs()) + " ms";
}

std::string blockForced(const char* before)
{
    // Unset, zero or not a number all read as 0 and give an empty string; with 256, blockForced(",
    // ") gives ", forced to 256".
    if (qEnvironmentVariableIntValue("MORVEND_BLOCK") <= 0)
        return {};
    return std::string(before) + "forced to " + qgetenv("MORVEND_BLOCK").toStdString();
}

} // namespace bench
