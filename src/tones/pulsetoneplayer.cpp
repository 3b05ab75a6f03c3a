// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsetoneplayer.h"

#include "realtime.h"
#include "streamclock.h"
#include "tones.h"
#include "toneschedule.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ticket = TonePlayer::Ticket;

constexpr pa_sample_spec ToneFormat{PA_SAMPLE_S16LE, ToneRate, 1};
constexpr std::size_t SampleSize = 2;
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);
// Requests as soon as 25 ms are missing, which also makes 25 ms the latency asked for: PipeWire
// keeps a desktop's block of 1024 samples for it, where a smaller one would have every stream
// of the machine played in blocks it may not keep up with. Room for a tone and the silence up
// to the next one's beat. A stream that runs dry waits for its next sample, so that a tone that
// reaches the server too late is heard late, but whole.
constexpr pa_buffer_attr Buffer{.maxlength = LeftToServer,
                                .tlength = 3308 * SampleSize, // 300 ms
                                .prebuf = SampleSize,
                                .minreq = 276 * SampleSize, // 25 ms
                                .fragsize = LeftToServer};
constexpr auto StreamFlags = PA_STREAM_EARLY_REQUESTS;

constexpr auto ServerQuiet = 200ms;    // a running stream hears from its server every block
constexpr auto GiveUp = 1s;            // a server this long quiet is frozen or gone
constexpr auto ConnectTimeout = 3s;    // for a context or a stream to become ready
constexpr auto RetryPeriod = 500ms;    // between connections
constexpr auto PrimeTime = 300ms;      // the first run of a stream, to learn the server's block
constexpr auto PrimeFill = 60ms;       // buffered while the block is not known yet
constexpr auto IdleAfter = 1s;         // without a tone the stream stops
constexpr auto DryTimeout = 500ms;     // for the last block to be played before the stream stops
constexpr auto TimingPeriod = 20ms;    // between reports of the stream's time while it runs
constexpr auto LeastMemory = 50ms;     // of the clock for reports: two of them, or three blocks
constexpr auto EndMargin = 1ms;        // after the end of a tone as its stream's clock tells
constexpr auto LongestWait = 300ms;    // for a tone to find its place on a stream coming up
constexpr auto StopMargin = 2ms;       // beyond the block the server takes next
constexpr auto ActiveCheck = 100ms;    // while something may need doing
constexpr auto IdleCheck = 1s;         // while all is well and quiet
constexpr std::size_t Remembered = 32; // requests, and latencies, that tell the block
// After a start the server asks for a whole buffer, and its resampler for a little more.
constexpr int UntoldRequests = 3;
// A tick later than this after the one before has missed one: its tone begins the beat anew.
constexpr auto NextTickBy = 300ms;

template <typename Duration>
constexpr std::int64_t samplesIn(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * ToneRate /
           1'000'000;
}

Clock::duration durationOf(std::int64_t samples)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(samples) / ToneRate));
}

// The mainloop's lock, for a guard to take.
class MainloopMutex
{
public:
    explicit MainloopMutex(pa_threaded_mainloop* mainloop) : mainloop(mainloop) {}
    void lock() { pa_threaded_mainloop_lock(mainloop); }
    void unlock() { pa_threaded_mainloop_unlock(mainloop); }

private:
    pa_threaded_mainloop* mainloop;
};

// The last few values of something, and where a share of them lie.
class Recent
{
public:
    void add(std::int64_t value)
    {
        values[next++ % values.size()] = value;
        count = std::min(count + 1, values.size());
    }
    void clear() { count = next = 0; }
    std::size_t size() const { return count; }
    // The value that this share of them does not exceed.
    std::int64_t share(double fraction) const
    {
        if (count == 0)
            return 0;
        std::array<std::int64_t, Remembered> sorted = values;
        const auto at = sorted.begin() + std::ptrdiff_t(double(count - 1) * fraction);
        std::nth_element(sorted.begin(), at, sorted.begin() + std::ptrdiff_t(count));
        return *at;
    }

private:
    std::array<std::int64_t, Remembered> values{};
    std::size_t next = 0, count = 0;
};

// Wakes a mainloop's timer at a time of the steady clock; the mainloop counts in wall time.
void restartAt(pa_mainloop_api* api, pa_time_event* event, Clock::time_point when)
{
    const auto wait = std::max<Clock::duration>(when - Clock::now(), Clock::duration::zero());
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at),
                   pa_usec_t(std::chrono::ceil<std::chrono::microseconds>(wait).count()));
    api->time_restart(event, &at);
}

} // namespace

// All but play(), stop() and ready() runs in the mainloop's thread, or locked, or with the loop
// stopped.
class PulseTonePlayer::Connection
{
public:
    // `told` hears, in the mainloop's thread, of each tone heard to its end.
    explicit Connection(std::function<void(Ticket)> told);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Ticket play(std::span<const std::int16_t> tone);
    Ticket stop();
    bool ready() const { return usable; }

private:
    // How the stream is fed, state by state, and what moves it on:
    //
    //   state    fed with                         on a tone           then
    //   Priming  silence, as the server asks      placed on the run   the block known: Running
    //   Running  the tones, silence around them   placed on the run   a second quiet: Drying
    //   Drying   nothing                          Running again       run dry: Corked
    //   Corked   nothing                          Running, primed     -
    enum class Feed { Priming, Running, Drying, Corked };
    struct FeedState {
        bool fed;
        bool askedForData; // the server keeps asking: quiet, it is held up or gone
    };
    static constexpr std::array<FeedState, 4> FeedStates{{
        {true, true},   // Priming
        {true, true},   // Running
        {false, true},  // Drying
        {false, false}, // Corked
    }};

    // A tone asked for and not yet told ended.
    struct Tone {
        Ticket ticket = None;
        std::span<const std::int16_t> samples;
        Clock::time_point asked;
        bool beginsBeat = false; // its tick came after a pause
        bool placed = false;
        std::int64_t onset = 0, end = 0; // on the stream
        Clock::time_point endsAt;        // as the stream's clock last told
    };

    void connect(Clock::time_point now);
    void dropContext();
    void openStream(Clock::time_point now);
    void dropStream();
    void check();
    void feed();
    void place();
    // Writes on from what is written, or again from `from` on.
    void write(std::int64_t samples, std::optional<std::int64_t> from = std::nullopt);
    void takeBack(std::int64_t from);
    void resume(Clock::time_point now);
    void cork();
    void pace();
    void askTiming(Clock::time_point now, bool fresh);
    bool expectsServer() const;
    void heardFrom(Clock::time_point now);
    bool quiet(Clock::time_point now) const;
    std::int64_t latency() const { return latencies.share(0.5); }
    // Tells of the tones heard by now, and wakes for the next. Only the mainloop's thread tells:
    // from play() or stop() a tone found heard is told by the timer at once, so that no receiver
    // runs inside a call of the UI thread, nor with the mainloop locked by it.
    void tellHeard(Clock::time_point now);
    // Tells of every tone asked for, as if heard: they will not be.
    void giveUpTones();
    void tell(Ticket heard);

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t writable, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onMoved(pa_stream* stream, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);
    static void onCheck(pa_mainloop_api* api, pa_time_event* event, const timeval* time,
                        void* self);
    static void onEnd(pa_mainloop_api* api, pa_time_event* event, const timeval* time, void* self);

    std::function<void(Ticket)> told;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_time_event* checkTimer = nullptr;
    pa_time_event* endTimer = nullptr;
    bool askedForRealtime = false;
    pa_context* context = nullptr;
    Clock::time_point contextSince, nextConnect;
    pa_stream* stream = nullptr;
    Clock::time_point streamSince;

    // The stream's run.
    Feed feeding = Feed::Priming;
    ToneSchedule schedule;
    StreamClock clock{ToneRate};
    Pacing pacing;
    std::int64_t pacedBlock = 0;
    Recent requests;               // samples the server asked for at a time
    Recent latencies;              // samples between the last taken and the one heard
    int untold = UntoldRequests;   // requests that do not tell the block
    std::size_t writableAfter = 0; // bytes the server may still take after the last write
    pa_operation* timing = nullptr;
    Clock::time_point timingAsked, lastHeard, primedAt, dryingSince, lastAsked;
    std::atomic<bool> usable = false; // primed, and not given up

    std::deque<Tone> tones;
    Ticket lastTicket = None, toldUpTo = None;
};

PulseTonePlayer::Connection::Connection(std::function<void(Ticket)> told)
    : told(std::move(told)), mainloop(pa_threaded_mainloop_new())
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_set_name(mainloop, "morvend tones");
    api = pa_threaded_mainloop_get_api(mainloop);
    // The mainloop's own timer, so that a start without a context is retried too.
    timeval first{};
    checkTimer = api->time_new(api, pa_gettimeofday(&first), &onCheck, this);
    endTimer = api->time_new(api, nullptr, &onEnd, this);
    pa_threaded_mainloop_start(mainloop);
}

PulseTonePlayer::Connection::~Connection()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_stop(mainloop);
    told = nullptr; // nobody is left to hear of the tones
    dropStream();
    dropContext();
    for (pa_time_event* timer : {checkTimer, endTimer})
        if (timer)
            api->time_free(timer);
    pa_threaded_mainloop_free(mainloop);
}

Ticket PulseTonePlayer::Connection::play(std::span<const std::int16_t> tone)
{
    if (!mainloop)
        return None;
    const auto now = Clock::now();
    MainloopMutex mutex(mainloop);
    const std::lock_guard lock(mutex);
    // A stream coming up takes the tone too: it is placed once the stream runs.
    if (!stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || quiet(now))
        return None;
    Tone& asked = tones.emplace_back();
    asked.ticket = ++lastTicket;
    asked.samples = tone;
    asked.asked = now;
    asked.beginsBeat = now - lastAsked > NextTickBy;
    lastAsked = now;
    resume(now);
    feed();
    tellHeard(now);
    return lastTicket;
}

Ticket PulseTonePlayer::Connection::stop()
{
    if (!mainloop)
        return None;
    const auto now = Clock::now();
    MainloopMutex mutex(mainloop);
    const std::lock_guard lock(mutex);
    // What the server has not taken yet, nor is about to take with its next block, is not heard.
    std::optional<double> unheardFrom;
    if (clock.known())
        unheardFrom =
            clock.positionAt(now) + double(latency() + pacedBlock + samplesIn(StopMargin));
    std::optional<std::int64_t> from;
    while (!tones.empty()) {
        const Tone& tone = tones.back();
        if (tone.placed && !(unheardFrom && double(tone.onset) >= *unheardFrom))
            break;
        if (tone.placed)
            from = tone.onset;
        tones.pop_back();
    }
    if (from)
        takeBack(*from);
    schedule.forgetBeat();
    tellHeard(now);
    return tones.empty() ? toldUpTo : tones.back().ticket;
}

void PulseTonePlayer::Connection::place()
{
    if (!clock.known())
        return;
    bool placed = false;
    for (Tone& tone : tones) {
        if (tone.placed)
            continue;
        if (tone.beginsBeat)
            schedule.forgetBeat();
        // Where the server takes it a lead after its tick, and a latency later it is heard.
        const double wanted = clock.positionAt(tone.asked) + double(latency() + pacing.lead);
        tone.onset = schedule.place(tone.samples, std::llround(wanted));
        tone.end = tone.onset + std::int64_t(tone.samples.size());
        tone.endsAt = clock.timeOf(double(tone.end)) + EndMargin;
        tone.placed = placed = true;
    }
    if (placed)
        tellHeard(Clock::now());
}

void PulseTonePlayer::Connection::tellHeard(Clock::time_point now)
{
    const bool mayTell = pa_threaded_mainloop_in_thread(mainloop);
    Ticket heard = None;
    while (!tones.empty()) {
        Tone& tone = tones.front();
        if (tone.placed && clock.known())
            tone.endsAt = clock.timeOf(double(tone.end)) + EndMargin;
        // A tone that finds no place in time is not heard.
        const auto due = tone.placed ? tone.endsAt : tone.asked + LongestWait;
        if (now < due || !mayTell) {
            restartAt(api, endTimer, due);
            break;
        }
        heard = tone.ticket;
        tones.pop_front();
    }
    if (tones.empty())
        api->time_restart(endTimer, nullptr);
    if (heard != None)
        tell(heard);
}

void PulseTonePlayer::Connection::giveUpTones()
{
    if (tones.empty())
        return;
    const Ticket last = tones.back().ticket;
    tones.clear();
    api->time_restart(endTimer, nullptr);
    tell(last);
}

void PulseTonePlayer::Connection::tell(Ticket heard)
{
    toldUpTo = heard;
    if (told)
        told(heard);
}

void PulseTonePlayer::Connection::resume(Clock::time_point now)
{
    switch (feeding) {
    case Feed::Priming:
        return;
    case Feed::Running:
    case Feed::Drying:
        // Run dry, it waits for data, and tells no time till it has some: as much silence as
        // a running stream holds at the least, and the tone goes where the next report puts it.
        pace();
        feeding = Feed::Running;
        if (!clock.known())
            write(pacing.fill);
        return;
    case Feed::Corked:
        pace();
        feeding = Feed::Running;
        write(pacing.fill);
        pa_operation_unref(pa_stream_cork(stream, 0, nullptr, nullptr));
        lastHeard = now; // from now on the server is expected to take data
        untold = UntoldRequests;
        return;
    }
}

// The block is what a quarter of the requests ask for at most: after a moment in which the
// server, or this program, was kept waiting, requests ask for several blocks at once.
void PulseTonePlayer::Connection::pace()
{
    pacedBlock = requests.share(0.25);
    pacing = pacingFor(pacedBlock);
    clock.remember(std::max<Clock::duration>(LeastMemory, 3 * durationOf(pacedBlock)));
}

void PulseTonePlayer::Connection::cork()
{
    pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    feeding = Feed::Corked;
    clock.reset();
}

void PulseTonePlayer::Connection::feed()
{
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    place();
    if (!FeedStates[std::size_t(feeding)].fed)
        return;
    const std::size_t writable = pa_stream_writable_size(stream);
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    if (writable == std::size_t(-1) || !attributes)
        return;
    // What the server holds: it asks for what it lacks of its target length.
    const auto target = std::int64_t(attributes->tlength / SampleSize);
    const std::int64_t held = target - std::int64_t(writable / SampleSize);
    // A block and a margin, once the block is known. A tone placed goes to the server whole at
    // once, and the silence after it up to the next beat: a moment in which this program or the
    // server is kept waiting then cuts no tone and moves no beat. While a tone waits for the
    // clock, nothing goes past where it may lie.
    const std::int64_t fill = std::min(pacedBlock > 0 ? pacing.fill : samplesIn(PrimeFill), target);
    const bool waiting = std::ranges::any_of(tones, [](const Tone& tone) { return !tone.placed; });
    const std::int64_t least = waiting ? 0 : fill - held;
    const std::int64_t ready = schedule.readyUntil() - schedule.written();
    write(std::min(std::max(least, ready), std::int64_t(writable / SampleSize)));
}

void PulseTonePlayer::Connection::write(std::int64_t samples, std::optional<std::int64_t> from)
{
    // Written again from `from`: where the server has not taken the stream yet.
    std::int64_t offset = from ? *from * std::int64_t(SampleSize) : 0;
    pa_seek_mode_t seek = from ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE;
    while (samples > 0) {
        void* data = nullptr;
        std::size_t size = std::size_t(samples) * SampleSize;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data || size < SampleSize)
            return;
        const std::size_t count = std::min(size / SampleSize, std::size_t(samples));
        schedule.fill({static_cast<std::int16_t*>(data), count});
        if (pa_stream_write(stream, data, count * SampleSize, nullptr, offset, seek) < 0)
            return;
        offset = 0;
        seek = PA_SEEK_RELATIVE;
        samples -= std::int64_t(count);
    }
    writableAfter = pa_stream_writable_size(stream);
}

void PulseTonePlayer::Connection::takeBack(std::int64_t from)
{
    const std::int64_t written = schedule.written();
    schedule.takeBack(from);
    if (from < written && stream && pa_stream_get_state(stream) == PA_STREAM_READY)
        write(written - from, from);
}

void PulseTonePlayer::Connection::askTiming(Clock::time_point now, bool fresh)
{
    if (timing || (!fresh && now - timingAsked < TimingPeriod))
        return;
    timing = pa_stream_update_timing_info(stream, &onTiming, this);
    timingAsked = now;
}

bool PulseTonePlayer::Connection::expectsServer() const
{
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY &&
           FeedStates[std::size_t(feeding)].askedForData;
}

void PulseTonePlayer::Connection::heardFrom(Clock::time_point now)
{
    // After a server that stood still its stream goes on where it stopped, and the tones placed
    // meanwhile are too late.
    if (quiet(now)) {
        clock.reset();
        schedule.takeBack(schedule.written());
        untold = UntoldRequests; // it asks for what it lacks at once
        giveUpTones();
    }
    lastHeard = now;
}

bool PulseTonePlayer::Connection::quiet(Clock::time_point now) const
{
    return expectsServer() && now - lastHeard > ServerQuiet;
}

void PulseTonePlayer::Connection::connect(Clock::time_point now)
{
    if (now < nextConnect)
        return;
    nextConnect = now + RetryPeriod;
    dropContext();
    context = pa_context_new(api, "morvend");
    if (!context)
        return;
    contextSince = now;
    pa_context_set_state_callback(context, &onContextState, this);
    // A refused connection leaves the context failed at once; the check tries again.
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseTonePlayer::Connection::dropContext()
{
    dropStream();
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void PulseTonePlayer::Connection::openStream(Clock::time_point now)
{
    if (stream || !context || pa_context_get_state(context) != PA_CONTEXT_READY)
        return;
    stream = pa_stream_new(context, "morvend tones", &ToneFormat, nullptr);
    if (!stream)
        return;
    streamSince = now;
    pa_stream_set_state_callback(stream, &onStreamState, this);
    pa_stream_set_write_callback(stream, &onWrite, this);
    pa_stream_set_underflow_callback(stream, &onUnderflow, this);
    pa_stream_set_moved_callback(stream, &onMoved, this);
    if (pa_stream_connect_playback(stream, nullptr, &Buffer, StreamFlags, nullptr, nullptr) < 0)
        dropStream();
}

void PulseTonePlayer::Connection::dropStream()
{
    usable = false;
    giveUpTones();
    if (timing) {
        pa_operation_cancel(timing);
        pa_operation_unref(timing);
        timing = nullptr;
    }
    if (stream) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    feeding = Feed::Priming;
    schedule = {};
    clock.reset();
    pacing = {};
    pacedBlock = 0;
    requests.clear();
    latencies.clear();
    untold = UntoldRequests;
}

void PulseTonePlayer::Connection::check()
{
    const auto now = Clock::now();
    const pa_context_state_t state = context ? pa_context_get_state(context) : PA_CONTEXT_FAILED;
    if (!PA_CONTEXT_IS_GOOD(state) ||
        (state != PA_CONTEXT_READY && now - contextSince > ConnectTimeout)) {
        connect(now); // a server that accepts but does not answer is given up too
        return;
    }
    if (state != PA_CONTEXT_READY)
        return;
    if (!stream) {
        openStream(now);
        return;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (now - streamSince > ConnectTimeout)
            dropStream();
        return;
    }
    if (expectsServer() && now - lastHeard > GiveUp) {
        dropStream(); // a late request keeps it; a frozen or gone server does not
        return;
    }
    switch (feeding) {
    case Feed::Priming:
        if (now - primedAt >= PrimeTime && requests.size() >= 2 && latencies.size() > 0) {
            pace();
            feeding = Feed::Running;
            usable = true;
        }
        break;
    case Feed::Running:
        if (tones.empty() && now - lastAsked > IdleAfter) {
            feeding = Feed::Drying;
            dryingSince = now;
        }
        break;
    case Feed::Drying:
        if (now - dryingSince > DryTimeout)
            cork();
        break;
    case Feed::Corked:
        break;
    }
}

void PulseTonePlayer::Connection::onContextState(pa_context* context, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        connection->openStream(Clock::now());
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        connection->dropStream();
        break;
    default:
        break;
    }
}

void PulseTonePlayer::Connection::onStreamState(pa_stream* stream, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        connection->feeding = Feed::Priming;
        connection->primedAt = connection->lastHeard = Clock::now();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        connection->dropStream();
        break;
    default:
        break;
    }
}

void PulseTonePlayer::Connection::onWrite(pa_stream*, std::size_t writable, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    const auto now = Clock::now();
    connection->heardFrom(now);
    // What the server took since its last request; its first asks for a whole buffer.
    if (connection->untold > 0)
        --connection->untold;
    else if (writable > connection->writableAfter)
        connection->requests.add(std::int64_t((writable - connection->writableAfter) / SampleSize));
    connection->writableAfter = writable;
    // Fed by the block from the first run on: what it leaves when it runs dry is less than that.
    if (connection->feeding == Feed::Priming &&
        connection->requests.share(0.25) > connection->pacedBlock)
        connection->pace();

    connection->askTiming(now, !connection->clock.known());
    connection->feed();
}

void PulseTonePlayer::Connection::onUnderflow(pa_stream*, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    connection->heardFrom(Clock::now());
    connection->clock.reset(); // the stream waits for data: its positions stand still
    if (connection->feeding == Feed::Drying)
        connection->cork();
    else if (connection->requests.share(0.25) > connection->pacedBlock)
        connection->pace(); // a run keeps its lead, unless the server's block grew
}

// Another speaker: its latency is learnt anew, and the tones are told ended as it plays them.
void PulseTonePlayer::Connection::onMoved(pa_stream*, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    connection->clock.reset();
    connection->latencies.clear();
    connection->askTiming(Clock::now(), true);
}

void PulseTonePlayer::Connection::onTiming(pa_stream* stream, int success, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    const auto now = Clock::now();
    pa_operation_unref(connection->timing);
    connection->timing = nullptr;
    connection->heardFrom(now);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (success && info && info->playing && !info->read_index_corrupt) {
        const auto latency = std::int64_t(double(info->sink_usec) * ToneRate / PA_USEC_PER_SEC);
        connection->latencies.add(latency);
        connection->clock.report(now, double(info->read_index) / SampleSize - double(latency));
        connection->tellHeard(now);
    }
    connection->feed();
}

void PulseTonePlayer::Connection::onCheck(pa_mainloop_api* api, pa_time_event* event,
                                          const timeval*, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    // The first check runs as the thread starts, before it has a server to wait for.
    if (!connection->askedForRealtime) {
        connection->askedForRealtime = true;
        makeRealtime();
    }
    connection->check();
    const bool quietAndWell = connection->feeding == Feed::Corked && connection->usable;
    timeval next{};
    pa_timeval_add(pa_gettimeofday(&next), std::chrono::duration_cast<std::chrono::microseconds>(
                                               quietAndWell ? IdleCheck : ActiveCheck)
                                               .count());
    api->time_restart(event, &next);
}

void PulseTonePlayer::Connection::onEnd(pa_mainloop_api*, pa_time_event*, const timeval*,
                                        void* self)
{
    static_cast<Connection*>(self)->tellHeard(Clock::now());
}

PulseTonePlayer::PulseTonePlayer()
    : connection(std::make_unique<Connection>([this](Ticket heard) { emit ended(heard); }))
{
}

PulseTonePlayer::~PulseTonePlayer() = default;

TonePlayer::Ticket PulseTonePlayer::play(std::string_view name)
{
    const std::span<const std::int16_t> tone = library.samples(name);
    return tone.empty() ? None : connection->play(tone);
}

TonePlayer::Ticket PulseTonePlayer::stop()
{
    return connection->stop();
}

bool PulseTonePlayer::ready() const
{
    return connection->ready();
}
