// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tones.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// How the stream is fed, from the most samples the server takes at a time and the latency it
// reports after taking them.
struct Pacing {
    std::int64_t fill = 0; // samples buffered at the server after each of its requests
    std::int64_t lead = 0; // samples from a call to its tone's onset
};

Pacing pacingFor(std::int64_t block, std::int64_t latency);

// Where the tones lie on a playback stream that never runs dry, and the samples that feed it:
// each tone where it was placed, silence around it. Positions count the stream's samples from
// its start, at the tones' rate; nothing once written is written again.
class ToneSchedule
{
public:
    // The runs' tick of 150 ms: 1653.75 samples.
    static constexpr double Pace = ToneRate * 0.150;
    // A tone asked for this close to one pace after the previous one keeps the beat: half the
    // silence between two tones, 35 ms.
    static constexpr double BeatWindow = ToneRate * 0.035;
    // How far one tone may move the beat towards where the ticks ask for it, for a stream whose
    // clock runs a little apart from theirs: half a sample, 45 us.
    static constexpr double MostSteer = 0.5;
    // Ticks do not come early, so a tone wanted more than a late tick's room (10 ms) before its
    // beat shows a beat that lags them: begun at a tick that came late, and kept late by calls
    // that last until their tones end. It catches up by half a millisecond a tone, which no ear
    // tells from the pace.
    static constexpr double LaggingBeat = ToneRate * 0.010;
    static constexpr double CatchUp = ToneRate * 0.0005;

    // Places a tone that is wanted to begin at `wanted`. Wanted near one pace after the previous
    // tone's beat, it goes on the beat; otherwise the beat begins anew at `wanted`. Without a
    // wanted place it goes as soon as it can and the next tone begins the beat anew. Either way
    // it never begins before written(), nor before the previous tone has ended. Returns its
    // onset; the samples are copied.
    std::int64_t place(std::span<const std::int16_t> tone, std::optional<std::int64_t> wanted);

    // Forgets the tones that have not begun, and the beat: the stream stood still, and their
    // time has passed. A tone under way is played to its end.
    void forgetUnbegun();

    // The next out.size() samples, from written() on.
    void fill(std::span<std::int16_t> out);

    std::int64_t written() const { return next; }
    // One past the last sample of the last tone placed.
    std::int64_t placedUntil() const { return lastEnd; }

private:
    struct Placed {
        std::vector<std::int16_t> samples;
        std::int64_t onset = 0;
        std::int64_t end() const { return onset + std::int64_t(samples.size()); }
    };

    std::vector<Placed> placed; // in order; those not yet written out
    std::int64_t next = 0;      // the first sample not yet written
    std::int64_t lastEnd = 0;   // one past the last sample of the last tone placed
    double beat = 0;            // where the last tone belonged, a fractional position
    bool hasBeat = false;
};
