// SPDX-License-Identifier: GPL-3.0-or-later
// A sending run whose speaker changes halfway (--changes): moved to another sink, to a speaker
// of 200 ms, or unplugged (on PipeWire a speaker, --speaker MS), as the tests change it. How soon
// the new speaker plays, the bits lost, and whether the digits follow.
#include "columns.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"
#include "support/speakers.h"

namespace bench
{

namespace
{

using namespace listening;

constexpr double ShownFromMs = 0, ShownToMs = 15; // a digit after its tone's end as heard

} // namespace

int speakerChange(SpeakerChange::Kind kind, int bits)
{
    if (!SpeakerChange::possible()) {
        std::fprintf(stderr, "bench_tones: --change needs sinks to change to: with-pulse.sh or "
                             "with-pipewire.sh --changes\n");
        return 2;
    }
    SpeakerChange change(kind);
    Program program;
    if (!change.recording() || !program.ready({}))
        return 1;
    const auto& calls = program.calls();
    if (const auto failed = change.run(program.form, calls, bits / 2, bits - bits / 2)) {
        std::fprintf(stderr, "bench_tones: %s\n", failed->c_str());
        return 1;
    }

    const std::string asked = bitsAskedFor(calls);
    // A piece of the tone cut at the change is too short to tell its bit: heard beside that bit
    // on the other speaker, or in its place.
    std::string heard = change.bitsHeard();
    std::fprintf(stderr, "asked %s\nheard %s\n", asked.c_str(), heard.c_str());
    const bool oneAmiss = oneBitAmiss(asked, heard);
    const auto pieces = std::size_t(std::erase(heard, '?'));
    const std::size_t common = commonLength(asked, heard);
    const std::size_t lost = asked.size() - common, extra = heard.size() - common;
    for (std::size_t i = 0; i < change.after.size() && i < 4; ++i)
        std::fprintf(stderr, "after the change: a tone heard %.1f ms after it\n",
                     millisecondsOf(change.after[i].onset - change.changedAt));

    // From a second after the change, each tone whole and its digit shown as the new speaker
    // played it.
    const Run run{
        calls,          change.heardAfter, program.log.stops,
        change.settled, std::size_t(-1),   std::chrono::milliseconds(speakers::latencyMs())};
    const Verdict settled = judge(run);
    told(settled, run);
    const auto shownAt = digitsShown(program.echo.changes, calls.size());
    std::vector<double> shown;
    for (std::size_t i = change.settled; i < calls.size(); ++i)
        if (settled.of(i).whole() && shownAt[i])
            shown.push_back(millisecondsOf(*shownAt[i] -
                                           endOf(settled.of(i).tones.front(), change.heardAfter)));
    const auto outside = std::size_t(
        std::ranges::count_if(shown, [](double v) { return v < ShownFromMs || v > ShownToMs; }));
    const auto right = std::size_t(std::ranges::count_if(settled.calls, &Judged::whole));
    const std::optional<double> firstAfter = change.firstAfterMs();
    std::string digits = "-";
    if (!shown.empty()) {
        const Spread spread = spreadOf(shown);
        digits =
            one(spread.median, "%.1f") + " / " +
            one(std::abs(spread.max) > std::abs(spread.min) ? spread.max : spread.min, "%.1f") +
            " (" + std::to_string(outside) + " outside)";
    }

    std::printf("from %s to %s at tick %zu of %d\n", change.from.c_str(), change.to.c_str(),
                change.changedTick, bits);
    const auto latency = millisecondsOf(change.latency());
    printFigures({
        {"moved to", change.to, std::nullopt, "", "moved to"},
        {"change to the first tone heard after it, ms", firstAfter ? one(*firstAfter, "%.0f") : "-",
         std::nullopt, "at most " + one(500 + latency, "%.0f") + " (500 + latency)",
         "change to the first tone, ms"},
        {"bits asked / heard / lost / extra (pieces)",
         std::to_string(asked.size()) + " / " + std::to_string(heard.size()) + " / " +
             std::to_string(lost) + " / " + std::to_string(extra) + " (" + std::to_string(pieces) +
             " a piece)",
         std::nullopt, "the one at the change lost, twice or a piece, none wrong",
         "bits asked / heard / lost / extra (pieces)"},
        {"after a second: heard once and right", count(right, settled.calls.size()), std::nullopt,
         "all", "a second on: heard right"},
        {"  digit shown after its tone's end, median / worst", digits, std::nullopt,
         "0 to 15, none outside", "digit shown, median / worst, ms"},
    });
    return change.cameSoon() && oneAmiss && settled.passed() && outside == 0 ? 0 : 1;
}

} // namespace bench
