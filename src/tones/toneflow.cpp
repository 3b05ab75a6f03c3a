// SPDX-License-Identifier: GPL-3.0-or-later
#include "toneflow.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

using Samples = ToneFlow::Samples;

ToneFlow::Clock::duration durationOf(Samples samples)
{
    return std::chrono::duration_cast<ToneFlow::Clock::duration>(
        std::chrono::duration<double>(double(samples) / ToneRate));
}

} // namespace

void ToneFlow::Recent::add(Samples value)
{
    values[next++ % values.size()] = value;
    count = std::min(count + 1, values.size());
}

Samples ToneFlow::Recent::share(double fraction) const
{
    if (count == 0)
        return 0;
    std::array<Samples, Remembered> sorted = values;
    const auto at = sorted.begin() + std::ptrdiff_t(double(count - 1) * fraction);
    std::nth_element(sorted.begin(), at, sorted.begin() + std::ptrdiff_t(count));
    return *at;
}

void ToneFlow::streamReady(Clock::time_point now)
{
    run.emplace();
    run->since = run->lastAnswer = now;
}

void ToneFlow::streamLost()
{
    giveUp();
    run.reset();
}

ToneFlow::Asked ToneFlow::play(std::span<const std::int16_t> tone, Clock::time_point now)
{
    if (stalled(now))
        return {};
    tones.push_back({++lastTicket, tone, now, now - lastAsked > NextTickBy, std::nullopt});
    lastAsked = now;
    return {lastTicket, run ? change(FeedEvent::ToneAsked, now) : Write{}};
}

ToneFlow::Stopped ToneFlow::stop(Clock::time_point now)
{
    // What the server has not taken yet, nor is about to take with its next block, is not heard.
    std::optional<double> unheardFrom;
    if (run && run->clock.known())
        unheardFrom = run->clock.positionAt(now) +
                      double(latency() + run->pacedBlock + samplesIn(StopMargin));
    std::optional<Samples> from;
    while (!tones.empty()) {
        const Tone& tone = tones.back();
        if (tone.placed && !(unheardFrom && double(tone.placed->onset) >= *unheardFrom))
            break;
        if (tone.placed)
            from = tone.placed->onset;
        tones.pop_back();
    }
    Write again;
    if (run) {
        const Samples written = run->schedule.written();
        if (from) {
            run->schedule.takeBack(*from);
            if (*from < written)
                again = {written - *from, *from};
        }
        run->schedule.forgetBeat();
    }
    return {tones.empty() ? std::max(toldUpTo, givenUpTo) : tones.back().ticket, again};
}

void ToneFlow::requested(Clock::time_point now, Samples taken)
{
    if (!run)
        return;
    answered(now);
    if (run->toIgnore > 0)
        --run->toIgnore;
    else if (taken > 0)
        run->requests.add(taken);
    // Fed by the block from the first run on: what it leaves when it runs dry is less than that.
    if (run->feed == Feed::Priming && run->requests.share(BlockShare) > run->pacedBlock)
        pace();
}

void ToneFlow::reported(Clock::time_point now, std::optional<Timing> timing)
{
    if (!run)
        return;
    answered(now);
    if (!timing)
        return;
    run->latencies.add(timing->latency);
    run->clock.report(now, timing->readIndex - double(timing->latency));
    refreshEnds();
}

void ToneFlow::underflow(Clock::time_point now)
{
    if (!run)
        return;
    answered(now);
    run->clock.reset(); // the stream waits for data: its positions stand still
    if (run->feed == Feed::Drying)
        change(FeedEvent::RanDry, now);
    else if (run->requests.share(BlockShare) > run->pacedBlock)
        pace(); // the block grew: a STOP before the next tone knows it already
}

void ToneFlow::moved()
{
    if (!run)
        return;
    run->clock.reset();
    run->latencies.clear();
    // The new sink takes blocks of its own: its first requests refill the stream.
    run->requests.clear();
    run->toIgnore = IgnoredRequests;
}

bool ToneFlow::check(Clock::time_point now)
{
    if (!run)
        return true;
    if (run->feed != Feed::Corked && now - run->lastAnswer > ServerGone)
        return false; // a late request keeps the stream; a frozen or gone server does not
    if (const std::optional<FeedEvent> event = timeEvent(now))
        change(*event, now);
    return true;
}

std::optional<ToneFlow::FeedEvent> ToneFlow::timeEvent(Clock::time_point now) const
{
    switch (run->feed) {
    case Feed::Priming:
        if (now - run->since >= PrimingTime && run->requests.size() >= RequestsToPace &&
            run->latencies.size() > 0)
            return FeedEvent::Primed;
        break;
    case Feed::Running:
        if (tones.empty() && now - lastAsked > IdleAfter)
            return FeedEvent::Idle;
        break;
    case Feed::Drying:
        if (now - run->dryingSince > DryingTime)
            return FeedEvent::RanDry;
        break;
    case Feed::Corked:
        break;
    }
    return std::nullopt;
}

ToneFlow::Write ToneFlow::change(FeedEvent event, Clock::time_point now)
{
    const Feed from = run->feed;
    const std::optional<Feed> to = after(from, event);
    if (!to)
        return {};
    run->feed = *to;
    return entered(from, *to, now);
}

ToneFlow::Write ToneFlow::entered(Feed from, Feed to, Clock::time_point now)
{
    switch (to) {
    case Feed::Priming:
        break;
    case Feed::Running:
        // Every tone paces by the block the server takes now: a block grown mid-run, as when
        // another program has the graph's block made larger, is learnt before the stream runs
        // dry. The beat does not follow the lead but by half a sample a tone.
        pace();
        if (from == Feed::Corked) {
            run->lastAnswer = now; // from now on the server is expected to take data
            run->toIgnore = IgnoredRequests;
        }
        // Run dry, it waits for data, and tells no time till it has some: as much silence as a
        // running stream holds at the least, and the tone goes where the next report puts it.
        if (from == Feed::Corked || (from != Feed::Priming && !run->clock.known()))
            return {run->pacing.fill, std::nullopt};
        break;
    case Feed::Drying:
        run->dryingSince = now;
        break;
    case Feed::Corked:
        run->clock.reset();
        break;
    }
    return {};
}

void ToneFlow::answered(Clock::time_point now)
{
    // After a server that stood still its stream goes on where it stopped, and the tones placed
    // meanwhile are too late.
    if (stalled(now)) {
        run->clock.reset();
        run->schedule.takeBack(run->schedule.written());
        run->toIgnore = IgnoredRequests; // it asks for what it lacks at once
        giveUp();
    }
    run->lastAnswer = now;
}

bool ToneFlow::stalled(Clock::time_point now) const
{
    return run && run->feed != Feed::Corked && now - run->lastAnswer > ServerStalled;
}

void ToneFlow::pace()
{
    if (run->requests.size() < RequestsToPace)
        return; // the pacing of the block known before holds till the requests tell another
    run->pacedBlock = run->requests.share(BlockShare);
    run->pacing = pacingFor(run->pacedBlock);
    run->clock.remember(
        std::max<Clock::duration>(ClockMemory, BlocksRemembered * durationOf(run->pacedBlock)));
}

ToneFlow::Write ToneFlow::toWrite(Samples writable, Samples target) const
{
    // What the server holds: it asks for what it lacks of its target length.
    const Samples held = target - writable;
    // A block and a margin, once the block is known. A tone placed goes to the server whole at
    // once, and the silence after it up to the next beat: a moment in which this program or the
    // server is kept waiting then cuts no tone and moves no beat. While a tone waits for the
    // clock, nothing goes past where it may lie; but a stream tells no time until it has
    // played, so one that has not started is given its fill, which lies within any tone's lead.
    const Samples fill =
        std::min(run->pacedBlock > 0 ? run->pacing.fill : samplesIn(PrimingFill), target);
    const bool waiting = std::ranges::any_of(tones, [](const Tone& tone) { return !tone.placed; });
    const Samples least = waiting && run->schedule.written() > 0 ? 0 : fill - held;
    const Samples ready = run->schedule.readyUntil() - run->schedule.written();
    return {std::min(std::max(least, ready), writable), std::nullopt};
}

void ToneFlow::place()
{
    if (!run || !run->clock.known())
        return;
    for (Tone& tone : tones) {
        if (tone.placed)
            continue;
        if (tone.beginsBeat)
            run->schedule.forgetBeat();
        // Where the server takes it a lead after its tick, and a latency later it is heard.
        const double wanted =
            run->clock.positionAt(tone.asked) + double(latency() + run->pacing.lead);
        const Samples onset =
            run->schedule.place(tone.samples, std::llround(wanted), earliestOnset(tone));
        run->placedTick = tone.asked;
        const Samples end = onset + Samples(tone.samples.size());
        tone.placed = Placement{onset, end, run->clock.timeOf(double(end)) + EndMargin};
    }
}

ToneFlow::Samples ToneFlow::earliestOnset(const Tone& tone) const
{
    // By the next tick the stream is written as far as the fill reaches past what the server
    // takes, and the next beat must lie beyond: a beat that lacks that lead, as when the block
    // grew or the server skipped ahead, moves once, with a tick's unevenness. A tick that came
    // late is no lack of the beat's.
    Clock::time_point tick = tone.asked;
    if (run->placedTick && !tone.beginsBeat)
        tick = std::min(tick, *run->placedTick + TickInterval);
    return std::llround(run->clock.positionAt(tick) + double(latency() + run->pacing.fill) +
                        ToneSchedule::TickUnevenness);
}

void ToneFlow::refreshEnds()
{
    for (Tone& tone : tones)
        if (tone.placed)
            tone.placed->endsAt = run->clock.timeOf(double(tone.placed->end)) + EndMargin;
}

bool ToneFlow::timingDue(Clock::time_point now) const
{
    return run && (!run->clock.known() || now - run->timingAsked >= TimingPeriod);
}

ToneFlow::Clock::time_point ToneFlow::dueOf(const Tone& tone) const
{
    return tone.placed ? tone.placed->endsAt : tone.asked + LongestUnplaced;
}

ToneFlow::Ticket ToneFlow::heard(Clock::time_point now)
{
    Ticket last = std::exchange(givenUpTo, NoTone);
    while (!tones.empty() && now >= dueOf(tones.front())) {
        last = tones.front().ticket;
        tones.pop_front();
    }
    if (last != NoTone)
        toldUpTo = last;
    return last;
}

std::optional<ToneFlow::Clock::time_point> ToneFlow::nextEnd() const
{
    if (givenUpTo != NoTone)
        return Clock::time_point::min();
    if (tones.empty())
        return std::nullopt;
    return dueOf(tones.front());
}

void ToneFlow::giveUp()
{
    if (tones.empty())
        return;
    givenUpTo = tones.back().ticket;
    tones.clear();
}
