// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// Plays the tone of a name ("hoch", "tief") and returns when it has been played out.
// A tone that cannot be played returns at once; the caller never hears of the failure.
class TonePlayer
{
public:
    virtual ~TonePlayer() = default;
    virtual void play(std::string_view name) = 0;
};

class SilentTonePlayer final : public TonePlayer
{
public:
    void play(std::string_view) override {}
};
