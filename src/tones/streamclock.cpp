// SPDX-License-Identifier: GPL-3.0-or-later
#include "streamclock.h"

#include <algorithm>

namespace
{

// Fits the stream's reports to a line of slope rate: report() keeps each as the position it
// implies at the clock's epoch, and positionAt() and timeOf() read the line through the greatest
// such offset in either direction.
double seconds(StreamClock::Clock::time_point when)
{
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

} // namespace

void StreamClock::report(Clock::time_point when, double position)
{
    // Age is counted from the new report, which is then added whatever its offset, so known()
    // holds after every call.
    while (!reports.empty() && reports.front().when < when - memory)
        reports.pop_front();
    reports.push_back({when, position - rate * seconds(when)});
}

double StreamClock::offset() const
{
    return std::ranges::max(reports, {}, &Report::offset).offset;
}

double StreamClock::positionAt(Clock::time_point when) const
{
    return offset() + rate * seconds(when);
}

StreamClock::Clock::time_point StreamClock::timeOf(double position) const
{
    const std::chrono::duration<double> since((position - offset()) / rate);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}
