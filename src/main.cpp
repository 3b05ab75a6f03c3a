#include "tones/pulsetoneplayer.h"
#include "window/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    PulseTonePlayer tones;
    TForm1 Form1(tones);
    Form1.showMaximized();
    return application.exec();
}
