// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "heardtones.h"
#include "monitorrecorder.h"

#include "tones/pulsetoneplayer.h"
#include "tones/toneplayer.h"

#include <chrono>
#include <string>
#include <vector>

namespace listening
{

using Clock = std::chrono::steady_clock;

// One call of play(), as a tick made it.
struct ToneCall {
    std::string name;
    Clock::time_point start;
    Clock::time_point end;
    bool ready = false;               // the player was connected when it was called
    PulseTonePlayer::Account account; // for a fault to name where the tone lost its time
};

// Passes every tone on to the player and notes when it was asked for and how long it took.
class ToneCallLog final : public TonePlayer
{
public:
    explicit ToneCallLog(PulseTonePlayer& player) : player(player) {}

    void play(std::string_view name) override;

    std::vector<ToneCall> calls;

private:
    PulseTonePlayer& player;
};

// A tone of the recording, placed in time.
struct PlacedTone {
    HeardTone tone;
    Clock::time_point onset;
};

std::vector<PlacedTone> placedTones(const Recording& recording);

// For each call, the tones heard from just before its start to just before the next call's.
std::vector<std::vector<PlacedTone>> tonesOfCalls(const std::vector<ToneCall>& calls,
                                                  const std::vector<PlacedTone>& tones);

// Whether the server itself played nothing for a while between the two times.
bool droppedOut(const Recording& recording, Clock::time_point from, Clock::time_point to);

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
