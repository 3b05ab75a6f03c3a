// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for the program's start-up: a Qt window that does nothing.
//
//   minimal_window [launch time in ns since the epoch]

#include "firstframe.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    const qint64 launched = argc > 1 ? QByteArray(argv[1]).toLongLong() : nowNs();
    QApplication application(argc, argv);
    QWidget window;
    const double startup = showAndWaitForFirstFrame(window, launched);
    std::printf("start-up to first frame: %.1f ms\n", startup);
    std::printf("resident after start: %ld KiB\n", residentKiB());
    return 0;
}
