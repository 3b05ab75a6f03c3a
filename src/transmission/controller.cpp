// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller.h"

#include "message.h"
#include "windowoperations.h"

namespace
{
std::string_view toneFor(bool one)
{
    return one ? "hoch" : "tief";
}
} // namespace

TransmissionController::TransmissionController(WindowOperations& window) : window(window) {}

void TransmissionController::FormCreate()
{
    resetCounters();
    run.MessageBits = MessageBits;
    run.EchoText = ' ';
}

void TransmissionController::Button1Click()
{
    window.showControl(Control::Button4, false);
    window.showControl(Control::Button6, false);
    run.BitPos = 0;
    window.setEdit1Text(" ");
    run.EchoText = ' ';
    window.refresh();
    window.showControl(Control::Edit1, true);
    window.setTimerEnabled(Timer::Timer2, false);
    window.setTimerEnabled(Timer::Timer1, true);
}

void TransmissionController::Button2Click()
{
    window.closeWindow();
}

void TransmissionController::Button3Click()
{
    run.ClearBeforeDraw = true;
    resetCounters();
    window.showControl(Control::Button4, true);
    window.showControl(Control::Button6, true);
    window.showControl(Control::Button1, true);
    window.setTimerEnabled(Timer::Timer1, false);
    window.setTimerEnabled(Timer::Timer2, false);
}

void TransmissionController::Button4Click()
{
    startDrawing(true, SendingInterval);
}

void TransmissionController::Button6Click()
{
    startDrawing(false, FastInterval);
}

void TransmissionController::startDrawing(bool withSound, int interval)
{
    if (run.ClearBeforeDraw)
        window.refresh();
    run.ClearBeforeDraw = false;
    window.showControl(Control::Button1, false);
    window.showControl(Control::Edit1, false);
    window.setTimerEnabled(Timer::Timer1, false);
    window.setTimerEnabled(Timer::Timer2, true);
    run.DrawWithSound = withSound;
    window.setTimer2Interval(interval);
}

void TransmissionController::Timer1Timer()
{
    ++run.BitPos;
    const char digit = run.MessageBits[run.BitPos - 1];
    window.playTone(toneFor(isOne(digit)));
    run.EchoText.insert(run.EchoText.begin(), digit);
    window.setEdit1Text(run.EchoText);
    // The message has no bit after the last: the sending run ends itself, the digits stay.
    if (run.BitPos >= MessageLength) {
        window.setTimerEnabled(Timer::Timer1, false);
        run.BitPos = 0;
    }
}

void TransmissionController::Timer2Timer()
{
    ++run.BitPos;
    if (++run.GridCol > GridColumns) {
        run.GridCol = 1;
        ++run.GridRow;
    }
    const bool bit = isOne(run.MessageBits[run.BitPos - 1]);
    if (run.DrawWithSound)
        window.playTone(toneFor(bit));
    window.paintCell(run.GridCol, run.GridRow, bit);
    if (run.BitPos >= MessageLength) {
        window.setTimerEnabled(Timer::Timer2, false);
        resetCounters();
        run.ClearBeforeDraw = true;
    }
}

void TransmissionController::resetCounters()
{
    run.BitPos = 0;
    run.GridCol = 0;
    run.GridRow = 1;
}
