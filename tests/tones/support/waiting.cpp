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
    // The answer that ends the wait is the one told: a stage in passing may answer otherwise
    // a moment later.
    bool met = condition();
    if (met)
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((met = condition()))
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return met;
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
