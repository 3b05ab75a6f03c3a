// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "streamclock.h"
#include "toneschedule.h"
#include "transmission/tick.h"
#include "transmission/toneticket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

// The tones on their way to one playback stream, with the time given in: which are waiting and
// where the others lie, what the stream is to be written, what is taken back at a STOP, which
// tones have been heard by now, and how the stream is fed. It knows of the stream only what its
// server tells, through the calls below: its requests, its timing reports, an underflow, a move.
// No call waits, and none reaches the server: the player does what the answers say.
class ToneFlow
{
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = ToneTicket;
    using Samples = std::int64_t; // at the tones' rate

    // A running stream hears from its server every block: this much longer, the server stood
    // still, and the tones placed meanwhile are too late.
    static constexpr auto ServerStalled = std::chrono::milliseconds(200);
    // A server stalled this long is frozen or gone: its stream is given up.
    static constexpr auto ServerGone = std::chrono::seconds(1);
    // Without a tone this long the stream runs dry and stops, as a desktop's idle streams do.
    static constexpr auto IdleAfter = std::chrono::seconds(1);
    // For the last block to be played before a drying stream is corked.
    static constexpr auto DryingTime = std::chrono::milliseconds(500);
    // Between timing reports while the stream runs: a clock fresh to well within a block.
    static constexpr auto TimingPeriod = std::chrono::milliseconds(20);
    // A tick more than two ticks after the one before has missed one: its tone begins the beat
    // anew.
    static constexpr auto NextTickBy = 2 * TickInterval;
    // A tone that finds no place by then is not heard, and told so: a stream coming up keeps
    // its digit waiting no longer than a missed tick would.
    static constexpr auto LongestUnplaced = 2 * TickInterval;
    // Told ended this long after its last sample is heard, as the stream's clock tells: a
    // report is rounded to the microsecond, a position to the sample.
    static constexpr auto EndMargin = std::chrono::milliseconds(1);
    // At a STOP, beyond the block the server takes next: for the rewrite to reach it in time.
    static constexpr auto StopMargin = std::chrono::milliseconds(2);
    // Buffered on a stream coming up, while its block is not known yet: more than PipeWire's
    // largest block.
    static constexpr auto PrimingFill = std::chrono::milliseconds(60);
    // The largest block a desktop's server plays in: PipeWire's largest quantum by default,
    // 2048 samples at 48 kHz.
    static constexpr auto LargestBlock = std::chrono::microseconds(2048 * 1'000'000 / 48'000);
    // A stream's first requests ask for a whole buffer, and a resampler's for a little more:
    // the block is learnt from those after them.
    static constexpr int IgnoredRequests = 3;
    // The block is paced from at least this many requests that tell it.
    static constexpr std::size_t RequestsToPace = 2;
    // The first run of a stream, fed silence, to learn the server's block from its requests.
    static constexpr auto PrimingTime = std::chrono::milliseconds(300);
    static_assert(PrimingTime >= (IgnoredRequests + int(RequestsToPace)) * LargestBlock,
                  "priming hears enough requests of the largest block");
    static_assert(PrimingFill > LargestBlock, "a stream coming up does not run dry");
    static_assert(samplesIn(PrimingFill) < pacingFor(samplesIn(LargestBlock)).lead,
                  "a stream started with a tone waiting leaves the tone its lead");
    // The block is what this share of the recent requests ask for at most: after a moment in
    // which the server, or this program, was kept waiting, requests ask for several at once.
    static constexpr double BlockShare = 0.25;
    // The speaker's latency: the median of the recent reports, as a report can be late or early.
    static constexpr double LatencyShare = 0.5;
    // Requests, and latencies, that tell the block and the speaker.
    static constexpr std::size_t Remembered = 32;
    // The clock keeps to its recent reports: at least two, the second half a period late...
    static constexpr auto ClockMemory = TimingPeriod * 5 / 2;
    // ... or three blocks, of a server that reports a block's state for the length of a block.
    static constexpr int BlocksRemembered = 3;

    // How the stream is fed, state by state, and what moves it on (after()):
    //
    //   state    fed with                         on a tone           then
    //   Priming  silence, as the server asks      placed on the run   the block known: Running
    //   Running  the tones, silence around them   placed on the run   a second idle: Drying
    //   Drying   nothing                          Running again       run dry: Corked
    //   Corked   nothing, the stream stopped      Running, primed     -
    enum class Feed { Priming, Running, Drying, Corked };
    enum class FeedEvent { Primed, ToneAsked, Idle, RanDry };
    // The state an event moves the feed to, or none where it changes nothing.
    static constexpr std::optional<Feed> after(Feed feed, FeedEvent event);

    // What the stream is to be written: `count` samples of fill(), from where it was written to,
    // or again from `from`, where the tones that were there are taken back.
    struct Write {
        Samples count = 0;
        std::optional<Samples> from;
    };
    // The server's timing report: the sample it takes next, and its speaker's latency.
    struct Timing {
        double readIndex = 0;
        Samples latency = 0;
    };
    struct Asked {
        Ticket ticket = NoTone; // none: a tone asked for now would not be heard
        Write write;
    };
    struct Stopped {
        Ticket stillHeard = NoTone; // the last tone still heard, or none
        Write write;
    };

    // The stream is ready: a new run of it, primed first.
    void streamReady(Clock::time_point now);
    // The stream is gone: every tone asked for ends now, unheard, and all that was known of the
    // stream with it.
    void streamLost();

    Asked play(std::span<const std::int16_t> tone, Clock::time_point now);
    // Takes back the tones that the server has not taken yet, nor is about to take.
    Stopped stop(Clock::time_point now);

    // The server asked for data: `taken` is what it took since the last write.
    void requested(Clock::time_point now, Samples taken);
    // The server answered a request for timing, with a report if it had a usable one.
    void reported(Clock::time_point now, std::optional<Timing> timing);
    void underflow(Clock::time_point now);
    // The stream moved to another speaker, whose latency and block are learnt anew.
    void moved();
    // Moves the feed on with the time; false when the server is gone and the stream given up.
    bool check(Clock::time_point now);

    // Places the tones that wait for the clock, once it is known.
    void place();
    // Whether the stream is written now.
    bool fed() const { return run && (run->feed == Feed::Priming || run->feed == Feed::Running); }
    // What to write, now that the server would take `writable` samples more of a buffer of
    // `target`: only while fed().
    Write toWrite(Samples writable, Samples target) const;
    // The next out.size() samples that a Write asks for.
    void fill(std::span<std::int16_t> out) { run->schedule.fill(out); }

    // Whether the server is to be asked for a timing report now, and that it was.
    bool timingDue(Clock::time_point now) const;
    void timingAsked(Clock::time_point now) { run->timingAsked = now; }

    // The last tone heard to its end by now, and every one before it; none if none more.
    Ticket heard(Clock::time_point now);
    // When heard() has a tone to tell next, if any is asked for.
    std::optional<Clock::time_point> nextEnd() const;

    // Primed, and not given up: a tone played now is heard on time.
    bool ready() const { return run && run->feed != Feed::Priming; }
    bool corked() const { return run && run->feed == Feed::Corked; }
    // The server is expected to ask for data, and has not for too long.
    bool stalled(Clock::time_point now) const;

private:
    // The last few values of something, and where a share of them lie.
    class Recent
    {
    public:
        void add(Samples value);
        void clear() { count = next = 0; }
        std::size_t size() const { return count; }
        // The value that this share of them does not exceed.
        Samples share(double fraction) const;

    private:
        std::array<Samples, Remembered> values{};
        std::size_t next = 0, count = 0;
    };

    struct Placement {
        Samples onset = 0, end = 0;
        Clock::time_point endsAt; // as the stream's clock last told
    };
    // A tone asked for and not yet told ended.
    struct Tone {
        Ticket ticket = NoTone;
        std::span<const std::int16_t> samples;
        Clock::time_point asked;
        bool beginsBeat = false; // its tick came after a pause
        std::optional<Placement> placed;
    };
    // What is known of one stream, from its start to its end.
    struct Run {
        Feed feed = Feed::Priming;
        ToneSchedule schedule;
        StreamClock clock{ToneRate, ClockMemory};
        // Till the block is known, a tone is placed as for the largest: the beat then holds on any.
        Pacing pacing = pacingFor(samplesIn(LargestBlock));
        Samples pacedBlock = 0;
        Recent requests;                // samples the server asked for at a time
        Recent latencies;               // samples between the last taken and the one heard
        int toIgnore = IgnoredRequests; // requests still to come that tell nothing of the block
        Clock::time_point since, lastAnswer, dryingSince, timingAsked;
        std::optional<Clock::time_point> placedTick; // of the last tone placed
    };

    Write change(FeedEvent event, Clock::time_point now);
    Write entered(Feed from, Feed to, Clock::time_point now);
    std::optional<FeedEvent> timeEvent(Clock::time_point now) const;
    void answered(Clock::time_point now);
    void pace();
    // Where a tone placed now may begin at the earliest.
    Samples earliestOnset(const Tone& tone) const;
    void refreshEnds();
    Clock::time_point dueOf(const Tone& tone) const;
    Samples latency() const { return run->latencies.share(LatencyShare); }
    // Every tone asked for ends now: none will be heard.
    void giveUp();

    std::optional<Run> run; // while the stream is ready
    std::deque<Tone> tones;
    Ticket lastTicket = NoTone, toldUpTo = NoTone, givenUpTo = NoTone;
    Clock::time_point lastAsked;
};

constexpr std::optional<ToneFlow::Feed> ToneFlow::after(Feed feed, FeedEvent event)
{
    switch (event) {
    case FeedEvent::Primed:
        return feed == Feed::Priming ? std::optional(Feed::Running) : std::nullopt;
    case FeedEvent::ToneAsked:
        return feed == Feed::Priming ? std::nullopt : std::optional(Feed::Running);
    case FeedEvent::Idle:
        return feed == Feed::Running ? std::optional(Feed::Drying) : std::nullopt;
    case FeedEvent::RanDry:
        return feed == Feed::Drying ? std::optional(Feed::Corked) : std::nullopt;
    }
    return std::nullopt;
}
