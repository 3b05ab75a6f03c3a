// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tonelibrary.h"
#include "toneplayer.h"

#include <memory>

// Tones through a PulseAudio server (or PipeWire's), on one stream that runs through a run,
// silence between the tones, so that each tone lies where it was placed on the stream's own
// clock. Each is told ended when the speaker has played it, as the server reports the speaker's
// latency. While no server answers the tones are not played, until one does.
class PulseTonePlayer final : public TonePlayer
{
public:
    PulseTonePlayer();
    ~PulseTonePlayer() override;
    PulseTonePlayer(const PulseTonePlayer&) = delete;
    PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

    Ticket play(std::string_view name) override;
    Ticket stop() override;

    // Whether a tone played now would be heard on time.
    bool ready() const;

private:
    class Link;

    ToneLibrary library;
    std::unique_ptr<Link> link;
};
