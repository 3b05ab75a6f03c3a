// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Start-up figures shared by the window benchmarks: the launch time comes from the shell that
// starts the process, so that loading the libraries counts too.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <chrono>

inline qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds from the launch to the end of the window's first paint, or -1.
inline double showAndWaitForFirstFrame(QWidget& window, qint64 launchedNs)
{
    struct Watcher : QObject {
        qint64 at = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Noted once the paint has been handled and flushed.
            if (event->type() == QEvent::Paint && at == 0)
                QTimer::singleShot(0, this, [this] { at = nowNs(); });
            return false;
        }
    } watcher;
    window.installEventFilter(&watcher);
    window.showMaximized();
    QElapsedTimer waited;
    waited.start();
    while (watcher.at == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    window.removeEventFilter(&watcher);
    return watcher.at ? (watcher.at - launchedNs) / 1e6 : -1;
}

inline long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
