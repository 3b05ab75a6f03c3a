// SPDX-License-Identifier: GPL-3.0-or-later
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace listening
{

double millisecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes its own copy, so the sort leaves the caller's order alone.
Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    // With no values, front() would be undefined and the mean would divide by zero; only the count
    // is set.
    if (values.empty())
        return spread;
    std::ranges::sort(values);
    spread.min = values.front();
    spread.max = values.back();
    // For an even count this is the upper middle value: 1, 2, 3, 4 gives index 2, so 3.
    spread.median = values[values.size() / 2];
    spread.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    double squares = 0;
    for (const double value : values)
        squares += (value - spread.mean) * (value - spread.mean);
    // Divides by the full count, not one less: 2 and 4 have mean 3, squares 2, deviation 1.
    spread.deviation = std::sqrt(squares / double(values.size()));
    return spread;
}

std::string toText(const Spread& spread)
{
    char text[160];
    std::snprintf(
        text, sizeof text, "%zu values: min %.2f, median %.2f, max %.2f, mean %.2f, stddev %.2f ms",
        spread.count, spread.min, spread.median, spread.max, spread.mean, spread.deviation);
    return text;
}

std::vector<double> callDurations(const std::vector<ToneCall>& calls)
{
    std::vector<double> durations;
    // Calls whose tone was not played or was taken back count too.
    for (const ToneCall& call : calls)
        durations.push_back(millisecondsOf(call.end - call.start));
    return durations;
}

} // namespace listening
