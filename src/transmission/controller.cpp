// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller.h"

#include "message.h"
#include "windowoperations.h"

#include <algorithm>

namespace
{
// What a screen reader says when the mode changes: what the user can do now, in few words.
namespace Announcement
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
} // namespace Announcement
} // namespace

std::string progressText(int bits)
{
    // No bit yet gives an empty text rather than a count of zero.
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
        enter(Mode::Sending, Announcement::Sending);
}

void TransmissionController::Button2Click()
{
    window.closeWindow();
}

void TransmissionController::Button3Click()
{
    // The tone being heard plays to its end, and its digit or cell still appears; no other.
    const ToneTicket lastKept = window.stopTones();
    std::erase_if(waiting, [lastKept](const Waiting& w) { return w.tone > lastKept; });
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
        enter(Mode::Stopped, Announcement::DrawingStopped);
        break;
    case Mode::Drawn:
        enter(Mode::Stopped, Announcement::SendenBack);
        break;
    default:
        enter(Mode::Stopped, Announcement::DrawingButtonsShown);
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
    // A drawing under way goes on from its next cell; one that has read its last bit starts
    // over, as a drawing drawn does.
    const bool goesOn = current == Mode::Drawing && !run.ClearBeforeDraw;
    const bool again = current == Mode::Drawn || (current == Mode::Drawing && run.ClearBeforeDraw);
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
    if (goesOn) {
        if (paceChanged) // the same run goes on at the other pace
            enter(Mode::Drawing,
                  withSound ? Announcement::SlowerDrawing : Announcement::FasterDrawing);
    } else if (again) {
        enter(Mode::Drawing,
              withSound ? Announcement::SlowDrawingAgain : Announcement::FastDrawingAgain);
    } else {
        enter(Mode::Drawing, withSound ? Announcement::SlowDrawing : Announcement::FastDrawing);
    }
}

// The next bit's tone, and its digit once that has been heard. After the last bit the run ends
// itself; the digits stay.
void TransmissionController::Timer1Timer()
{
    const int position = ++run.BitPos;
    const ToneTicket tone = playToneOf(position);
    if (position >= MessageLength) {
        window.setTimerEnabled(Timer::Timer1, false);
        resetCounters();
    }
    presentWhenHeard({tone, position, Waiting::Digit});
}

// The next bit's cell, after its tone at the slow pace. After the last bit a drawing button draws
// anew.
void TransmissionController::Timer2Timer()
{
    const int position = ++run.BitPos;
    const GridPlace place = gridPlaceOf(position);
    run.GridCol = place.column;
    run.GridRow = place.row;
    const ToneTicket tone = run.DrawWithSound ? playToneOf(position) : NoTone;
    if (position >= MessageLength) {
        window.setTimerEnabled(Timer::Timer2, false);
        resetCounters();
        run.ClearBeforeDraw = true;
    }
    presentWhenHeard({tone, position, Waiting::Cell});
}

void TransmissionController::ToneEnded(ToneTicket tone)
{
    heardUpTo = std::max(heardUpTo, tone);
    presentHeard();
}

ToneTicket TransmissionController::playToneOf(int position)
{
    return window.playTone(isOne(run.MessageBits[position - 1]) ? "hoch" : "tief");
}

void TransmissionController::presentWhenHeard(const Waiting& item)
{
    waiting.push_back(item);
    presentHeard();
}

void TransmissionController::presentHeard()
{
    while (!waiting.empty() && waiting.front().tone <= heardUpTo) {
        const Waiting item = waiting.front();
        waiting.pop_front();
        present(item);
    }
}

void TransmissionController::present(const Waiting& item)
{
    const char digit = run.MessageBits[item.position - 1];
    const bool last = item.position == MessageLength;
    if (item.kind == Waiting::Cell) {
        const GridPlace place = gridPlaceOf(item.position);
        window.paintCell(place.column, place.row, isOne(digit));
        cellsPainted = item.position;
        if (last && current == Mode::Drawing)
            enter(Mode::Drawn, Announcement::Drawn);
    } else {
        run.EchoText.insert(run.EchoText.begin(), digit);
        window.putInFrontOfEdit1(digit);
        if (last && current == Mode::Sending)
            enter(Mode::Sent, Announcement::Sent);
    }
}

void TransmissionController::resetCounters()
{
    run.BitPos = 0;
    // One before the first column, since Timer2Timer() steps on before it reads a bit.
    run.GridCol = 0;
    run.GridRow = 1;
}

// Every cell goes, and nothing of a run before appears on the window again: its tones not yet
// begun are not heard.
void TransmissionController::erase()
{
    window.stopTones();
    waiting.clear();
    window.refresh();
    cellsPainted = 0;
}

void TransmissionController::enter(Mode mode, std::string_view announcement)
{
    current = mode;
    window.announce(announcement);
}
