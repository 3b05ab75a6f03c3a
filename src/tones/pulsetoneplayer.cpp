// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsetoneplayer.h"

#include "realtime.h"
#include "streamclock.h"
#include "tones.h"
#include "toneschedule.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr pa_sample_spec ToneFormat{PA_SAMPLE_S16LE, ToneRate, 1};
constexpr std::size_t SampleSize = 2;
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);
// Early requests: as soon as 5 ms are missing, which also makes 5 ms the latency asked for, so
// that PipeWire runs at its smallest block unless something forces a larger one. Room for a tone
// and the silence up to the next one's beat. A stream that runs dry waits for its next sample,
// so that a tone that reaches the server too late is heard late, but whole.
constexpr pa_buffer_attr Buffer{.maxlength = LeftToServer,
                                .tlength = 3308 * SampleSize, // 300 ms
                                .prebuf = SampleSize,
                                .minreq = 55 * SampleSize, // 5 ms
                                .fragsize = LeftToServer};
constexpr auto StreamFlags = PA_STREAM_EARLY_REQUESTS;

constexpr auto LongestCall = 250ms;    // whatever the server does
constexpr auto ServerQuiet = 200ms;    // a running stream hears from its server every block
constexpr auto GiveUp = 1s;            // a server this long quiet is frozen or gone
constexpr auto ConnectTimeout = 3s;    // for a context or a stream to become ready
constexpr auto RetryPeriod = 500ms;    // between connections
constexpr auto PrimeTime = 300ms;      // the first run of a stream, to learn the server's block
constexpr auto IdleAfter = 1s;         // without a tone the stream stops
constexpr auto DryTimeout = 500ms;     // for the last block to be played before the stream stops
constexpr auto TimingPeriod = 20ms;    // between reports of the stream's time while it runs
constexpr auto LeastMemory = 50ms;     // of the clock for reports: two of them, or three blocks
constexpr auto EndMargin = 1ms;        // after the end of a tone as its stream's clock tells
constexpr auto ActiveCheck = 100ms;    // while something may need doing
constexpr auto IdleCheck = 1s;         // while all is well and quiet
constexpr std::size_t Remembered = 32; // requests, and latencies, that tell the block
// After a start the server asks for a whole buffer, and its resampler for a little more.
constexpr int UntoldRequests = 3;

Clock::duration durationOf(std::int64_t samples)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(samples) / ToneRate));
}

// The mainloop's lock, for a condition variable to release while it waits.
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

} // namespace

// All but play() and ready() runs in the mainloop's thread, or locked, or with the loop stopped.
class PulseTonePlayer::Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void play(std::span<const std::int16_t> tone);
    bool ready() const { return usable; }
    PulseTonePlayer::Account lastCall();

private:
    enum class Feed {
        Priming, // the first run, in silence
        Running, // kept ahead of the server by a block and a margin, and to the next beat
        Drying,  // no longer fed, until the server has played what it holds
        Corked,
    };

    // The tone of the call under way; the schedule takes a copy when it is placed.
    struct Call {
        std::span<const std::int16_t> tone;
        Clock::time_point wanted; // for its onset
        bool placed = false;
        std::int64_t end = 0; // one past its last sample
        bool over = false;    // given up, or its stream was
    };

    void connect(Clock::time_point now);
    void dropContext();
    void openStream(Clock::time_point now);
    void dropStream();
    void check();
    void feed();
    void write(std::int64_t samples);
    void place(std::optional<std::int64_t> wanted);
    // What a benchmark is told of the calls.
    void notePlaced(std::int64_t onset);
    void noteRequest(Clock::time_point now, std::size_t writable);
    void resume(Clock::time_point now);
    void cork();
    void pace();
    void askTiming(Clock::time_point now, bool fresh);
    bool expectsServer() const;
    void heardFrom(Clock::time_point now);
    bool quiet(Clock::time_point now) const;
    Clock::duration lead() const { return durationOf(pacing.lead); }

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t writable, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);
    static void onCheck(pa_mainloop_api* api, pa_time_event* event, const timeval* time,
                        void* self);

    pa_threaded_mainloop* mainloop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_time_event* checkTimer = nullptr;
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
    std::int64_t pacedBlock = 0, pacedLatency = 0;
    Recent requests;               // samples the server asked for at a time
    Recent latencies;              // samples between the last taken and the one heard
    int untold = UntoldRequests;   // requests that do not tell the block
    std::size_t writableAfter = 0; // bytes the server may still take after the last write
    pa_operation* timing = nullptr;
    Clock::time_point timingAsked, lastHeard, primedAt, dryingSince, idleSince;
    std::atomic<bool> usable = false; // primed, and not given up

    bool calling = false;
    Call call;
    // What play() reports of its last call, and what has been gathered since.
    PulseTonePlayer::Account account, since;
    std::int64_t lastOnset = -1;
    Clock::time_point lastRequest;
    std::condition_variable_any changed; // for play(): the call placed, the clock told, all lost
};

PulseTonePlayer::Connection::Connection() : mainloop(pa_threaded_mainloop_new())
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_set_name(mainloop, "morvend tones");
    api = pa_threaded_mainloop_get_api(mainloop);
    // The mainloop's own timer, so that a start without a context is retried too.
    timeval first{};
    checkTimer = api->time_new(api, pa_gettimeofday(&first), &onCheck, this);
    pa_threaded_mainloop_start(mainloop);
}

PulseTonePlayer::Connection::~Connection()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_stop(mainloop);
    dropStream();
    dropContext();
    if (checkTimer)
        api->time_free(checkTimer);
    pa_threaded_mainloop_free(mainloop);
}

void PulseTonePlayer::Connection::play(std::span<const std::int16_t> tone)
{
    if (!usable || !mainloop)
        return;
    const auto start = Clock::now();
    const auto deadline = start + LongestCall;
    MainloopMutex mutex(mainloop);
    std::unique_lock lock(mutex);
    if (!usable || quiet(start))
        return;
    calling = true;
    call = {tone, start + lead()};
    // Ticks come a pace apart, less the call; a call later than that begins another run.
    if (start - idleSince > durationOf(std::llround(ToneSchedule::Pace)))
        schedule.forgetBeat();
    resume(start);
    feed();
    // Unknown till the stream runs again: placed at its first report, or as soon as it can go
    // if that is late.
    const auto placeBy = call.wanted;
    for (;;) {
        const auto now = Clock::now();
        if (call.over || now >= deadline || quiet(now))
            break;
        if (!call.placed && now >= placeBy) {
            place(std::nullopt);
            feed();
        }
        auto wake = expectsServer() ? std::min(deadline, lastHeard + ServerQuiet) : deadline;
        if (call.placed && clock.known()) {
            const auto end = clock.timeOf(double(call.end)) + EndMargin;
            if (now >= end)
                break;
            wake = std::min(wake, end);
        } else if (!call.placed) {
            wake = std::min(wake, placeBy);
        }
        changed.wait_until(lock, wake);
    }
    calling = false;
    idleSince = Clock::now();
    account = since;
    since = {};
}

void PulseTonePlayer::Connection::place(std::optional<std::int64_t> wanted)
{
    const std::int64_t onset = schedule.place(call.tone, wanted);
    call.placed = true;
    call.end = onset + std::int64_t(call.tone.size());
    notePlaced(onset);
}

void PulseTonePlayer::Connection::resume(Clock::time_point now)
{
    switch (feeding) {
    case Feed::Priming:
    case Feed::Running:
        return;
    case Feed::Drying: // it may have run dry already, and is fed at once
        pace();
        feeding = Feed::Running;
        return;
    case Feed::Corked:
        // Started again with as much silence as a running stream holds at the least, so that it
        // does not run dry before its first report; the tone goes where that report puts it.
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
    pacedLatency = latencies.share(0.5);
    pacing = pacingFor(pacedBlock, pacedLatency);
    clock.remember(std::max<Clock::duration>(LeastMemory, 3 * durationOf(pacedBlock)));
}

void PulseTonePlayer::Connection::cork()
{
    pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    feeding = Feed::Corked;
    clock.reset();
    usable = true; // primed: the server's block is known, and the stream rests till a tone
}

void PulseTonePlayer::Connection::feed()
{
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    // The clock is told by the report the next request asks for.
    if (calling && !call.placed && clock.known()) {
        place(std::llround(clock.positionAt(call.wanted)));
        changed.notify_all();
    }
    if (feeding != Feed::Priming && feeding != Feed::Running)
        return;
    const std::size_t writable = pa_stream_writable_size(stream);
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    if (writable == std::size_t(-1) || !attributes)
        return;
    // What the server holds: it asks for what it lacks of its target length.
    const auto target = std::int64_t(attributes->tlength / SampleSize);
    const std::int64_t held = target - std::int64_t(writable / SampleSize);
    // Until the block is known, as much as the server asks for. A tone placed goes to the
    // server whole at once, and the silence after it up to the next beat: a moment in which
    // this program or the server is kept waiting then cuts no tone and moves no beat. While
    // the call's tone waits for the clock, nothing goes past where it may lie.
    const std::int64_t fill = pacedBlock > 0 ? std::min(pacing.fill, target) : target;
    const std::int64_t least = calling && !call.placed ? 0 : fill - held;
    const std::int64_t ready = schedule.readyUntil() - schedule.written();
    write(std::min(std::max(least, ready), std::int64_t(writable / SampleSize)));
}

void PulseTonePlayer::Connection::write(std::int64_t samples)
{
    while (samples > 0) {
        void* data = nullptr;
        std::size_t size = std::size_t(samples) * SampleSize;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data || size < SampleSize)
            return;
        const std::size_t count = std::min(size / SampleSize, std::size_t(samples));
        schedule.fill({static_cast<std::int16_t*>(data), count});
        if (pa_stream_write(stream, data, count * SampleSize, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        samples -= std::int64_t(count);
    }
    writableAfter = pa_stream_writable_size(stream);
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
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY && feeding != Feed::Corked;
}

void PulseTonePlayer::Connection::heardFrom(Clock::time_point now)
{
    // After a server that stood still its stream goes on where it stopped, and the tones placed
    // meanwhile are too late.
    if (quiet(now)) {
        clock.reset();
        schedule.forgetUnbegun();
        untold = UntoldRequests; // it asks for what it lacks at once
        if (calling) {
            call.over = true;
            changed.notify_all();
        }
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
    if (pa_stream_connect_playback(stream, nullptr, &Buffer, StreamFlags, nullptr, nullptr) < 0)
        dropStream();
}

void PulseTonePlayer::Connection::dropStream()
{
    usable = false;
    if (calling) {
        call.over = true;
        changed.notify_all();
    }
    if (timing) {
        pa_operation_cancel(timing);
        pa_operation_unref(timing);
        timing = nullptr;
    }
    if (stream) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    feeding = Feed::Priming;
    schedule = {};
    lastOnset = -1;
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
            feeding = Feed::Drying;
            dryingSince = now;
        }
        break;
    case Feed::Running:
        if (!calling && now - idleSince > IdleAfter) {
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
    connection->noteRequest(now, writable);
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
    ++connection->since.underflows;
    connection->clock.reset(); // the stream waits for data: its positions stand still
    if (connection->feeding == Feed::Drying)
        connection->cork();
    else if (connection->requests.share(0.25) > connection->pacedBlock)
        connection->pace(); // a run keeps its lead, unless the server's block grew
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
        connection->changed.notify_all();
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

PulseTonePlayer::Account PulseTonePlayer::Connection::lastCall()
{
    if (!mainloop)
        return {};
    MainloopMutex mutex(mainloop);
    const std::lock_guard lock(mutex);
    return account;
}

void PulseTonePlayer::Connection::notePlaced(std::int64_t onset)
{
    const auto ms = [](double samples) { return samples * 1000 / ToneRate; };
    const ToneSchedule::Placement& placement = schedule.lastPlacement();
    since.placed = true;
    since.room = ms(double(pacing.lead - pacing.fill - pacedLatency));
    since.placedAfter =
        std::chrono::duration<double, std::milli>(Clock::now() - (call.wanted - lead())).count();
    since.offBeat = ms(placement.offBeat);
    since.keptBeat = placement.keptBeat;
    since.correction = ms(placement.correction);
    since.pushed = ms(double(placement.pushed));
    since.moved = lastOnset < 0 ? 0 : ms(double(onset - lastOnset) - ToneSchedule::Pace);
    lastOnset = onset;
}

void PulseTonePlayer::Connection::noteRequest(Clock::time_point now, std::size_t writable)
{
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    if (feeding == Feed::Running && attributes) {
        const double held = (double(attributes->tlength) - double(writable)) / SampleSize;
        since.leastHeld = std::min(since.leastHeld, held * 1000 / ToneRate);
        since.longestQuiet =
            std::max(since.longestQuiet,
                     std::chrono::duration<double, std::milli>(now - lastRequest).count());
    }
    lastRequest = now;
}

PulseTonePlayer::PulseTonePlayer() : connection(std::make_unique<Connection>()) {}

PulseTonePlayer::~PulseTonePlayer() = default;

void PulseTonePlayer::play(std::string_view name)
{
    const QByteArray bytes = library.samples(name);
    if (bytes.isEmpty())
        return;
    std::vector<std::int16_t> tone(std::size_t(bytes.size()) / sizeof(std::int16_t));
    std::memcpy(tone.data(), bytes.constData(), tone.size() * sizeof(std::int16_t));
    connection->play(tone);
}

bool PulseTonePlayer::ready() const
{
    return connection->ready();
}

PulseTonePlayer::Account PulseTonePlayer::lastCall() const
{
    return connection->lastCall();
}
