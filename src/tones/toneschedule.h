// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tones.h"
#include "transmission/tick.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// How the stream is fed, from the most samples the server takes at a time.
struct Pacing {
    std::int64_t fill = 0; // samples buffered at the server at the least, after each request
    std::int64_t lead = 0; // samples from a tick to where the server takes its tone, at the least

    // Buffered at the least beyond the server's block, for a write to reach the server before it
    // reads on, even from a thread held up a little; between the ticks the silence written ahead
    // to the next beat holds far more.
    static constexpr std::int64_t LeastMargin = samplesIn(std::chrono::milliseconds(10));
    // For a tick that comes late, its tone still on its beat: a tick waits for the UI thread,
    // which a busy machine may keep waiting for tens of milliseconds.
    static constexpr std::int64_t Room = samplesIn(std::chrono::milliseconds(40));
};

constexpr Pacing pacingFor(std::int64_t block)
{
    const std::int64_t fill = block + Pacing::LeastMargin;
    return {fill, fill + Pacing::Room};
}

// Where the tones lie on a playback stream, and the samples that feed it: each tone where it
// was placed, silence around it. Positions count the stream's samples from its start, at the
// tones' rate; what is written is written again only where tones are taken back.
class ToneSchedule
{
public:
    // The runs' tick, in samples: 1653.75.
    static constexpr double Pace = ToneRate * std::chrono::duration<double>(TickInterval).count();
    // Whatever comes late, two tones never sound as one: 50 ms of silence between them at the
    // least, where the pace leaves 70.
    static constexpr std::int64_t LeastSilence = samplesIn(std::chrono::milliseconds(50));
    static_assert(LeastSilence < Pace - ToneSampleCount);
    // How far one tone may move the beat towards where the ticks ask for it, for a stream whose
    // clock runs a little apart from theirs: half a sample, 45 us.
    static constexpr double MostSteer = 0.5;
    // How far apart from their pace the ticks come on their own: 2 ms.
    static constexpr double TickUnevenness = ToneRate * 0.002;
    // Ticks do not come early, so a tone wanted more than a tick's own unevenness before its
    // beat shows a beat that lags them: begun where a late tick's tone could go. It catches up
    // by at most half a millisecond a tone, which no ear tells from the pace.
    static constexpr double LaggingBeat = TickUnevenness;
    static constexpr double CatchUp = ToneRate * 0.0005;
    // The most a tone comes before one pace after the previous tone's beat.
    static constexpr double MostEarly = CatchUp + MostSteer;

    // Places a tone wanted to begin at `wanted`: one pace after the previous tone's beat, give or
    // take the steering, or where it is wanted when there is no beat. It never begins before
    // written(), nor before `earliest`, nor less than the least silence after the previous tone's
    // end; a tone that has to go later than its beat takes the beat with it. Without a wanted
    // place it goes as soon as it can, and the next tone begins the beat anew. Returns its onset;
    // the samples are copied.
    std::int64_t place(std::span<const std::int16_t> tone, std::optional<std::int64_t> wanted,
                       std::int64_t earliest = 0);

    // The next tone begins the beat anew: the ticks it keeps to have stopped.
    void forgetBeat() { hasBeat = false; }
    // Takes back the tones that begin at `from` or later, and the beat; a tone under way is
    // played to its end. What was written from there on is to be written again: written() goes
    // back to `from` where it lay beyond.
    void takeBack(std::int64_t from);

    // The next out.size() samples, from written() on.
    void fill(std::span<std::int16_t> out);

    std::int64_t written() const { return next; }
    // One past the last sample of the last tone placed.
    std::int64_t placedUntil() const { return lastEnd; }
    // How far the stream can be written before the next tone is placed: to the last tone's end,
    // and on through the silence to just before the next tone's beat, as near as catching up
    // could move it.
    std::int64_t readyUntil() const;

    // How the last tone was placed, in samples: where it was wanted against one pace after the
    // beat before it, whether it kept that beat and by how much it moved it, and how much later
    // than its beat it had to go.
    struct Placement {
        double offBeat = 0;
        bool keptBeat = false;
        double correction = 0;
        std::int64_t pushed = 0;
    };
    const Placement& lastPlacement() const { return last; }

private:
    struct Placed {
        std::vector<std::int16_t> samples;
        std::int64_t onset = 0;
        std::int64_t end() const { return onset + std::int64_t(samples.size()); }
    };

    std::vector<Placed> placed;           // in order; those of the last seconds
    std::int64_t next = 0;                // the first sample not yet written
    std::int64_t lastEnd = -LeastSilence; // one past the last sample of the last tone placed
    double beat = 0;                      // where the last tone belonged, a fractional position
    bool hasBeat = false;
    Placement last;
};
