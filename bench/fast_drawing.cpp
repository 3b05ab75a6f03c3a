// SPDX-License-Identifier: GPL-3.0-or-later
// Times the real window on the platform it is started on (run it under Xvfb):
// start-up to the first frame, and the fast drawing from the click to the last cell.
//
//   fast_drawing [launch time in ns since the epoch] [drawings, 0 for the start-up alone]

#include "firstframe.h"
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    const qint64 launched = argc > 1 ? QByteArray(argv[1]).toLongLong() : nowNs();
    const int drawings = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    QApplication application(argc, argv);
    SilentTonePlayer tones;
    TForm1 form(tones);
    const double startup = showAndWaitForFirstFrame(form, launched);
    std::printf("platform %s, device pixel ratio %.2f\n", qPrintable(application.platformName()),
                form.devicePixelRatioF());
    std::printf("start-up to first frame: %.1f ms\n", startup);
    std::printf("resident after start: %ld KiB\n", residentKiB());
    if (drawings < 1)
        return 0;
    const double limit = MessageLength * 1.0; // ms that 1679 ticks of a 1 ms timer take
    std::vector<double> times;
    for (int i = 0; i < drawings; ++i) {
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        QSignalSpy ticks(form.Timer2, &QTimer::timeout);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form.Button6, Qt::LeftButton);
        while (form.Timer2->isActive())
            ticks.wait(1000);
        const double ms = clock.nsecsElapsed() / 1e6;
        const double cpuPerTick = (cpuSeconds() - cpuBefore) * 1e6 / ticks.count();
        times.push_back(ms);
        std::printf("fast drawing %d: %.1f ms for %lld ticks, ratio %.3f to %.0f ms, "
                    "CPU %.0f us per tick\n",
                    i + 1, ms, static_cast<long long>(ticks.count()), ms / limit, limit,
                    cpuPerTick);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("fast drawing median: %.1f ms, ratio %.3f (target 2000 ms, ratio 1.2)\n", median,
                median / limit);
    return 0;
}
