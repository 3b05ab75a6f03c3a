// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace listening
{

using Clock = std::chrono::steady_clock;

// When a stream's server heard, or had, a position of it.
struct Report {
    double position; // seconds of samples from the stream's first
    Clock::time_point when;
};

// when = origin + offset + scale x position, in seconds.
struct Line {
    Clock::time_point origin;
    double offset = 0, scale = 1;

    Clock::time_point timeOf(double position) const;
};

// A line through the reports, then through those on or above it: a report can only come late,
// which puts it later than the line, never earlier. One far earlier than the line is no report
// of a running stream (PulseAudio's first ones can be 0.2 s off) and is left out too.
Line fitLine(const std::vector<Report>& reports);

// When the position was played by the freshest report near it, within a tenth of a second: the
// stream may have been held back somewhere else.
std::optional<Clock::time_point> playedAt(const std::vector<Report>& reports, double position);

// What a sink played, 16-bit mono at 11025 Hz, and when each sample was played, as the server
// tells it for a playback stream.
struct Recording {
    using Clock = listening::Clock;

    static constexpr int Rate = 11025;

    std::vector<std::int16_t> samples;
    Clock::time_point start;
    // As the monitor's reports tell it; the sink's clock runs a little apart from this one.
    double secondsPerSample = 1.0 / Rate;
    // Whether the witness's markers put the samples on the playback clock, by how much later the
    // server recorded the monitor than it played at each marker (PipeWire: about a block), and
    // the median of that.
    bool dated = false;
    std::vector<std::pair<std::size_t, double>> lags;
    double monitorLag = 0;
    // Stretches [first, last) of samples in which the server played nothing at all.
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;

    // When the sample was played: as recorded, less the lag at the nearest marker.
    Clock::time_point timeOf(double sample) const;
    Clock::time_point end() const { return timeOf(double(samples.size())); }
};

// The samples recorded from a sink's monitor, put in time: on the monitor's clock by the reports
// of when it recorded them, then on the playback clock by the witness's markers in them and the
// reports of when the witness's stream played each (none: no witness was played); and the
// stretches in which the server played nothing.
Recording recordingOf(std::vector<std::int16_t> samples, const std::vector<Report>& recorded,
                      const std::vector<Report>& witnessPlayed);

} // namespace listening
