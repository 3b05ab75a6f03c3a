// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// What the default sink played, 16-bit mono at 11025 Hz, and when each sample was heard.
struct Recording {
    using Clock = std::chrono::steady_clock;

    static constexpr int Rate = 11025;

    std::vector<std::int16_t> samples;
    Clock::time_point start;
    // The sink's clock runs a little apart from this one: 55-sample blocks are 4988 us to it.
    double secondsPerSample = 1.0 / Rate;

    Clock::time_point timeOf(double sample) const
    {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(sample * secondsPerSample));
    }
    Clock::time_point end() const { return timeOf(double(samples.size())); }
};

// Records the monitor of the default sink, from when it is made until it is destroyed.
class MonitorRecorder
{
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Samples are coming in and their time is known.
    bool recording() const;
    // Up to when the recording reaches, as heard.
    Recording::Clock::time_point heardUntil() const;
    Recording recorded() const;

private:
    class Stream;
    std::unique_ptr<Stream> stream;
};
