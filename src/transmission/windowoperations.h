// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "toneticket.h"

#include <string>
#include <string_view>

// The controls that the controller shows and hides.
enum class Control { Button1, Button4, Button6, Edit1 };

enum class Timer { Timer1, Timer2 };

// What the controller asks of the window side. Everything runs on the one UI thread.
class WindowOperations
{
public:
    virtual ~WindowOperations() = default;

    virtual void showControl(Control control, bool shown) = 0;
    // The field shows the text from its first character.
    virtual void setEdit1Text(const std::string& text) = 0;
    // The digit goes in front of the field's text, where it is seen first.
    virtual void putInFrontOfEdit1(char digit) = 0;
    // Repaints the whole window before returning; every painted cell is gone afterwards.
    virtual void refresh() = 0;
    // Enabling an enabled timer changes nothing.
    virtual void setTimerEnabled(Timer timer, bool enabled) = 0;
    // A new interval restarts the period of an enabled timer.
    virtual void setTimer2Interval(int milliseconds) = 0;
    // Starts the tone and returns at once. When it has been heard to its end, the window calls
    // the controller's ToneEnded(), for tones in the order they were asked for. NoTone for a
    // tone that cannot be played, of which nothing is told.
    virtual ToneTicket playTone(std::string_view name) = 0;
    // The tones not yet begun to be heard are not played. Returns the last that still is, whose
    // end is told as any, or NoTone.
    virtual ToneTicket stopTones() = 0;
    // Returns when the square is on the window.
    virtual void paintCell(int column, int row, bool bit) = 0;
    virtual void closeWindow() = 0;
    // Announces to assistive technology, once and politely, that the mode has changed.
    virtual void announce(std::string_view message) = 0;
};
