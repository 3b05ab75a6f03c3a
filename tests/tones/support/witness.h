// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// A second stream beside the one under test, fed far ahead: a pilot tone too soft to count as a
// tone, and every quarter second a louder marker. The server's account of when it played a
// marker dates the recording on the playback clock (PipeWire records a sink's monitor a block
// after the sink played it); a stretch with neither the pilot nor anything else is one in which
// the server itself played nothing.
namespace witness
{

inline constexpr int Rate = 11025;
inline constexpr std::int64_t MarkerEvery = 2756; // samples: a quarter second
inline constexpr double MarkerSeconds = double(MarkerEvery) / Rate;

// The witness's sample at a position of its stream.
std::int16_t sampleAt(std::int64_t position);

// The position of the k-th marker's first sample, k from 1.
inline constexpr std::int64_t markerAt(std::int64_t k)
{
    return k * MarkerEvery;
}

// Where markers begin in a recording, those clear of any tone.
std::vector<std::size_t> findMarkers(std::span<const std::int16_t> recording);

// Stretches [first, last) of silence after the first marker, where not even the pilot came.
std::vector<std::pair<std::size_t, std::size_t>>
findDropouts(std::span<const std::int16_t> recording);

} // namespace witness
