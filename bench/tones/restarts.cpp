// SPDX-License-Identifier: GPL-3.0-or-later
// SENDEN clicked again and again, SECONDS long, each time a few ticks into the run and a moment
// after a tick, while tones are on their way to the speaker: the one being heard plays to its
// end, those taken back are heard nowhere, and each new run is heard from its first bit, every
// tone whole and on its beat; the witness tells what the server itself did meanwhile.
#include "columns.h"
#include "judged.h"
#include "program.h"
#include "scenarios.h"

#include "transmission/message.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <array>
#include <optional>

namespace bench
{

namespace
{

using namespace listening;

// Into each run, as many ticks, and then as many ms after the last one, as a user might click:
// at every moment a tick's tone may be between the player and the speaker.
constexpr std::array<int, 9> TicksInto{4, 7, 10, 5, 12, 8, 6, 11, 9};
constexpr std::array<int, 10> MsAfter{5, 20, 35, 45, 50, 55, 60, 75, 100, 145};

// SENDEN clicked again and again for that many seconds: the first call of each run begun, or
// nothing where the ticks stopped coming.
std::optional<std::vector<std::size_t>> clickAgainAndAgain(Program& program, int seconds)
{
    const auto& calls = program.calls();
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::size_t> firsts;
    for (std::size_t r = 0; Clock::now() < until; ++r) {
        firsts.push_back(calls.size());
        QTest::mouseClick(program.form.Button1, Qt::LeftButton);
        const std::size_t tick = firsts.back() + std::size_t(TicksInto[r % TicksInto.size()]);
        if (!runUntil([&] { return calls.size() >= tick; }, 5s))
            return std::nullopt;
        const auto after = std::chrono::milliseconds(MsAfter[r % MsAfter.size()]);
        runUntil([&] { return Clock::now() >= calls.back().start + after; }, 1s);
    }
    return firsts;
}

// How the runs begun were heard: each is to ask for the message from its first bit and to hear
// its first tone whole.
struct Begun {
    std::size_t runs = 0, fromFirst = 0, firstWhole = 0;

    bool right() const { return fromFirst == runs && firstWhole == runs; }
};

Begun begunOf(const std::vector<ToneCall>& calls, const std::vector<std::size_t>& firsts,
              const Verdict& verdict)
{
    Begun begun{firsts.size()};
    for (std::size_t r = 0; r < firsts.size(); ++r) {
        const std::size_t end = r + 1 < firsts.size() ? firsts[r + 1] : calls.size();
        const std::vector<ToneCall> own(calls.begin() + std::ptrdiff_t(firsts[r]),
                                        calls.begin() + std::ptrdiff_t(end));
        begun.fromFirst += bitsAskedFor(own) == MessageBits.substr(0, own.size()) ? 1 : 0;
        begun.firstWhole += end > firsts[r] && verdict.of(firsts[r]).whole() ? 1 : 0;
    }
    return begun;
}

std::vector<Figure> figuresOf(const std::vector<ToneCall>& calls, const Begun& begun,
                              const Verdict& verdict, const Recording& recording)
{
    const auto stopped = std::size_t(std::ranges::count_if(calls, &ToneCall::stopped));
    const auto played = std::size_t(std::ranges::count_if(calls, &ToneCall::played));
    using enum Fault;
    return {
        {"runs begun", std::to_string(begun.runs), std::nullopt, "", "runs begun"},
        {"ticks / tones taken back", std::to_string(calls.size()) + " / " + std::to_string(stopped),
         std::nullopt, "", "ticks / taken back"},
        {"tones played heard once and right", count(wholeTones(verdict), played), std::nullopt,
         "all", "heard once and right"},
        {"split / cut / lost / stray / late",
         faultCounts(verdict, {{Split}, {Cut}, {Lost}, {Stray}, {Late}}), std::nullopt, "none",
         "split / cut / lost / stray / late"},
        {"  merged / wrong / told off",
         faultCounts(verdict, {{Merged}, {Wrong}, {ToldOff, Untold}}), std::nullopt, "none"},
        {"runs from the first bit / its tone whole",
         count(begun.fromFirst, begun.runs) + " / " + count(begun.firstWhole, begun.runs),
         std::nullopt, "all", "from the first bit / its tone whole"},
        {"digits shown wrong, early or never",
         faultCounts(verdict, {{DigitWrong, DigitEarly, DigitMissing}}), std::nullopt, "none"},
        {"dropouts of the server's own / tones and beats left out",
         std::to_string(recording.dropouts.size()) + " / " +
             std::to_string(verdict.excusedFrom(Check::Heard)) + " and " +
             std::to_string(verdict.excusedFrom(Check::Beat)),
         std::nullopt, "each named; at most " + std::to_string(verdict.mostExcused) + " each",
         "server's dropouts / left out"},
    };
}

} // namespace

int restarts(int seconds)
{
    MonitorRecorder recorder;
    Program program;
    if (!program.ready({&recorder}))
        return 1;
    const std::optional<std::vector<std::size_t>> firsts = clickAgainAndAgain(program, seconds);
    if (!firsts)
        return 1;
    QTest::mouseClick(program.form.Button3, Qt::LeftButton);
    program.hearToTheEnd(recorder);

    const Recording recording = recorder.recorded();
    const Verdict verdict = verdictTold(program.run(recording));
    const Begun begun = begunOf(program.calls(), *firsts, verdict);
    std::printf("%s: SENDEN %zu times in %d s\n", sinkAndSpeaker().c_str(), begun.runs, seconds);
    printFigures(figuresOf(program.calls(), begun, verdict, recording));
    return verdict.passed() && begun.right() ? 0 : 1;
}

} // namespace bench
