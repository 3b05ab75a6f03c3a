// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/pulsetoneplayer.h"
#include "window/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral(MORVEND_APP_ID)); // its .desktop file
    PulseTonePlayer tones;
    TForm1 Form1(tones);
    Form1.showMaximized();
    return application.exec();
}
