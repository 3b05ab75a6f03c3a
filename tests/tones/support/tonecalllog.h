// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "calls.h"

#include "tones/toneplayer.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace listening
{

// Passes every tone on to the player and notes when it was asked for, how long the call took,
// and when the player told it heard; a stop, and what it took back.
class ToneCallLog final : public TonePlayer
{
public:
    explicit ToneCallLog(TonePlayer& player);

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

    TonePlayer& player;
    // Shared with the player's thread, which may still be telling as this log goes.
    std::shared_ptr<Stamps> stamps = std::make_shared<Stamps>();
};

} // namespace listening
