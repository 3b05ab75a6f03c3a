// SPDX-License-Identifier: GPL-3.0-or-later
// bench_tones [BITS=60], under scripts/with-pulse.sh: times a sending run and what was heard.
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"

#include "tones/pulsetoneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{

using namespace std::chrono_literals;

constexpr auto Tick = 150ms;

// Runs the event loop until the condition holds or the time is up; no sleeping in between.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

void print(const char* what, const Spread& spread, const char* target)
{
    std::printf("%-34s %s   [target: %s]\n", what, toText(spread).c_str(), target);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int bits = argc > 1 ? std::atoi(argv[1]) : 60;
    if (bits < 2 || bits > MessageLength) {
        std::fprintf(stderr, "usage: %s [BITS], 2 to %d\n", argv[0], MessageLength);
        return 2;
    }
    if (!SoundServer().isPrivate()) {
        std::fprintf(stderr, "%s: run me through scripts/with-pulse.sh\n", argv[0]);
        return 2;
    }

    PulseTonePlayer player;
    ToneCallLog log(player);
    MonitorRecorder recorder;
    if (!runUntil([&] { return player.ready() && recorder.recording(); }, 10s)) {
        std::fprintf(stderr, "%s: the sound server does not answer\n", argv[0]);
        return 1;
    }
    TForm1 form(log);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;

    const auto clicked = Clock::now();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const auto started = Clock::now();
    const auto runTime = std::chrono::milliseconds(Tick) * bits + 5s;
    if (!runUntil([&] { return log.calls.size() >= std::size_t(bits); }, runTime))
        return 1;
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    const auto lastEnd = log.calls.back().end;
    runUntil([&] { return recorder.heardUntil() > lastEnd + 300ms; }, 5s);

    std::vector<ToneCall> calls = log.calls;
    calls.resize(std::size_t(bits)); // ticks that came while STOP was being clicked do not count
    const std::vector<PlacedTone> heard = placedTones(recorder.recorded());
    const auto perCall = tonesOfCalls(calls, heard);
    std::vector<PlacedTone> tones; // of the ticks heard once, as asked
    std::size_t silent = 0, doubled = 0, wrong = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (perCall[i].empty())
            ++silent;
        else if (perCall[i].size() > 1)
            ++doubled;
        else if (bitOf(perCall[i].front().tone) != (calls[i].name == "hoch" ? '1' : '0'))
            ++wrong;
        else
            tones.push_back(perCall[i].front());
    }
    const std::string asked = bitsAskedFor(calls);
    std::printf("bits: %zu ticks, %zu tones heard; %zu ticks silent, %zu with more than one "
                "tone, %zu heard wrong; message %s\n",
                calls.size(), heard.size(), silent, doubled, wrong,
                asked == MessageBits.substr(0, asked.size()) ? "in order" : "NOT in order");

    const std::vector<double> durations = callDurations(calls);
    std::printf("%-34s %.2f ms   [target: 76 to 95 ms]\n", "first play call:", durations.front());
    print("play calls:", spreadOf(durations), "76 to 95 ms each");
    std::printf("%-34s %zd\n", "  outside 76 to 95 ms:",
                std::ranges::count_if(durations, [](double d) { return d < 76 || d > 95; }));

    std::vector<double> lateness = tickLateness(calls, started, Tick);
    print("tick start - (click + n x 150 ms):", spreadOf(lateness), "within 2 ms");
    for (double& value : lateness)
        value = std::abs(value);
    std::printf("%-34s %.2f ms; %zd ticks off by more than 2 ms\n",
                "  largest deviation:", spreadOf(lateness).max,
                std::ranges::count_if(lateness, [](double d) { return d > 2; }));

    std::vector<double> spacing, offPace, lengths;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        lengths.push_back(1000.0 * double(tones[i].tone.length) / Recording::Rate);
        if (i == 0)
            continue;
        spacing.push_back(milliseconds(tones[i].onset - tones[i - 1].onset));
        offPace.push_back(std::abs(spacing.back() - milliseconds(Tick)));
    }
    print("onset spacing:", spreadOf(spacing), "stddev at most 2.5 ms");
    std::printf("%-34s %.2f ms\n", "  largest deviation from 150 ms:", spreadOf(offPace).max);
    print("tone lengths:", spreadOf(lengths), "79 to 81 ms");
    if (!tones.empty())
        std::printf("%-34s %.2f ms   [target: at most 160 ms]\n",
                    "click to first onset:", milliseconds(tones.front().onset - clicked));
    std::vector<double> callToOnset;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (perCall[i].size() == 1)
            callToOnset.push_back(milliseconds(perCall[i].front().onset - calls[i].start));
    print("call start to its onset:", spreadOf(callToOnset), "-");
    return tones.size() == calls.size() ? 0 : 1;
}
