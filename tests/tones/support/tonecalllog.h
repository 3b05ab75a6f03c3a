// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "heardtones.h"
#include "monitorrecorder.h"

#include "tones/pulsetoneplayer.h"
#include "tones/toneplayer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Passes every tone on to the player and notes when it was asked for, how long the call took,
// and when the player told it heard; a stop, and what it took back.
class ToneCallLog final : public TonePlayer
{
public:
    explicit ToneCallLog(PulseTonePlayer& player);

    Ticket play(std::string_view name) override;
    Ticket stop() override;

    std::vector<ToneCall> calls;
    std::vector<Clock::time_point> stops;

private:
    // When the player told each tone heard, on its own thread, before the UI thread heard.
    struct Stamps {
        std::mutex mutex;
        std::vector<std::pair<Ticket, Clock::time_point>> told;
    };

    PulseTonePlayer& player;
    // Shared with the player's thread, which may still be telling as this log goes.
    std::shared_ptr<Stamps> stamps = std::make_shared<Stamps>();
};

// A tone of the recording, placed in time.
struct PlacedTone {
    HeardTone tone;
    Clock::time_point onset;
};

std::vector<PlacedTone> placedTones(const Recording& recording);

// A stretch of time.
struct Span {
    Clock::time_point from, to;
};

// The tones heard for each call, and those heard for none. A call's tone is looked for around
// where the player told it ended; one not told, or taken back, is looked for nowhere.
struct HeardCalls {
    std::vector<std::vector<PlacedTone>> perCall;
    std::vector<std::optional<Span>> windows;
    std::vector<PlacedTone> strays;
};

HeardCalls hearCalls(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones,
                     Clock::duration tick);

// Why nothing of that time could be heard, if the server played nothing for a while in it, or,
// behind a speaker, its latency before.
std::optional<std::string> droppedOut(const Recording& recording, Span span);

// '1' for "hoch", '0' otherwise, for each call.
std::string bitsAskedFor(const std::vector<ToneCall>& calls);
std::string bitsHeard(const std::vector<PlacedTone>& tones);

double millisecondsOf(Clock::duration duration);

struct Spread {
    std::size_t count = 0;
    double min = 0, median = 0, max = 0, mean = 0, deviation = 0; // standard deviation
};

Spread spreadOf(std::vector<double> values);
std::string toText(const Spread& spread); // in milliseconds

// The milliseconds each call took.
std::vector<double> callDurations(const std::vector<ToneCall>& calls);
// How far each call started from start + n x period, n counted from 1, in milliseconds.
std::vector<double> tickLateness(const std::vector<ToneCall>& calls, Clock::time_point start,
                                 Clock::duration period);

} // namespace listening
