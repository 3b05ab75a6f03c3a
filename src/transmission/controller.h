// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tick.h"
#include "windowoperations.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// The run state of the sending and the drawing run.
struct RunState {
    std::string_view MessageBits;
    // Bits the current run has consumed; the next tick reads position BitPos + 1.
    std::int32_t BitPos = 0;
    // The digits sent so far, newest first, after one leading space.
    std::string EchoText = " ";
    // The grid place of the bit read last; column 0 before the first cell of a drawing.
    std::int32_t GridCol = 0;
    std::int32_t GridRow = 1;
    bool DrawWithSound = false;
    bool ClearBeforeDraw = false;
};

// The program's logic: the bodies of the window's handlers. It draws, plays and shows
// nothing itself but asks the window for it. A tick starts the tone of its bit, and the digit
// or the cell appears once the tone has been heard to its end, however long the speaker takes
// to play it: the listener hears each tone before its digit or cell is seen.
class TransmissionController
{
public:
    // What the window shows and runs, as a user meets it. A run lasts until the last of its
    // digits or cells has appeared, after its timer has stopped. Sent: the sending run has
    // shown its last digit and ended itself; the field keeps the digits.
    enum class Mode { Start, Sending, Sent, Stopped, Drawing, Drawn };

    explicit TransmissionController(WindowOperations& window);

    void FormCreate();
    void Button1Click(); // "SENDEN"
    void Button2Click(); // "ENDE"
    void Button3Click(); // "STOP"
    void Button4Click(); // "Rechteck ( 23 x 73 = 1679 )"
    void Button6Click(); // "Rechteck schnell"
    void Timer1Timer();
    void Timer2Timer();
    // The tone, and every one asked for before it, has been heard to its end.
    void ToneEnded(ToneTicket tone);

    const RunState& state() const { return run; }
    Mode mode() const { return current; }
    // The digits in the echo field, and the cells on the window.
    int sentBits() const { return int(run.EchoText.size()) - 1; }
    int paintedCells() const { return cellsPainted; }

    // In ms, as the window's timers count.
    static constexpr int SendingInterval = int(TickInterval.count());
    static constexpr int FastInterval = 1;

private:
    // A digit or a cell that appears when its tone has ended, after those asked for before it.
    struct Waiting {
        enum Kind { Digit, Cell };
        ToneTicket tone = NoTone; // none: as soon as those before it have appeared
        int position = 0;         // in the message
        Kind kind = Digit;
    };

    void startDrawing(bool withSound, int interval);
    ToneTicket playToneOf(int position);
    void presentWhenHeard(const Waiting& item);
    void presentHeard();
    void present(const Waiting& item);
    void resetCounters();
    void erase();
    void enter(Mode mode, std::string_view announcement);

    WindowOperations& window;
    RunState run;
    Mode current = Mode::Start;
    int cellsPainted = 0;
    std::deque<Waiting> waiting; // in the order of their ticks
    ToneTicket heardUpTo = NoTone;
};

// Where a run stands, for assistive technology: "Bit 412 von 1679"; empty before the first bit.
std::string progressText(int bits);
