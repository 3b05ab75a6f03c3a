// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace listening
{

// One tone found in a recording.
struct HeardTone {
    std::size_t onset = 0;  // its first loud sample
    std::size_t length = 0; // samples from the onset to its last loud one
    int frequency = 0;      // 2000 or 1800 Hz; 0 when it is clearly neither
    std::size_t hole = 0;   // the longest run of quiet samples inside it
};

// A tone is split where it holds a millisecond of quiet: a sine's quiet samples come one at a
// time, at its zero crossings.
bool isSplit(const HeardTone& tone, int rate);

// Runs of loud samples, gaps under 10 ms, at most 82 ms, without a resampler's ringing at their
// edges; told apart by their Goertzel power.
std::vector<HeardTone> findTones(std::span<const std::int16_t> samples, int rate);

// The highest magnitude of any sample.
int peakOf(std::span<const std::int16_t> samples);

// '1' for 2000 Hz, '0' for 1800 Hz, '?' for neither.
char bitOf(const HeardTone& tone);

// From its onset to its last loud sample.
double lengthMs(const HeardTone& tone);

// A tone of a recording, placed in time.
struct PlacedTone {
    HeardTone tone;
    Clock::time_point onset;
};

std::vector<PlacedTone> placedTones(const Recording& recording);
// When its last sample was played.
Clock::time_point endOf(const PlacedTone& tone, const Recording& recording);
std::string bitsHeard(const std::vector<PlacedTone>& tones);

// Share of the power in [0, 1] that lies at the frequency, for whole cycles.
double powerShareAt(std::span<const std::int16_t> samples, int rate, double frequency);

} // namespace listening
