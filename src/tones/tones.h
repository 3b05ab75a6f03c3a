// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

// One of the two tones of a bit: its name when playing and its pitch.
struct ToneDesign {
    std::string_view name;
    int frequency = 0; // Hz
};

inline constexpr std::array<ToneDesign, 2> ToneDesigns{{{"hoch", 2000}, {"tief", 1800}}};

inline constexpr int ToneRate = 11025; // samples per second

// A duration in samples at the tones' rate, to the nearest.
constexpr std::int64_t samplesIn(std::chrono::microseconds duration)
{
    return (duration.count() * ToneRate + 500'000) / 1'000'000;
}

inline constexpr int ToneSampleCount = int(samplesIn(std::chrono::milliseconds(80)));
