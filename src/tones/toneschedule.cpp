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
// above. It is taken whole: what is written ahead of the server is what carries a tone through
// a moment in which this program, or the server, is kept waiting on a busy machine.
constexpr std::int64_t SmallBlock = 236;
constexpr std::int64_t LongestLead = samples(0.040);
// Within the lead: room for a tick that comes late, and a margin besides the block for one that
// varies by a sample, both at least; the least room left when the block leaves no more.
constexpr std::int64_t LateTick = samples(0.010);
constexpr std::int64_t LeastMargin = samples(0.004);
constexpr std::int64_t LeastRoom = samples(0.002);

} // namespace

Pacing pacingFor(std::int64_t block, std::int64_t latency)
{
    const std::int64_t longest = block <= SmallBlock ? LongestLead : block + LateTick;
    const std::int64_t fill = block + std::max(LeastMargin, longest - LateTick - latency - block);
    return {fill, std::max(longest, fill + latency + LeastRoom)};
}

std::int64_t ToneSchedule::place(std::span<const std::int16_t> tone,
                                 std::optional<std::int64_t> wanted)
{
    const std::int64_t earliest = std::max(next, lastEnd);
    std::int64_t onset = earliest;
    if (wanted) {
        const auto want = double(*wanted);
        const double onBeat = beat + Pace;
        const double off = want - onBeat;
        if (hasBeat && std::abs(off) <= BeatWindow)
            beat =
                onBeat + (off < -LaggingBeat ? std::max(off + LaggingBeat, -CatchUp)
                                             : std::clamp(off * SteerGain, -MostSteer, MostSteer));
        else
            beat = want;
        onset = std::max(std::int64_t(std::floor(beat + 0.5)), earliest);
    }
    hasBeat = wanted.has_value();
    placed.push_back({{tone.begin(), tone.end()}, onset});
    lastEnd = placed.back().end();
    return onset;
}

void ToneSchedule::forgetUnbegun()
{
    std::erase_if(placed, [this](const Placed& tone) { return tone.onset >= next; });
    lastEnd = placed.empty() ? next : placed.back().end();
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
