// SPDX-License-Identifier: GPL-3.0-or-later
#include "toneschedule.h"

#include <algorithm>
#include <cmath>

namespace
{

// A slow pull: a tick's own jitter moves the beat by a thirty-second of it.
constexpr double SteerGain = 1.0 / 32;

constexpr std::int64_t samples(double seconds)
{
    return std::int64_t(seconds * ToneRate);
}

// The longest lead: 40 ms up to PipeWire's block of 1024 samples at 48 kHz, the block and 10 ms
// above; a call holds the UI thread for the lead and its tone.
constexpr std::int64_t SmallBlock = 236;
constexpr std::int64_t LongestLead = samples(0.040);
constexpr std::int64_t LateTick = samples(0.010);
// Buffered at the least beyond the server's block, for a write to reach the server before it
// reads on; between the ticks the silence written ahead to the next beat holds far more.
constexpr std::int64_t LeastMargin = samples(0.004);
// The least room for a tick that comes late, where the block leaves no more.
constexpr std::int64_t LeastRoom = samples(0.002);

} // namespace

Pacing pacingFor(std::int64_t block, std::int64_t latency)
{
    const std::int64_t longest = block <= SmallBlock ? LongestLead : block + LateTick;
    const std::int64_t fill = block + LeastMargin;
    return {fill, std::max(longest, fill + latency + LeastRoom)};
}

std::int64_t ToneSchedule::place(std::span<const std::int16_t> tone,
                                 std::optional<std::int64_t> wanted)
{
    const std::int64_t first = std::max(next, lastEnd + LeastSilence);
    std::int64_t onset = first;
    last = {};
    if (wanted) {
        const auto want = double(*wanted);
        const double onBeat = beat + Pace;
        const double off = want - onBeat;
        if (!hasBeat)
            beat = want;
        else if (off < -LaggingBeat)
            beat = onBeat + std::max(off + LaggingBeat, -CatchUp);
        else
            beat = onBeat + std::clamp(off * SteerGain, -MostSteer, MostSteer);
        const auto onTheBeat = std::int64_t(std::floor(beat + 0.5));
        onset = std::max(onTheBeat, first);
        last = {hasBeat ? off : 0, hasBeat, hasBeat ? beat - onBeat : 0, onset - onTheBeat};
        if (onset > onTheBeat) {
            beat = double(onset); // too late for its beat: the beat goes on from where it is
            last.keptBeat = false;
        }
    }
    hasBeat = wanted.has_value();
    placed.push_back({{tone.begin(), tone.end()}, onset});
    lastEnd = placed.back().end();
    return onset;
}

std::int64_t ToneSchedule::readyUntil() const
{
    if (!hasBeat)
        return lastEnd;
    return std::max(lastEnd, std::int64_t(std::floor(beat + Pace - MostEarly)));
}

void ToneSchedule::forgetUnbegun()
{
    std::erase_if(placed, [this](const Placed& tone) { return tone.onset >= next; });
    lastEnd = placed.empty() ? std::min(lastEnd, next) : placed.back().end();
    hasBeat = false;
}

void ToneSchedule::fill(std::span<std::int16_t> out)
{
    std::ranges::fill(out, std::int16_t(0));
    const std::int64_t from = next;
    const std::int64_t to = next + std::int64_t(out.size());
    for (const Placed& tone : placed) {
        const std::int64_t begin = std::max(tone.onset, from);
        const std::int64_t end = std::min(tone.end(), to);
        if (begin < end)
            std::copy(tone.samples.begin() + (begin - tone.onset),
                      tone.samples.begin() + (end - tone.onset), out.begin() + (begin - from));
    }
    next = to;
    std::erase_if(placed, [this](const Placed& tone) { return tone.end() <= next; });
}
