// SPDX-License-Identifier: GPL-3.0-or-later
#include "application/application.h"
#include "tones/pulsetoneplayer.h"
#include "window/Unit1.h"

int main(int argc, char* argv[])
{
    Application application(argc, argv); // without a display: one line, status 1
    QApplication::setDesktopFileName(QStringLiteral(MORVEND_APP_ID)); // its .desktop file
    PulseTonePlayer tones;
    TForm1 Form1(tones);
    // SIGTERM, SIGINT and SIGHUP end the program as closing its window does.
    QObject::connect(&application, &Application::endRequested, &Form1, &TForm1::close);
    Form1.showMaximized();
    return application.exec();
}
