// SPDX-License-Identifier: GPL-3.0-or-later
#include "heardtones.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace listening
{

namespace
{

constexpr int Loud = 1000; // 3 % of full scale; silence here is exactly 0
// A tone's first and last samples are at least this loud: a resampler rings on for a few samples
// around a tone's edges, up to a tenth of full scale.
constexpr int Edge = 8000;
constexpr double GapSeconds = 0.010;
constexpr double LongestSeconds = 0.082;
constexpr double HoleSeconds = 0.001;
constexpr double Clear = 0.5;   // the tone's frequency holds at least this share of its power
constexpr double Foreign = 0.1; // the other one at most this

} // namespace

double powerShareAt(std::span<const std::int16_t> samples, int rate, double frequency)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0, energy = 0;
    for (const std::int16_t sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
        energy += double(sample) * sample;
    }
    if (energy == 0)
        return 0;
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    // A sine of amplitude A over N samples gives (A N / 2)^2 against an energy of A^2 N / 2.
    return power / (energy * double(samples.size()) / 2);
}

std::vector<HeardTone> findTones(std::span<const std::int16_t> samples, int rate)
{
    const auto gap = std::size_t(GapSeconds * rate);
    const auto longest = std::size_t(LongestSeconds * rate);
    std::vector<HeardTone> tones;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (std::abs(samples[i]) < Loud) {
            ++i;
            continue;
        }
        std::size_t onset = i, last = i, hole = 0;
        // A tone that follows the one before without a pause begins where that one ends.
        for (; i < samples.size() && i - last < gap && i - onset < longest; ++i)
            if (std::abs(samples[i]) >= Loud) {
                hole = std::max(hole, i - last); // one more than the quiet samples between
                last = i;
            }
        while (onset < last && std::abs(samples[onset]) < Edge)
            ++onset;
        while (last > onset && std::abs(samples[last]) < Edge)
            --last;
        HeardTone tone{onset, last - onset + 1, 0, hole > 0 ? hole - 1 : 0};
        const auto body = samples.subspan(onset, tone.length);
        const double high = powerShareAt(body, rate, 2000);
        const double low = powerShareAt(body, rate, 1800);
        if (high >= Clear && low <= Foreign)
            tone.frequency = 2000;
        else if (low >= Clear && high <= Foreign)
            tone.frequency = 1800;
        tones.push_back(tone);
    }
    return tones;
}

bool isSplit(const HeardTone& tone, int rate)
{
    return double(tone.hole) >= HoleSeconds * rate;
}

int peakOf(std::span<const std::int16_t> samples)
{
    int peak = 0;
    for (const std::int16_t sample : samples)
        peak = std::max(peak, std::abs(int(sample)));
    return peak;
}

char bitOf(const HeardTone& tone)
{
    return tone.frequency == 2000 ? '1' : tone.frequency == 1800 ? '0' : '?';
}

double lengthMs(const HeardTone& tone)
{
    return 1000.0 * double(tone.length) / Recording::Rate;
}

std::vector<PlacedTone> placedTones(const Recording& recording)
{
    std::vector<PlacedTone> placed;
    for (const HeardTone& tone : findTones(recording.samples, Recording::Rate))
        placed.push_back({tone, recording.timeOf(double(tone.onset))});
    return placed;
}

Clock::time_point endOf(const PlacedTone& tone, const Recording& recording)
{
    return recording.timeOf(double(tone.tone.onset + tone.tone.length));
}

std::string bitsHeard(const std::vector<PlacedTone>& tones)
{
    std::string bits;
    for (const PlacedTone& tone : tones)
        bits += bitOf(tone.tone);
    return bits;
}

} // namespace listening
