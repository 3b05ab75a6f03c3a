// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "columns.h"

#include "support/verdict.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// What the scenarios read off a run's verdict beside its own faults: the whole tones, each
// tone's onset after its call, and the digits against their tones' ends.
namespace bench
{

using listening::Clock;

// The run judged, and the verdict told through Qt's messages as the tests tell it.
listening::Verdict verdictTold(const listening::Run& run);

// The calls heard once and right.
std::size_t wholeTones(const listening::Verdict& verdict);
// The faults of each group, a group's added up, as "2 / 0 / 1".
std::string faultCounts(const listening::Verdict& verdict,
                        std::initializer_list<std::initializer_list<listening::Fault>> groups);
// Milliseconds from each call to its tone's onset, for each call heard whole.
std::vector<double> callToOnset(const listening::Verdict& verdict,
                                const std::vector<listening::ToneCall>& calls);

// A digit is to appear this many ms after its tone's end as heard.
inline constexpr double ShownFromMs = 0, ShownToMs = 15;

// When each digit of the last run appeared, from the echo field's changes.
std::vector<std::optional<Clock::time_point>>
digitsShown(const std::vector<listening::Shown>& changes, std::size_t calls);

// Milliseconds from the end of each whole tone to the moment `when` tells of its call.
std::vector<double>
afterEnd(const listening::Verdict& verdict, const listening::Recording& recording,
         const std::function<std::optional<Clock::time_point>(std::size_t call)>& when);

// Milliseconds from the end of each whole tone to its digit's appearance, from the echo field's
// changes.
std::vector<double> shownAfterEnd(const listening::Verdict& verdict,
                                  const listening::Recording& recording,
                                  const std::vector<listening::Shown>& changes, std::size_t calls);

// Of the digits' times after their tones' ends: those outside the target; the median and the
// worst, and how many; the figure under that name, against its target.
std::size_t shownOutside(const std::vector<double>& shown);
std::string shownFigures(const std::vector<double>& shown);
Figure shownFigure(std::string name, const std::vector<double>& shown);

} // namespace bench
