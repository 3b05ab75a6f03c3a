// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tonelibrary.h"
#include "toneplayer.h"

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

private:
    class Connection;

    ToneLibrary library;
    std::unique_ptr<Connection> connection;
};
