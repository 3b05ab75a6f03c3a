// SPDX-License-Identifier: GPL-3.0-or-later
// Times the real window on the platform it is started on (run it under Xvfb or a compositor):
// start-up to the first frame, and the fast drawing from the click to the last cell against
// 1679 ticks of a timer that does nothing, timed just before in the same process; the CPU per
// tick of both, and the frames in which the cells reached the window. On standard error each
// drawing stands between two lines "morvend: drawing begins" and "morvend: drawing ends after
// N ms", for counting what WAYLAND_DEBUG=client shows between them.
//
//   fast_drawing [launch time in ns since the epoch] [drawings, 0 for the start-up alone]

#include "firstframe.h"
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"
#include "window/cellpainter.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Run {
    double ms = 0;
    qsizetype ticks = 0;
    double cpuPerTickUs = 0;
};

// Runs the event loop until the timer has ticked for the last time.
Run timed(QTimer& timer, const std::function<void()>& begin)
{
    QSignalSpy ticks(&timer, &QTimer::timeout);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    begin();
    while (timer.isActive())
        ticks.wait(1000);
    const double ms = clock.nsecsElapsed() / 1e6;
    return {ms, ticks.count(), (cpuSeconds() - cpuBefore) * 1e6 / ticks.count()};
}

// The pace that the platform's timer alone keeps: 1679 ticks of 1 ms, each doing nothing.
Run timerAlone()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    int left = MessageLength;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (--left == 0)
            timer.stop();
    });
    return timed(timer, [&] { timer.start(); });
}

// The paints of the cells, one a frame.
struct FrameCounter : QObject {
    int frames = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        frames += event->type() == QEvent::Paint;
        return false;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The platform, the window's start-up to its first frame, and the memory it holds then.
void printStart(const TForm1& form, double startupMs)
{
    std::printf("platform %s, device pixel ratio %.2f, display %.0f Hz\n",
                qPrintable(QGuiApplication::platformName()), form.devicePixelRatioF(),
                form.screen()->refreshRate());
    std::printf("start-up to first frame: %.1f ms\n", startupMs);
    std::printf("resident after start: %ld KiB\n", residentKiB());
}

} // namespace

int main(int argc, char* argv[])
{
    const qint64 launched = argc > 1 ? QByteArray(argv[1]).toLongLong() : nowNs();
    const int drawings = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    QApplication application(argc, argv);
    SilentTonePlayer tones;
    TForm1 form(tones);
    printStart(form, showAndWaitForFirstFrame(form, launched));
    if (drawings < 1)
        return 0;
    FrameCounter counter;
    form.findChild<CellPainter*>()->installEventFilter(&counter);
    std::vector<double> times, limits;
    for (int i = 0; i < drawings; ++i) {
        const Run alone = timerAlone();
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        counter.frames = 0;
        std::fprintf(stderr, "morvend: drawing begins\n");
        const Run drawing =
            timed(*form.Timer2, [&] { QTest::mouseClick(form.Button6, Qt::LeftButton); });
        std::fprintf(stderr, "morvend: drawing ends after %.1f ms\n", drawing.ms);
        times.push_back(drawing.ms);
        limits.push_back(alone.ms);
        std::printf("fast drawing %d: %.1f ms for %lld ticks, ratio %.3f to the timer alone "
                    "(%.1f ms), %.3f to 1679 ms; CPU per tick %.0f us (timer alone %.0f us); "
                    "%d frames, %.0f a second\n",
                    i + 1, drawing.ms, static_cast<long long>(drawing.ticks), drawing.ms / alone.ms,
                    alone.ms, drawing.ms / MessageLength, drawing.cpuPerTickUs, alone.cpuPerTickUs,
                    counter.frames, counter.frames * 1000 / drawing.ms);
    }
    std::printf("fast drawing median: %.1f ms, ratio %.3f to 1679 ms; timer alone median %.1f "
                "ms (targets 1750 ms at scale 1, 1850 ms at scale 2)\n",
                median(times), median(times) / MessageLength, median(limits));
    return 0;
}
