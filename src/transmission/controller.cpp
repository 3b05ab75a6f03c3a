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

// What a screen reader says when the mode changes: what the user can do now, in few words.
namespace Told
{
constexpr std::string_view Sending = "Senden beginnt.";
constexpr std::string_view Sent = "Senden beendet: alle 1679 Bits gesendet.";
constexpr std::string_view DrawingButtonsShown =
    "Gestoppt. Die Knöpfe Rechteck und Rechteck schnell sind jetzt da.";
constexpr std::string_view DrawingStopped = "Zeichnen gestoppt. SENDEN ist wieder da.";
constexpr std::string_view SendenBack = "Gestoppt. SENDEN ist wieder da.";
constexpr std::string_view SlowDrawing =
    "Zeichnen beginnt, mit Tönen. SENDEN und die gesendeten Bits sind ausgeblendet.";
constexpr std::string_view FastDrawing =
    "Zeichnen beginnt, schnell und ohne Töne. SENDEN und die gesendeten Bits sind ausgeblendet.";
constexpr std::string_view SlowDrawingAgain = "Zeichnen beginnt von vorn, mit Tönen.";
constexpr std::string_view FastDrawingAgain = "Zeichnen beginnt von vorn, schnell und ohne Töne.";
constexpr std::string_view SlowerDrawing = "Zeichnen geht mit Tönen weiter.";
constexpr std::string_view FasterDrawing = "Zeichnen geht schnell weiter, ohne Töne.";
constexpr std::string_view Drawn = "Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet.";
} // namespace Told
} // namespace

std::string progressText(int bits)
{
    if (bits <= 0)
        return {};
    return "Bit " + std::to_string(bits) + " von " + std::to_string(MessageLength);
}

TransmissionController::TransmissionController(WindowOperations& window) : window(window) {}

void TransmissionController::FormCreate()
{
    resetCounters();
    run.MessageBits = MessageBits;
    run.EchoText = ' ';
    current = Mode::Start;
}

void TransmissionController::Button1Click()
{
    window.showControl(Control::Button4, false);
    window.showControl(Control::Button6, false);
    run.BitPos = 0;
    window.setEdit1Text(" ");
    run.EchoText = ' ';
    erase();
    window.showControl(Control::Edit1, true);
    window.setTimerEnabled(Timer::Timer2, false);
    window.setTimerEnabled(Timer::Timer1, true);
    if (current != Mode::Sending) // a run begun again is no change of mode
        enter(Mode::Sending, Told::Sending);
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
    switch (current) {
    case Mode::Stopped:
        break; // nothing has changed
    case Mode::Drawing:
        enter(Mode::Stopped, Told::DrawingStopped);
        break;
    case Mode::Drawn:
        enter(Mode::Stopped, Told::SendenBack);
        break;
    default:
        enter(Mode::Stopped, Told::DrawingButtonsShown);
    }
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
    const Mode before = current;
    const bool paceChanged = withSound != run.DrawWithSound;
    if (run.ClearBeforeDraw)
        erase();
    run.ClearBeforeDraw = false;
    window.showControl(Control::Button1, false);
    window.showControl(Control::Edit1, false);
    window.setTimerEnabled(Timer::Timer1, false);
    window.setTimerEnabled(Timer::Timer2, true);
    run.DrawWithSound = withSound;
    window.setTimer2Interval(interval);
    if (before == Mode::Drawing) {
        if (paceChanged) // the same run goes on at the other pace
            enter(Mode::Drawing, withSound ? Told::SlowerDrawing : Told::FasterDrawing);
    } else if (before == Mode::Drawn) {
        enter(Mode::Drawing, withSound ? Told::SlowDrawingAgain : Told::FastDrawingAgain);
    } else {
        enter(Mode::Drawing, withSound ? Told::SlowDrawing : Told::FastDrawing);
    }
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
        enter(Mode::Sent, Told::Sent);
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
    cellsShown = run.BitPos;
    if (run.BitPos >= MessageLength) {
        window.setTimerEnabled(Timer::Timer2, false);
        resetCounters();
        run.ClearBeforeDraw = true;
        enter(Mode::Drawn, Told::Drawn);
    }
}

void TransmissionController::resetCounters()
{
    run.BitPos = 0;
    run.GridCol = 0;
    run.GridRow = 1;
}

void TransmissionController::erase()
{
    window.refresh();
    cellsShown = 0;
}

void TransmissionController::enter(Mode mode, std::string_view announcement)
{
    current = mode;
    window.announce(announcement);
}
