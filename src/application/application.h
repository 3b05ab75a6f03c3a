// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

class QSocketNotifier;

// The program's application object, at its edge to the desktop session. Without a display it
// ends the program with one line on standard error and status 1. SIGTERM, SIGINT and SIGHUP
// become endRequested(), delivered by the event loop; a signal that the program was started
// with ignored (nohup) stays ignored.
class Application : public QApplication
{
    Q_OBJECT

public:
    // One per process: the signals are the process's.
    Application(int& argc, char** argv);
    ~Application() override;

    // The one line when no display can be opened.
    static constexpr const char* NoDisplayMessage =
        "morvend: cannot open the window: no X11 or Wayland display answers "
        "(DISPLAY, WAYLAND_DISPLAY)\n";

signals:
    void endRequested();

private:
    void watchEndingSignals();
    void takeEndingSignals();

    QSocketNotifier* endingSignals = nullptr;
};
