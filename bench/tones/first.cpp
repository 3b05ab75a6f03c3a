// SPDX-License-Identifier: GPL-3.0-or-later
// The program started RUNS times, a player and a window each time, SENDEN clicked 0.3 to 5 s
// after the window appears, four ticks, STOP: whether each heard its first bit whole, and how
// soon after the click.
#include "columns.h"
#include "judged.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace bench
{

namespace
{

using namespace listening;

constexpr std::chrono::milliseconds FirstFrom = 300ms, FirstTo = 5s; // SENDEN after the window
constexpr int FirstTicks = 4;

// One start of the program, as heard.
struct Start {
    std::chrono::milliseconds after{};
    std::string first;                  // what became of the first tone
    std::optional<double> clickToFirst; // ms from the click to its onset, where it was heard
    std::string clickToOnset = "-";     // ms, to its onset, or to the first tone heard
    std::vector<double> leads;          // ms from each call to its tone's onset, whole tones
    std::size_t laterWhole = 0, later = 0;
    std::size_t dropouts = 0;

    bool firstWhole() const { return first == "whole"; }
};

std::string verdictOn(const Verdict& verdict, std::size_t call)
{
    const Judged& judged = verdict.of(call);
    if (judged.whole())
        return "whole";
    return judged.fault ? nameOf(*judged.fault) : "the server dropped out";
}

void printSetUp(int runs)
{
    std::printf("%s%s: the program started %d times, SENDEN clicked %lld to %lld ms after its "
                "window appeared, %d ticks, STOP\n",
                sinkAndSpeaker().c_str(), blockForced(", block ").c_str(), runs,
                qlonglong(FirstFrom.count()), qlonglong(FirstTo.count()), FirstTicks);
}

// What became of the first tone, and how soon after the click it was heard: or, where it was
// not, the first tone heard after the click, whatever it was.
void noteFirst(Start& start, const Run& run, const Verdict& verdict, Clock::time_point clicked)
{
    if (run.calls.empty()) {
        start.first = "no tick";
        return;
    }
    start.first = verdictOn(verdict, 0);
    const std::vector<PlacedTone> tones = placedTones(run.recording);
    const auto heard =
        std::ranges::find_if(tones, [&](const PlacedTone& tone) { return tone.onset > clicked; });
    if (!verdict.of(0).tones.empty()) {
        start.clickToFirst = millisecondsOf(verdict.of(0).tones.front().onset - clicked);
        start.clickToOnset = one(*start.clickToFirst, "%.1f");
    } else if (heard != tones.end()) {
        start.clickToOnset =
            one(millisecondsOf(heard->onset - clicked), "%.1f") + " (not the first's)";
    }
}

// The later tones, those heard whole of those played, and each whole one's lead.
void noteLater(Start& start, const Run& run, const Verdict& verdict)
{
    start.leads = callToOnset(verdict, run.calls);
    for (std::size_t i = 1; i < run.calls.size(); ++i)
        start.later += run.calls[i].played() ? 1 : 0;
    start.laterWhole = start.leads.size() - (start.firstWhole() ? 1 : 0);
}

// SENDEN clicked that long after the window appeared, a few ticks, STOP, and the tones heard to
// the end: when it was clicked.
Clock::time_point sendBriefly(Program& program, std::chrono::milliseconds after,
                              const MonitorRecorder& recorder)
{
    runUntil([] { return false; }, after);
    const auto clicked = Clock::now();
    QTest::mouseClick(program.form.Button1, Qt::LeftButton);
    const auto& calls = program.calls();
    runUntil([&] { return calls.size() >= std::size_t(FirstTicks); }, 5s);
    QTest::mouseClick(program.form.Button3, Qt::LeftButton);
    heardToTheEnd(calls, recorder);
    return clicked;
}

// The program started, SENDEN clicked that long after its window appeared: as heard, or nothing
// where its window did not appear.
std::optional<Start> startOnce(int number, std::chrono::milliseconds after,
                               const MonitorRecorder& recorder)
{
    const std::size_t dropoutsBefore = recorder.recorded().dropouts.size();
    const auto program = std::make_unique<Program>();
    if (!program->shown())
        return std::nullopt;
    const Clock::time_point clicked = sendBriefly(*program, after, recorder);
    const Recording recording = recorder.recorded();
    std::fprintf(stderr, "run %d:\n", number);
    const Run run = program->run(recording);
    const Verdict verdict = verdictTold(run);
    Start start;
    start.after = after;
    noteFirst(start, run, verdict, clicked);
    noteLater(start, run, verdict);
    start.dropouts = recording.dropouts.size() - dropoutsBefore;
    return start;
}

void printStarts(const std::vector<Start>& starts)
{
    printTable(
        {
            {"run", [](std::size_t r) { return std::to_string(r + 1); }},
            {"click, ms", [&](std::size_t r) { return std::to_string(starts[r].after.count()); }},
            {"first tone", [&](std::size_t r) { return starts[r].first; }},
            {"click to onset, ms", [&](std::size_t r) { return starts[r].clickToOnset; }},
            {"tick to onset, ms", [&](std::size_t r) { return figures(starts[r].leads, "%.1f"); }},
            {"later ones",
             [&](std::size_t r) { return count(starts[r].laterWhole, starts[r].later); }},
            {"dropouts", [&](std::size_t r) { return std::to_string(starts[r].dropouts); }},
        },
        starts.size());
}

std::string median(const std::vector<double>& values)
{
    return values.empty() ? std::string("-") : one(spreadOf(values).median, "%.0f");
}

std::vector<Figure> figuresOf(const std::vector<Start>& starts)
{
    std::vector<double> clickToOnset, firstLead, laterLead;
    for (const Start& start : starts) {
        if (start.clickToFirst)
            clickToOnset.push_back(*start.clickToFirst);
        const auto later = start.leads.begin() + (start.firstWhole() ? 1 : 0);
        firstLead.insert(firstLead.end(), start.leads.begin(), later);
        laterLead.insert(laterLead.end(), later, start.leads.end());
    }
    const auto wholeFirst = std::size_t(std::ranges::count_if(starts, &Start::firstWhole));
    return {
        {"first tone heard whole", count(wholeFirst, starts.size()), std::nullopt, "all",
         "first tone heard whole"},
        {"click to first onset, min / median / max, ms", figures(clickToOnset, "%.0f"),
         std::nullopt, "", "click to first onset, min / median / max, ms"},
        {"tick to onset, first tone, ms", figures(firstLead, "%.1f")},
        {"tick to onset, the later ones, ms", figures(laterLead, "%.1f")},
        {"tick to onset, first (later), median ms",
         median(firstLead) + " (" + median(laterLead) + ")", std::nullopt, "",
         "tick to onset, first (later), ms"},
    };
}

} // namespace

int firstBits(int runs)
{
    MonitorRecorder recorder;
    if (!recordersReady({&recorder})) {
        std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
        return 1;
    }
    printSetUp(runs);
    std::vector<Start> starts;
    for (int r = 0; r < runs; ++r) {
        const auto after = FirstFrom + (FirstTo - FirstFrom) * r / std::max(runs - 1, 1);
        std::optional<Start> start = startOnce(r + 1, after, recorder);
        if (!start)
            return 1;
        starts.push_back(std::move(*start));
    }
    printStarts(starts);
    printFigures(figuresOf(starts));
    return std::ranges::all_of(starts, &Start::firstWhole) ? 0 : 1;
}

} // namespace bench
