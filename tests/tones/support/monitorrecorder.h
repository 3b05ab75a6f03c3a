// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// What the default sink played, 16-bit mono at 11025 Hz, and when each sample was played, as the
// server tells it for a playback stream.
struct Recording {
    using Clock = std::chrono::steady_clock;

    static constexpr int Rate = 11025;

    std::vector<std::int16_t> samples;
    Clock::time_point start;
    // The sink's clock runs a little apart from this one: 55-sample blocks are 4988 us to it.
    double secondsPerSample = 1.0 / Rate;
    // Whether the witness's markers put the samples on the playback clock, and by how much later
    // the server recorded the monitor than it played (PipeWire: about a block).
    bool dated = false;
    double monitorLag = 0;
    // Stretches [first, last) of samples in which the server played nothing at all.
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;

    Clock::time_point timeOf(double sample) const
    {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(sample * secondsPerSample));
    }
    Clock::time_point end() const { return timeOf(double(samples.size())); }
};

// Records the monitor of the default sink, from when it is made until it is destroyed, and plays
// a witness beside it (witness.h) to date the recording and to find the server's own dropouts.
class MonitorRecorder
{
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Samples are coming in and their time is known.
    bool recording() const;
    // Up to when the recording reaches, as recorded: a block or so after it was played.
    Recording::Clock::time_point heardUntil() const;
    Recording recorded() const;

private:
    class Stream;
    std::unique_ptr<Stream> stream;
};
