// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tonelibrary.h"
#include "toneplayer.h"

#include <limits>
#include <memory>

// Tones through a PulseAudio server (or PipeWire's), on one stream that runs through a run,
// silence between the tones, so that each tone lies where it was placed on the stream's own
// clock. While no server answers the tones return at once, silent, until one does.
class PulseTonePlayer final : public TonePlayer
{
public:
    PulseTonePlayer();
    ~PulseTonePlayer() override;
    PulseTonePlayer(const PulseTonePlayer&) = delete;
    PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

    // Returns when the tone's last sample has been played, as the stream's timing tells, a
    // small lead after the call plus the tone; after a quarter second at most.
    void play(std::string_view name) override;

    // Whether a tone played now would be heard.
    bool ready() const;

    // What the player saw from the end of the call before to the end of the last one, for a
    // benchmark that looks for the cause of a tone heard off its beat. Times in milliseconds.
    struct Account {
        bool placed = false;
        double room = 0;        // for a tick to come late and its tone still go on its beat
        double placedAfter = 0; // from the call's start
        double offBeat = 0;     // wanted against its beat, one pace after the previous one's
        bool keptBeat = false;  // or began it anew, or had to go later than it
        double correction = 0;  // the beat moved against one pace, when kept
        double moved = 0;       // the onset against one pace after the previous tone's
        double pushed = 0;      // later than its beat: the stream was written past it
        double leastHeld = std::numeric_limits<double>::infinity(); // at the server's requests
        double longestQuiet = 0; // the longest time between two of the server's requests
        int underflows = 0;
    };
    Account lastCall() const;

private:
    class Connection;

    ToneLibrary library;
    std::unique_ptr<Connection> connection;
};
