// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tones/toneplayer.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listening
{

using Clock = std::chrono::steady_clock;

// One call of play(), as a tick made it, and what became of its tone.
struct ToneCall {
    std::string name;
    Clock::time_point start;
    Clock::time_point end;
    TonePlayer::Ticket ticket = TonePlayer::None; // none: not played
    bool stopped = false;                         // taken back before it was heard
    // Told heard, on the player's thread, and as the UI thread heard of it; never for a tone
    // taken back, though a later one's ticket tells of every one before it.
    std::optional<Clock::time_point> told;
    std::optional<Clock::time_point> ended;

    bool played() const { return ticket != TonePlayer::None && !stopped; }
};

// The bit a tone's name asks for, in any case: '1' for "hoch", '0' for "tief", '?' for neither;
// and the name of the tone of a bit.
char bitOf(std::string_view name);
std::string_view toneOf(char bit);

// The bit each call asked for.
std::string bitsAskedFor(const std::vector<ToneCall>& calls);

} // namespace listening
