// SPDX-License-Identifier: GPL-3.0-or-later
// The program started RUNS times, a player and a window each time, SENDEN clicked 0.3 to 5 s
// after the window appears, four ticks, STOP: whether each heard its first bit whole, and how
// soon after the click.
#include "columns.h"
#include "program.h"
#include "scenarios.h"

#include "support/figures.h"
#include "support/speakers.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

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
    std::string first;              // what became of the first tone
    std::string clickToOnset = "-"; // ms, to its onset, or to the first tone heard
    std::vector<double> leads;      // ms from each call to its tone's onset, whole tones
    std::size_t laterWhole = 0, later = 0;
    std::size_t dropouts = 0;
};

std::string verdictOn(const Verdict& verdict, std::size_t call)
{
    const Judged& judged = verdict.of(call);
    if (judged.whole())
        return "whole";
    return judged.fault ? nameOf(*judged.fault) : "the server dropped out";
}

} // namespace

int firstBits(int runs)
{
    MonitorRecorder recorder;
    if (!recordersReady({&recorder})) {
        std::fprintf(stderr, "bench_tones: the sound server does not answer\n");
        return 1;
    }
    std::printf(
        "sink %s, speaker %d ms%s: the program started %d times, SENDEN clicked %lld to "
        "%lld ms after its window appeared, %d ticks, STOP\n",
        qgetenv("MORVEND_SINK").constData(), speakers::latencyMs(),
        qEnvironmentVariableIntValue("MORVEND_BLOCK") > 0
            ? qPrintable(QStringLiteral(", block forced to %1").arg(qgetenv("MORVEND_BLOCK")))
            : "",
        runs, qlonglong(FirstFrom.count()), qlonglong(FirstTo.count()), FirstTicks);
    std::vector<Start> starts;
    std::vector<double> clickToOnset, firstLead, laterLead;
    for (int r = 0; r < runs; ++r) {
        Start start;
        start.after = FirstFrom + (FirstTo - FirstFrom) * r / std::max(runs - 1, 1);
        const std::size_t dropoutsBefore = recorder.recorded().dropouts.size();
        auto program = std::make_unique<Program>();
        if (!program->shown())
            return 1;
        runUntil([] { return false; }, start.after);
        const auto clicked = Clock::now();
        QTest::mouseClick(program->form.Button1, Qt::LeftButton);
        const auto& calls = program->calls();
        runUntil([&] { return calls.size() >= std::size_t(FirstTicks); }, 5s);
        QTest::mouseClick(program->form.Button3, Qt::LeftButton);
        heardToTheEnd(calls, recorder);
        const Recording recording = recorder.recorded();
        std::fprintf(stderr, "run %d:\n", r + 1);
        const Run run = program->run(recording);
        const Verdict verdict = judge(run);
        told(verdict, run);
        start.dropouts = recording.dropouts.size() - dropoutsBefore;
        if (calls.empty()) {
            start.first = "no tick";
        } else {
            start.first = verdictOn(verdict, 0);
            // The first tone heard after the click, whatever it was.
            const std::vector<PlacedTone> tones = placedTones(recording);
            const auto heard = std::ranges::find_if(
                tones, [&](const PlacedTone& tone) { return tone.onset > clicked; });
            if (!verdict.of(0).tones.empty()) {
                clickToOnset.push_back(millisecondsOf(verdict.of(0).tones.front().onset - clicked));
                start.clickToOnset = one(clickToOnset.back(), "%.1f");
            } else if (heard != tones.end()) {
                start.clickToOnset =
                    one(millisecondsOf(heard->onset - clicked), "%.1f") + " (not the first's)";
            }
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i > 0 && calls[i].played())
                ++start.later;
            if (!verdict.of(i).whole())
                continue;
            const double lead = millisecondsOf(verdict.of(i).tones.front().onset - calls[i].start);
            (i == 0 ? firstLead : laterLead).push_back(lead);
            start.leads.push_back(lead);
            start.laterWhole += i > 0 ? 1 : 0;
        }
        starts.push_back(std::move(start));
    }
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
    const auto wholeFirst =
        std::size_t(std::ranges::count(starts, std::string("whole"), &Start::first));
    const auto median = [](const std::vector<double>& values) {
        return values.empty() ? std::string("-") : one(spreadOf(values).median, "%.0f");
    };
    printFigures({
        {"first tone heard whole", count(wholeFirst, starts.size()), std::nullopt, "all",
         "first tone heard whole"},
        {"click to first onset, min / median / max, ms", figures(clickToOnset, "%.0f"),
         std::nullopt, "", "click to first onset, min / median / max, ms"},
        {"tick to onset, first tone, ms", figures(firstLead, "%.1f")},
        {"tick to onset, the later ones, ms", figures(laterLead, "%.1f")},
        {"tick to onset, first (later), median ms",
         median(firstLead) + " (" + median(laterLead) + ")", std::nullopt, "",
         "tick to onset, first (later), ms"},
    });
    return wholeFirst == starts.size() ? 0 : 1;
}

} // namespace bench
