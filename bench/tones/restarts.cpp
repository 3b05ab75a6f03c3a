// SPDX-License-Identifier: GPL-3.0-or-later
// SENDEN clicked again and again, SECONDS long, each time a few ticks into the run and a moment
// after a tick, while tones are on their way to the speaker: the one being heard plays to its
// end, those taken back are heard nowhere, and each new run is heard from its first bit, every
// tone whole and on its beat; the witness tells what the server itself did meanwhile.
#include "columns.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"
#include "support/speakers.h"

#include "transmission/message.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <array>

namespace bench
{

namespace
{

using namespace listening;

// Into each run, as many ticks, and then as many ms after the last one, as a user might click:
// at every moment a tick's tone may be between the player and the speaker.
constexpr std::array<int, 9> TicksInto{4, 7, 10, 5, 12, 8, 6, 11, 9};
constexpr std::array<int, 10> MsAfter{5, 20, 35, 45, 50, 55, 60, 75, 100, 145};

} // namespace

int restarts(int seconds)
{
    MonitorRecorder recorder;
    Program program;
    if (!program.ready({&recorder}))
        return 1;
    const auto& calls = program.calls();
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::size_t> firsts; // each run's first call
    for (std::size_t r = 0; Clock::now() < until; ++r) {
        firsts.push_back(calls.size());
        QTest::mouseClick(program.form.Button1, Qt::LeftButton);
        const std::size_t tick = firsts.back() + std::size_t(TicksInto[r % TicksInto.size()]);
        if (!runUntil([&] { return calls.size() >= tick; }, 5s))
            return 1;
        const auto after = std::chrono::milliseconds(MsAfter[r % MsAfter.size()]);
        runUntil([&] { return Clock::now() >= calls.back().start + after; }, 1s);
    }
    QTest::mouseClick(program.form.Button3, Qt::LeftButton);
    if (!heardToTheEnd(calls, recorder))
        std::fprintf(stderr, "bench_tones: tones not told heard within 5 s\n");

    const Recording recording = recorder.recorded();
    const Run run = program.run(recording);
    const Verdict verdict = judge(run);
    told(verdict, run);
    // Each run asked for the message from its first bit, and heard its first tone whole.
    std::size_t fromFirst = 0, firstWhole = 0;
    for (std::size_t r = 0; r < firsts.size(); ++r) {
        const std::size_t end = r + 1 < firsts.size() ? firsts[r + 1] : calls.size();
        const std::vector<ToneCall> own(calls.begin() + std::ptrdiff_t(firsts[r]),
                                        calls.begin() + std::ptrdiff_t(end));
        fromFirst += bitsAskedFor(own) == MessageBits.substr(0, own.size()) ? 1 : 0;
        firstWhole += end > firsts[r] && verdict.of(firsts[r]).whole() ? 1 : 0;
    }
    const auto stopped = std::size_t(std::ranges::count_if(calls, &ToneCall::stopped));
    const auto played = std::size_t(std::ranges::count_if(calls, &ToneCall::played));
    const auto whole = std::size_t(std::ranges::count_if(verdict.calls, &Judged::whole));
    const auto n = [&](Fault fault) { return std::to_string(verdict.count(fault)); };
    const auto digits = verdict.count(Fault::DigitWrong) + verdict.count(Fault::DigitEarly) +
                        verdict.count(Fault::DigitMissing);

    std::printf("sink %s, speaker %d ms: SENDEN %zu times in %d s\n",
                qgetenv("MORVEND_SINK").constData(), speakers::latencyMs(), firsts.size(), seconds);
    printFigures({
        {"runs begun", std::to_string(firsts.size()), std::nullopt, "", "runs begun"},
        {"ticks / tones taken back", std::to_string(calls.size()) + " / " + std::to_string(stopped),
         std::nullopt, "", "ticks / taken back"},
        {"tones played heard once and right", count(whole, played), std::nullopt, "all",
         "heard once and right"},
        {"split / cut / lost / stray / late",
         n(Fault::Split) + " / " + n(Fault::Cut) + " / " + n(Fault::Lost) + " / " +
             n(Fault::Stray) + " / " + n(Fault::Late),
         std::nullopt, "none", "split / cut / lost / stray / late"},
        {"  merged / wrong / told off",
         n(Fault::Merged) + " / " + n(Fault::Wrong) + " / " +
             std::to_string(verdict.count(Fault::ToldOff) + verdict.count(Fault::Untold)),
         std::nullopt, "none"},
        {"runs from the first bit / its tone whole",
         count(fromFirst, firsts.size()) + " / " + count(firstWhole, firsts.size()), std::nullopt,
         "all", "from the first bit / its tone whole"},
        {"digits shown wrong, early or never", std::to_string(digits), std::nullopt, "none"},
        {"dropouts of the server's own / tones and beats left out",
         std::to_string(recording.dropouts.size()) + " / " +
             std::to_string(verdict.excusedFrom(Check::Heard)) + " and " +
             std::to_string(verdict.excusedFrom(Check::Beat)),
         std::nullopt, "each named; at most " + std::to_string(verdict.mostExcused) + " each",
         "server's dropouts / left out"},
    });
    return verdict.passed() && fromFirst == firsts.size() && firstWhole == firsts.size() ? 0 : 1;
}

} // namespace bench
