// SPDX-License-Identifier: GPL-3.0-or-later
#include "toneschedule.h"

#include <algorithm>
#include <cmath>

namespace
{

// A slow pull: a tick's own jitter moves the beat by a thirty-second of it.
constexpr double SteerGain = 1.0 / 32;

// Longer than a server holds of a stream.
constexpr std::int64_t KeptBack = samplesIn(std::chrono::seconds(2));

} // namespace

std::int64_t ToneSchedule::place(std::span<const std::int16_t> tone,
                                 std::optional<std::int64_t> wanted, std::int64_t earliest)
{
    const std::int64_t first = std::max({next, lastEnd + LeastSilence, earliest});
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

void ToneSchedule::takeBack(std::int64_t from)
{
    if (std::erase_if(placed, [from](const Placed& tone) { return tone.onset >= from; }) > 0)
        // Without a tone kept, the one before ended long before `from`.
        lastEnd = placed.empty() ? std::min(lastEnd, from - LeastSilence) : placed.back().end();
    next = std::min(next, from);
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
    // Kept a while after they are written, in case they are taken back.
    std::erase_if(placed, [this](const Placed& tone) { return tone.end() <= next - KeptBack; });
}
