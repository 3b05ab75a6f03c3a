// Times the real window on the platform it is started on (run it under Xvfb):
// start-up to the first frame, and the fast drawing from the click to the last cell.
//
//   fast_drawing [launch time in ns since the epoch] [drawings]

#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Notes when the window has painted its first frame.
class FirstFrame : public QObject
{
public:
    qint64 at = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at == 0)
            QTimer::singleShot(0, this, [this] { at = nowNs(); });
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    const qint64 launched = argc > 1 ? QByteArray(argv[1]).toLongLong() : nowNs();
    const int drawings = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    QApplication application(argc, argv);
    SilentTonePlayer tones;
    TForm1 form(tones);
    FirstFrame firstFrame;
    form.installEventFilter(&firstFrame);
    form.showMaximized();
    QElapsedTimer waited;
    waited.start();
    while (firstFrame.at == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double startup = (firstFrame.at - launched) / 1e6;
    std::printf("platform %s, device pixel ratio %.2f\n", qPrintable(application.platformName()),
                form.devicePixelRatioF());
    std::printf("start-up to first frame: %.1f ms (target 300 ms)\n", startup);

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
