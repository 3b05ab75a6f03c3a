// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "transmission/toneticket.h"

#include <QObject>

#include <string_view>

// Plays the tones of names ("hoch", "tief") one after the other, each on the beat of the ones
// before, without keeping the caller waiting.
class TonePlayer : public QObject
{
    Q_OBJECT

public:
    // Numbers the tones in the order they were asked for, from 1.
    using Ticket = ToneTicket;
    static constexpr Ticket None = NoTone;

    // Starts the tone and returns at once; ended() tells when it has been heard. None for a
    // tone that cannot be played: the caller never hears more of it.
    virtual Ticket play(std::string_view name) = 0;
    // The tones not yet begun to be heard are not played, and ended() tells nothing of them.
    // Returns the last tone that is still heard, or None.
    virtual Ticket stop() = 0;

signals:
    // The tone, and every one before it, has been heard to its end, or will not be heard: its
    // server went away. Told the moment the player knows, maybe on a thread of its own: a
    // receiver on another thread hears of it through its event loop.
    void ended(TonePlayer::Ticket tone);
};

class SilentTonePlayer final : public TonePlayer
{
public:
    Ticket play(std::string_view) override { return None; }
    Ticket stop() override { return None; }
};
