// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "calls.h"

#include <cstddef>
#include <string>
#include <vector>

// How a run's figures spread, for the tests' output and the benchmark's tables.
namespace listening
{

double millisecondsOf(Clock::duration duration);

struct Spread {
    std::size_t count = 0;
    double min = 0, median = 0, max = 0, mean = 0, deviation = 0; // standard deviation
};

Spread spreadOf(std::vector<double> values);
std::string toText(const Spread& spread); // in milliseconds

// The milliseconds each call took.
std::vector<double> callDurations(const std::vector<ToneCall>& calls);

} // namespace listening
