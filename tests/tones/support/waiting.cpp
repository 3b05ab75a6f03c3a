// SPDX-License-Identifier: GPL-3.0-or-later
#include "waiting.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

namespace listening
{

bool waitFor(const std::function<bool()>& condition, int timeout)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!condition())
        loop.exec();
    return condition();
}

bool inTheBackground(const std::function<bool()>& work)
{
    std::atomic<bool> done = false;
    bool result = false;
    std::thread thread([&] {
        result = work();
        done = true;
    });
    waitFor([&] { return done.load(); }, 10000);
    thread.join();
    return result;
}

} // namespace listening
