// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tonelibrary.h"
#include "toneplayer.h"

#include <memory>

// Tones through PulseAudio; while no server answers they return at once, silent, until it does.
class PulseTonePlayer final : public TonePlayer
{
public:
    PulseTonePlayer();
    ~PulseTonePlayer() override;
    PulseTonePlayer(const PulseTonePlayer&) = delete;
    PulseTonePlayer& operator=(const PulseTonePlayer&) = delete;

    // Returns when the tone has been played out, or after at most about a quarter second.
    void play(std::string_view name) override;

    // Whether a tone played now would be heard.
    bool ready() const;

private:
    class Connection;

    ToneLibrary library;
    std::unique_ptr<Connection> connection;
};
