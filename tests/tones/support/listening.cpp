// SPDX-License-Identifier: GPL-3.0-or-later
#include "listening.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace listening
{

namespace
{

using namespace std::chrono_literals;

// A tone is heard a little after its call starts; the recording's clock is known to a few ms.
constexpr auto Lead = 30ms;
// Closes the window of the last call, which has no next call to end it.
constexpr auto Tick = 150ms;

} // namespace

void ToneCallLog::play(std::string_view name)
{
    // Braced initialisers run left to right, so the start is taken before the player is asked
    // whether it is ready, and that before the tone is played.
    ToneCall call{std::string(name), Clock::now(), {}, player.ready(), {}};
    player.play(name);
    call.end = Clock::now();
    call.account = player.lastCall();
    // Logged only once the player has returned: a call that throws leaves no entry.
    calls.push_back(std::move(call));
}

std::vector<PlacedTone> placedTones(const Recording& recording)
{
    std::vector<PlacedTone> placed;
    for (const HeardTone& tone : findTones(recording.samples, Recording::Rate))
        placed.push_back({tone, recording.timeOf(double(tone.onset))});
    return placed;
}

std::vector<std::vector<PlacedTone>> tonesOfCalls(const std::vector<ToneCall>& calls,
                                                  const std::vector<PlacedTone>& tones)
{
    std::vector<std::vector<PlacedTone>> result(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto from = calls[i].start - Lead;
        // Both ends move by the same lead, so neighbouring windows meet without overlapping: calls
        // at 0 and 150 ms give the first one onsets from -30 up to, but not including, 120 ms. A
        // tone outside every window is left out of the result.
        const auto to = (i + 1 < calls.size() ? calls[i + 1].start : calls[i].start + Tick) - Lead;
        for (const PlacedTone& tone : tones)
            if (tone.onset >= from && tone.onset < to)
                result[i].push_back(tone);
    }
    return result;
}

bool droppedOut(const Recording& recording, Clock::time_point from, Clock::time_point to)
{
    // Two spans overlap when each begins before the other ends; a dropout that merely touches
    // either time does not count.
    return std::ranges::any_of(recording.dropouts, [&](const auto& dropout) {
        return recording.timeOf(double(dropout.second)) > from &&
               recording.timeOf(double(dropout.first)) < to;
    });
}

std::string bitsAskedFor(const std::vector<ToneCall>& calls)
{
    std::string bits;
    for (const ToneCall& call : calls)
        bits += call.name == "hoch" ? '1' : '0';
    return bits;
}

std::string bitsHeard(const std::vector<PlacedTone>& tones)
{
    std::string bits;
    for (const PlacedTone& tone : tones)
        bits += bitOf(tone.tone);
    return bits;
}

double millisecondsOf(Clock::duration duration)
{
    // Counts in floating point, so fractions survive: 1500 us gives 1.5.
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes its own copy, since finding the median sorts it.
Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    // Without values all figures stay 0; front(), back() and the divisions below need at least
    // one.
    if (values.empty())
        return spread;
    std::ranges::sort(values);
    spread.min = values.front();
    spread.max = values.back();
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    spread.median = values[values.size() / 2];
    spread.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    double squares = 0;
    for (const double value : values)
        squares += (value - spread.mean) * (value - spread.mean);
    // Divided by n, not n - 1, so a single value gives 0, and 1 and 3 give 1.
    spread.deviation = std::sqrt(squares / double(values.size()));
    return spread;
}

std::string toText(const Spread& spread)
{
    // snprintf cuts longer text off at this size, terminator included.
    char text[160];
    std::snprintf(
        text, sizeof text, "%zu values: min %.2f, median %.2f, max %.2f, mean %.2f, stddev %.2f ms",
        spread.count, spread.min, spread.median, spread.max, spread.mean, spread.deviation);
    return text;
}

std::vector<double> callDurations(const std::vector<ToneCall>& calls)
{
    std::vector<double> durations;
    for (const ToneCall& call : calls)
        durations.push_back(millisecondsOf(call.end - call.start));
    return durations;
}

std::vector<double> tickLateness(const std::vector<ToneCall>& calls, Clock::time_point start,
                                 Clock::duration period)
{
    std::vector<double> lateness;
    // The first call is due one period after the start: with 150 ms, a call at 152 gives 2, and
    // one at 149 gives -1.
    for (std::size_t n = 0; n < calls.size(); ++n)
        lateness.push_back(millisecondsOf(calls[n].start - (start + period * long(n + 1))));
    return lateness;
}

} // namespace listening
