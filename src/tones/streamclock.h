// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <deque>

// Which sample of a playback stream is being heard when, from the server's reports of it. A
// report can only be late: a server that plays in blocks tells the state of its last block, and
// a report waits for its reader. So the clock runs at the stream's rate through the report that
// lies furthest ahead among the recent ones: as recent as a few fresh reports reach, so that a
// stream the server held back for a block is soon told right again.
class StreamClock
{
public:
    using Clock = std::chrono::steady_clock;

    // `memory`: how long a report is kept, to be the one furthest ahead.
    StreamClock(double rate, Clock::duration memory) : rate(rate), memory(memory) {}

    void remember(Clock::duration recent) { memory = recent; }

    // At `when`, sample `position` was being heard.
    void report(Clock::time_point when, double position);
    // The stream stopped or jumped: positions no longer follow from earlier reports.
    void reset() { reports.clear(); }

    bool known() const { return !reports.empty(); }
    // Only when known().
    double positionAt(Clock::time_point when) const;
    Clock::time_point timeOf(double position) const;

private:
    struct Report {
        Clock::time_point when;
        double offset; // the position at the epoch of Clock, as this report has it
    };

    double offset() const;

    double rate; // samples per second
    Clock::duration memory;
    std::deque<Report> reports;
};
