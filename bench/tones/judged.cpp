// SPDX-License-Identifier: GPL-3.0-or-later
#include "judged.h"

#include "support/figures.h"

#include <algorithm>
#include <cmath>

namespace bench
{

using namespace listening;

// Judges a run and reduces the verdict to the numbers the scenarios print. The verdict comes
// first; the other functions read it, or the lists of milliseconds drawn from it. Calls are
// numbered as in the whole run, so loops over a verdict start at its from and not at 0. Only whole
// tones are timed, which leaves the lists without a place for the other calls.
Verdict verdictTold(const Run& run)
{
    Verdict verdict = judge(run);
    told(verdict, run);
    return verdict;
}

std::size_t wholeTones(const Verdict& verdict)
{
    return std::size_t(std::ranges::count_if(verdict.calls, &Judged::whole));
}

std::string faultCounts(const Verdict& verdict,
                        std::initializer_list<std::initializer_list<Fault>> groups)
{
    std::string counts;
    for (const std::initializer_list<Fault>& group : groups) {
        std::size_t n = 0;
        for (const Fault fault : group)
            n += verdict.count(fault);
        // Groups adding up to 2, 0 and 1 give "2 / 0 / 1"; an empty group still gives its "0".
        counts += (counts.empty() ? "" : " / ") + std::to_string(n);
    }
    return counts;
}

std::vector<double> callToOnset(const Verdict& verdict, const std::vector<ToneCall>& calls)
{
    std::vector<double> onsets;
    for (std::size_t i = verdict.from; i < verdict.from + verdict.calls.size(); ++i)
        if (verdict.of(i).whole())
            onsets.push_back(millisecondsOf(verdict.of(i).tones.front().onset - calls[i].start));
    return onsets;
}

std::vector<std::optional<Clock::time_point>> digitsShown(const std::vector<Shown>& changes,
                                                          std::size_t calls)
{
    // The n-th digit is shown when the field holds n digits after its leading space; a run begun
    // again starts over.
    std::vector<Clock::time_point> shown;
    // The texts " 0", " 01", " 0" note two digits, then clear them and note the third text as a
    // new first digit. A text that gains two digits at once notes neither, as no moment is known
    // for the first of them.
    for (const auto& [when, text] : changes) {
        const std::size_t digits = text.empty() ? 0 : text.size() - 1;
        if (digits < shown.size())
            shown.clear();
        if (digits == shown.size() + 1)
            shown.push_back(when);
    }
    // Sized by the calls: those without a digit stay empty, and surplus digits are dropped.
    std::vector<std::optional<Clock::time_point>> each(calls);
    std::copy(shown.begin(), shown.begin() + std::ptrdiff_t(std::min(calls, shown.size())),
              each.begin());
    return each;
}

std::vector<double>
afterEnd(const Verdict& verdict, const Recording& recording,
         const std::function<std::optional<Clock::time_point>(std::size_t call)>& when)
{
    std::vector<double> after;
    for (std::size_t i = verdict.from; i < verdict.from + verdict.calls.size(); ++i)
        if (const auto at = when(i); verdict.of(i).whole() && at)
            after.push_back(millisecondsOf(*at - endOf(verdict.of(i).tones.front(), recording)));
    return after;
}

std::vector<double> shownAfterEnd(const Verdict& verdict, const Recording& recording,
                                  const std::vector<Shown>& changes, std::size_t calls)
{
    // The calls must reach past the last one judged, since the lambda indexes this list by call
    // number.
    const auto shownAt = digitsShown(changes, calls);
    return afterEnd(verdict, recording, [&](std::size_t i) { return shownAt[i]; });
}

std::size_t shownOutside(const std::vector<double>& shown)
{
    // Both limits still count as inside.
    return std::size_t(
        std::ranges::count_if(shown, [](double v) { return v < ShownFromMs || v > ShownToMs; }));
}

std::string shownFigures(const std::vector<double>& shown)
{
    if (shown.empty())
        return "-";
    const Spread spread = spreadOf(shown);
    // The value farthest from zero, sign kept: from -20 to 12 the worst is -20, a digit shown
    // before its tone's end.
    const double worst = std::abs(spread.max) > std::abs(spread.min) ? spread.max : spread.min;
    return one(spread.median, "%.1f") + " / " + one(worst, "%.1f") + " (" +
           std::to_string(shownOutside(shown)) + " outside)";
}

Figure shownFigure(std::string name, const std::vector<double>& shown)
{
    return {std::move(name), shownFigures(shown), std::nullopt,
            one(ShownFromMs, "%.0f") + " to " + one(ShownToMs, "%.0f") + ", none outside",
            "digit shown, median / worst, ms"};
}

} // namespace bench
