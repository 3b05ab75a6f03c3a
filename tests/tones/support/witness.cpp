// SPDX-License-Identifier: GPL-3.0-or-later
#include "witness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace witness
{

namespace
{

constexpr double PilotHz = 441; // 25 samples a cycle
constexpr int PilotLevel = 250;
constexpr int MarkerLevel = 750;
constexpr std::int64_t MarkerLength = 110; // 10 ms
// A tone is louder than this (heardtones' threshold); the pilot and the markers are softer.
constexpr int Loud = 1000;
constexpr int MarkerFrom = 500;         // between the pilot and the tones
constexpr std::size_t PilotBefore = 55; // 5 ms of no more than the pilot before it
constexpr std::size_t ClearAfter = 165; // and no tone for 15 ms after its start
constexpr int Silent = 2;               // nothing played: no pilot either
constexpr std::size_t LongestQuiet = 3; // the pilot is near zero one sample at a time

} // namespace

std::int16_t sampleAt(std::int64_t position)
{
    const std::int64_t intoMarker = position % MarkerEvery;
    const double phase = 2 * std::numbers::pi * PilotHz * double(intoMarker) / Rate;
    // A marker begins at its peak, so that its first sample shows where it begins.
    if (position >= MarkerEvery && intoMarker < MarkerLength)
        return std::int16_t(std::lround(MarkerLevel * std::cos(phase)));
    return std::int16_t(std::lround(PilotLevel * std::sin(phase)));
}

std::vector<std::size_t> findMarkers(std::span<const std::int16_t> recording)
{
    std::vector<std::size_t> markers;
    for (std::size_t i = PilotBefore; i + ClearAfter < recording.size(); ++i) {
        const int level = std::abs(recording[i]);
        if (level < MarkerFrom || level >= Loud)
            continue;
        const auto before = recording.subspan(i - PilotBefore, PilotBefore);
        const auto after = recording.subspan(i, ClearAfter);
        if (std::ranges::all_of(before, [](std::int16_t s) { return std::abs(s) < MarkerFrom; }) &&
            std::ranges::none_of(after, [](std::int16_t s) { return std::abs(s) >= Loud; })) {
            markers.push_back(i);
            i += std::size_t(MarkerLength);
        }
    }
    return markers;
}

std::vector<std::pair<std::size_t, std::size_t>>
findDropouts(std::span<const std::int16_t> recording)
{
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;
    const std::vector<std::size_t> markers = findMarkers(recording);
    if (markers.empty())
        return dropouts;
    std::size_t quietFrom = markers.front();
    for (std::size_t i = markers.front(); i <= recording.size(); ++i) {
        if (i < recording.size() && std::abs(recording[i]) <= Silent)
            continue;
        if (i - quietFrom >= LongestQuiet)
            dropouts.emplace_back(quietFrom, i);
        quietFrom = i + 1;
    }
    return dropouts;
}

} // namespace witness
