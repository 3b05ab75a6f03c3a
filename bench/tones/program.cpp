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
    if (recordersReady(recorders) && runUntil([&] { return player.ready(); }, 10s) && shown())
        return true;
    std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
    return false;
}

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
    return runUntil(
        [&] { return std::ranges::all_of(recorders, [](auto* r) { return r->recording(); }); },
        10s);
}

std::vector<std::optional<Clock::time_point>>
digitsShown(const std::vector<listening::Shown>& changes, std::size_t calls)
{
    // The n-th digit is shown when the field holds n digits after its leading space; a run begun
    // again starts over.
    std::vector<Clock::time_point> shown;
    for (const auto& [when, text] : changes) {
        const std::size_t digits = text.empty() ? 0 : text.size() - 1;
        if (digits < shown.size())
            shown.clear();
        if (digits == shown.size() + 1)
            shown.push_back(when);
    }
    std::vector<std::optional<Clock::time_point>> each(calls);
    std::copy(shown.begin(), shown.begin() + std::ptrdiff_t(std::min(calls, shown.size())),
              each.begin());
    return each;
}

} // namespace bench
