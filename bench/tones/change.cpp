// SPDX-License-Identifier: GPL-3.0-or-later
// A sending run whose speaker changes halfway (--changes): moved to another sink, to a speaker
// of 200 ms, or unplugged (on PipeWire a speaker, --speaker MS), as the tests change it. How soon
// the new speaker plays, the bits lost, and whether the digits follow.
#include "columns.h"
#include "judged.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"
#include "support/speakers.h"

#include <string>

namespace bench
{

namespace
{

using namespace listening;

// The bits asked for against those heard across the change. A piece of the tone cut at the
// change is too short to tell its bit ('?'): heard beside that bit on the other speaker, or in
// its place.
struct Bits {
    std::string asked, heard; // heard without the pieces
    std::size_t pieces = 0, lost = 0, extra = 0;
    bool oneAmiss = false; // all but one, as the change may cost

    std::string figures() const
    {
        return std::to_string(asked.size()) + " / " + std::to_string(heard.size()) + " / " +
               std::to_string(lost) + " / " + std::to_string(extra) + " (" +
               std::to_string(pieces) + " a piece)";
    }
};

Bits bitsOf(std::string asked, std::string heard)
{
    Bits bits;
    bits.oneAmiss = oneBitAmiss(asked, heard);
    bits.pieces = std::size_t(std::erase(heard, '?'));
    const std::size_t common = commonLength(asked, heard);
    bits.lost = asked.size() - common, bits.extra = heard.size() - common;
    bits.asked = std::move(asked), bits.heard = std::move(heard);
    return bits;
}

// The bits asked for and heard, and when the first tones after the change were heard.
void tellChange(const SpeakerChange& change, const std::string& asked, const std::string& heard)
{
    std::fprintf(stderr, "asked %s\nheard %s\n", asked.c_str(), heard.c_str());
    for (std::size_t i = 0; i < change.after.size() && i < 4; ++i)
        std::fprintf(stderr, "after the change: a tone heard %.1f ms after it\n",
                     millisecondsOf(change.after[i].onset - change.changedAt));
}

// From a second after the change on, each tone heard whole on the new speaker.
Verdict settledOf(const SpeakerChange& change, const Program& program)
{
    return verdictTold({program.calls(), change.heardAfter, program.log.stops, change.settled,
                        std::size_t(-1), std::chrono::milliseconds(speakers::latencyMs())});
}

std::vector<Figure> figuresOf(const SpeakerChange& change, const Bits& bits, const Verdict& settled,
                              const std::vector<double>& shown)
{
    const std::optional<double> firstAfter = change.firstAfterMs();
    const auto latency = millisecondsOf(change.latency());
    return {
        {"moved to", change.to, std::nullopt, "", "moved to"},
        {"change to the first tone heard after it, ms", firstAfter ? one(*firstAfter, "%.0f") : "-",
         std::nullopt, "at most " + one(500 + latency, "%.0f") + " (500 + latency)",
         "change to the first tone, ms"},
        {"bits asked / heard / lost / extra (pieces)", bits.figures(), std::nullopt,
         "the one at the change lost, twice or a piece, none wrong",
         "bits asked / heard / lost / extra (pieces)"},
        {"after a second: heard once and right", count(wholeTones(settled), settled.calls.size()),
         std::nullopt, "all", "a second on: heard right"},
        shownFigure("  digit shown after its tone's end, median / worst", shown),
    };
}

// The speaker changed halfway through a run of that many bits; says why where it could not be.
bool changedHalfway(SpeakerChange& change, Program& program, int bits)
{
    if (!change.recording() || !program.ready({}))
        return false;
    if (const auto failed = change.run(program.form, program.calls(), bits / 2, bits - bits / 2)) {
        std::fprintf(stderr, "bench_tones: %s\n", failed->c_str());
        return false;
    }
    return true;
}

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
    if (!changedHalfway(change, program, bits))
        return 1;

    const std::string asked = bitsAskedFor(program.calls()), heard = change.bitsHeard();
    tellChange(change, asked, heard);
    const Bits heardBits = bitsOf(asked, heard);
    const Verdict settled = settledOf(change, program);
    const std::vector<double> shown =
        shownAfterEnd(settled, change.heardAfter, program.echo.changes, program.calls().size());

    std::printf("from %s to %s at tick %zu of %d\n", change.from.c_str(), change.to.c_str(),
                change.changedTick, bits);
    printFigures(figuresOf(change, heardBits, settled, shown));
    const bool passed =
        change.cameSoon() && heardBits.oneAmiss && settled.passed() && shownOutside(shown) == 0;
    return passed ? 0 : 1;
}

} // namespace bench
