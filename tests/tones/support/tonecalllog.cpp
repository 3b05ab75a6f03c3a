// SPDX-License-Identifier: GPL-3.0-or-later
#include "tonecalllog.h"

#include <algorithm>

namespace listening
{

ToneCallLog::ToneCallLog(TonePlayer& player) : player(player)
{
    // Stamps the time on whichever thread emits, so a busy receiving thread can't delay it; the
    // lambda holds the stamps themselves and never touches this.
    connect(
        &player, &TonePlayer::ended, this,
        [stamps = stamps](Ticket heard) {
            const std::lock_guard lock(stamps->mutex);
            stamps->told.emplace_back(heard, Clock::now());
        },
        Qt::DirectConnection);
    connect(&player, &TonePlayer::ended, this, [this](Ticket heard) {
        const auto now = Clock::now();
        const std::lock_guard lock(stamps->mutex);
        // One signal ends every played call up to its ticket that has not ended: 5 also ends 3 and
        // 4.
        for (ToneCall& call : calls)
            if (call.played() && call.ticket <= heard && !call.ended) {
                call.ended = now;
                // The first stamp to reach the call's ticket counts: with stamps 3 and 5, ticket 4
                // takes the time of 5.
                const auto told = std::ranges::find_if(
                    stamps->told, [&](const auto& stamp) { return stamp.first >= call.ticket; });
                if (told != stamps->told.end())
                    call.told = told->second;
            }
        // Passed on last, so that listeners find the calls already updated.
        emit ended(heard);
    });
}

TonePlayer::Ticket ToneCallLog::play(std::string_view name)
{
    ToneCall call;
    call.name = name;
    call.start = Clock::now();
    call.ticket = player.play(name);
    call.end = Clock::now();
    calls.push_back(std::move(call));
    return calls.back().ticket;
}

TonePlayer::Ticket ToneCallLog::stop()
{
    stops.push_back(Clock::now());
    const Ticket kept = player.stop();
    // With 4 kept, tickets 5 and 6 are marked stopped, unless already told heard.
    for (ToneCall& call : calls)
        if (call.ticket > kept && !call.ended)
            call.stopped = true;
    return kept;
}

} // namespace listening
