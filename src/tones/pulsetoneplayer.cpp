// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsetoneplayer.h"

#include "realtime.h"
#include "toneflow.h"
#include "tones.h"

#include <pulse/pulseaudio.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ticket = TonePlayer::Ticket;
using Samples = ToneFlow::Samples;

constexpr pa_sample_spec ToneFormat{PA_SAMPLE_S16LE, ToneRate, 1};
constexpr std::size_t SampleSize = sizeof(std::int16_t);
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);

// Room for a tone placed and the silence up to the next one's beat, the lead and the block the
// server takes meanwhile.
constexpr auto BufferLength = 300ms;
static_assert(double(samplesIn(BufferLength)) >=
                  ToneSchedule::Pace + double(pacingFor(samplesIn(ToneFlow::LargestBlock)).lead +
                                              samplesIn(ToneFlow::LargestBlock)),
              "the buffer holds a tick, the lead and the largest block");
// Requests as soon as 25 ms are missing, which also makes 25 ms the latency asked for: PipeWire
// keeps a desktop's block of 1024 samples for it, where a smaller one would have every stream
// of the machine played in blocks it may not keep up with.
constexpr auto RequestAt = 25ms;
// A stream that runs dry waits for its next sample, so that a tone that reaches the server too
// late is heard late, but whole.
constexpr pa_buffer_attr Buffer{.maxlength = LeftToServer,
                                .tlength = std::uint32_t(samplesIn(BufferLength) * SampleSize),
                                .prebuf = SampleSize,
                                .minreq = std::uint32_t(samplesIn(RequestAt) * SampleSize),
                                .fragsize = LeftToServer};
constexpr auto StreamFlags = PA_STREAM_EARLY_REQUESTS;

// For a context or a stream to become ready: a server on the machine answers within
// milliseconds, one that has not in seconds is stuck, and is tried again.
constexpr auto ConnectTimeout = 3s;
// Between connections: a server that comes back is heard within half a second, and one that is
// not there costs a refused connection twice a second.
constexpr auto RetryPeriod = 500ms;
// While something may need doing: priming, drying and a stalled server seen to a tenth of a
// second.
constexpr auto ActiveCheck = 100ms;
// While all is well and the stream corked: a server gone is still found within its allowance.
constexpr auto IdleCheck = 1s;
static_assert(IdleCheck <= ToneFlow::ServerGone);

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

// Wakes a mainloop's timer at a time of the steady clock; the mainloop counts in wall time.
void restartAt(pa_mainloop_api* api, pa_time_event* event, Clock::time_point when)
{
    const auto now = Clock::now();
    const auto wait = when > now ? when - now : Clock::duration::zero();
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at),
                   pa_usec_t(std::chrono::ceil<std::chrono::microseconds>(wait).count()));
    api->time_restart(event, &at);
}

} // namespace

// The link to the sound server: its context and the one stream, kept alive, on a mainloop
// thread of their own, which feeds the stream as the tone flow says and tells of the tones
// heard. All but play(), stop() and ready() runs in that thread, or locked, or with the loop
// stopped.
class PulseTonePlayer::Link
{
public:
    // `ended` hears, in the mainloop's thread, of each tone heard to its end.
    explicit Link(std::function<void(Ticket)> ended);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Ticket play(std::span<const std::int16_t> tone);
    Ticket stop();
    bool ready() const { return usable; }

private:
    void connect(Clock::time_point now);
    void dropContext();
    void openStream(Clock::time_point now);
    void dropStream();
    bool streamReady() const;
    void check();
    void feed();
    void write(const ToneFlow::Write& write);
    void askTiming(Clock::time_point now);
    void corkAsTheFlowSays();
    // Tells of the tones heard by now, and wakes for the next. Only the mainloop's thread tells:
    // play() and stop() only wake it, so that no receiver runs inside a call of the UI thread,
    // nor with the mainloop locked by it.
    void tellHeard(Clock::time_point now);
    void wakeForTheNextEnd();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t writable, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onMoved(pa_stream* stream, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);
    static void onCheck(pa_mainloop_api* api, pa_time_event* event, const timeval* time,
                        void* self);
    static void onEnd(pa_mainloop_api* api, pa_time_event* event, const timeval* time, void* self);

    std::function<void(Ticket)> ended;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_mainloop_api* api = nullptr;
    pa_time_event* checkTimer = nullptr;
    pa_time_event* endTimer = nullptr;
    bool askedForRealtime = false;
    pa_context* context = nullptr;
    Clock::time_point contextSince, nextConnect;
    pa_stream* stream = nullptr;
    Clock::time_point streamSince;
    bool corked = false;
    std::size_t writableAfter = 0; // bytes the server may still take after the last write
    pa_operation* timing = nullptr;
    std::atomic<bool> usable = false; // primed, and not given up

    ToneFlow flow;
};

PulseTonePlayer::Link::Link(std::function<void(Ticket)> ended)
    : ended(std::move(ended)), mainloop(pa_threaded_mainloop_new())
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

PulseTonePlayer::Link::~Link()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_stop(mainloop);
    ended = nullptr; // nobody is left to hear of the tones
    dropStream();
    dropContext();
    for (pa_time_event* timer : {checkTimer, endTimer})
        if (timer)
            api->time_free(timer);
    pa_threaded_mainloop_free(mainloop);
}

Ticket PulseTonePlayer::Link::play(std::span<const std::int16_t> tone)
{
    if (!mainloop)
        return None;
    const auto now = Clock::now();
    MainloopMutex mutex(mainloop);
    const std::lock_guard lock(mutex);
    // A stream coming up takes the tone too: it is placed once the stream runs.
    if (!stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return None;
    const ToneFlow::Asked asked = flow.play(tone, now);
    if (asked.write.count > 0)
        write(asked.write);
    corkAsTheFlowSays();
    feed();
    wakeForTheNextEnd();
    return asked.ticket;
}

Ticket PulseTonePlayer::Link::stop()
{
    if (!mainloop)
        return None;
    const auto now = Clock::now();
    MainloopMutex mutex(mainloop);
    const std::lock_guard lock(mutex);
    const ToneFlow::Stopped stopped = flow.stop(now);
    if (stopped.write.count > 0 && streamReady())
        write(stopped.write);
    wakeForTheNextEnd();
    return stopped.stillHeard;
}

bool PulseTonePlayer::Link::streamReady() const
{
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY;
}

void PulseTonePlayer::Link::feed()
{
    if (!streamReady())
        return;
    flow.place();
    if (!flow.fed())
        return;
    const std::size_t writable = pa_stream_writable_size(stream);
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    if (writable == std::size_t(-1) || !attributes)
        return;
    write(flow.toWrite(Samples(writable / SampleSize), Samples(attributes->tlength / SampleSize)));
}

void PulseTonePlayer::Link::write(const ToneFlow::Write& write)
{
    // Written again from `from`: where the server has not taken the stream yet.
    std::int64_t offset = write.from ? *write.from * std::int64_t(SampleSize) : 0;
    pa_seek_mode_t seek = write.from ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE;
    for (Samples left = write.count; left > 0;) {
        void* data = nullptr;
        std::size_t size = std::size_t(left) * SampleSize;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data || size < SampleSize)
            return;
        const std::size_t count = std::min(size / SampleSize, std::size_t(left));
        flow.fill({static_cast<std::int16_t*>(data), count});
        if (pa_stream_write(stream, data, count * SampleSize, nullptr, offset, seek) < 0)
            return;
        offset = 0;
        seek = PA_SEEK_RELATIVE;
        left -= Samples(count);
    }
    writableAfter = pa_stream_writable_size(stream);
}

void PulseTonePlayer::Link::askTiming(Clock::time_point now)
{
    if (timing || !flow.timingDue(now))
        return;
    timing = pa_stream_update_timing_info(stream, &onTiming, this);
    flow.timingAsked(now);
}

void PulseTonePlayer::Link::corkAsTheFlowSays()
{
    if (!stream || flow.corked() == corked)
        return;
    corked = flow.corked();
    pa_operation_unref(pa_stream_cork(stream, corked ? 1 : 0, nullptr, nullptr));
}

void PulseTonePlayer::Link::tellHeard(Clock::time_point now)
{
    const Ticket heard = flow.heard(now);
    wakeForTheNextEnd();
    if (heard != None && ended)
        ended(heard);
}

void PulseTonePlayer::Link::wakeForTheNextEnd()
{
    if (const std::optional<Clock::time_point> next = flow.nextEnd())
        restartAt(api, endTimer, *next);
    else
        api->time_restart(endTimer, nullptr);
}

void PulseTonePlayer::Link::connect(Clock::time_point now)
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

void PulseTonePlayer::Link::dropContext()
{
    dropStream();
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void PulseTonePlayer::Link::openStream(Clock::time_point now)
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

void PulseTonePlayer::Link::dropStream()
{
    usable = false;
    flow.streamLost();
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
    corked = false;
    tellHeard(Clock::now()); // the tones given up
}

void PulseTonePlayer::Link::check()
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
    if (!streamReady()) {
        if (now - streamSince > ConnectTimeout)
            dropStream();
        return;
    }
    if (!flow.check(now)) {
        dropStream();
        return;
    }
    corkAsTheFlowSays();
    usable = flow.ready();
}

void PulseTonePlayer::Link::onContextState(pa_context* context, void* self)
{
    auto* link = static_cast<Link*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        link->openStream(Clock::now());
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        link->dropStream();
        break;
    default:
        break;
    }
}

void PulseTonePlayer::Link::onStreamState(pa_stream* stream, void* self)
{
    auto* link = static_cast<Link*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        link->flow.streamReady(Clock::now());
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        link->dropStream();
        break;
    default:
        break;
    }
}

void PulseTonePlayer::Link::onWrite(pa_stream*, std::size_t writable, void* self)
{
    auto* link = static_cast<Link*>(self);
    const auto now = Clock::now();
    // What the server took since its last request.
    const std::size_t taken = writable > link->writableAfter ? writable - link->writableAfter : 0;
    link->writableAfter = writable;
    link->flow.requested(now, Samples(taken / SampleSize));
    link->askTiming(now);
    link->feed();
    link->tellHeard(now);
}

void PulseTonePlayer::Link::onUnderflow(pa_stream*, void* self)
{
    auto* link = static_cast<Link*>(self);
    const auto now = Clock::now();
    link->flow.underflow(now);
    link->corkAsTheFlowSays();
    link->tellHeard(now);
}

// Another speaker: its latency is learnt anew, and the tones are told ended as it plays them.
void PulseTonePlayer::Link::onMoved(pa_stream*, void* self)
{
    auto* link = static_cast<Link*>(self);
    link->flow.moved();
    link->askTiming(Clock::now());
}

void PulseTonePlayer::Link::onTiming(pa_stream* stream, int success, void* self)
{
    auto* link = static_cast<Link*>(self);
    const auto now = Clock::now();
    pa_operation_unref(link->timing);
    link->timing = nullptr;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    std::optional<ToneFlow::Timing> report;
    if (success && info && info->playing && !info->read_index_corrupt)
        report = ToneFlow::Timing{double(info->read_index) / SampleSize,
                                  Samples(double(info->sink_usec) * ToneRate / PA_USEC_PER_SEC)};
    link->flow.reported(now, report);
    link->feed();
    link->tellHeard(now);
}

void PulseTonePlayer::Link::onCheck(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                    void* self)
{
    auto* link = static_cast<Link*>(self);
    // The first check runs as the thread starts, before it has a server to wait for.
    if (!link->askedForRealtime) {
        link->askedForRealtime = true;
        makeRealtime();
    }
    link->check();
    const auto period = link->flow.corked() && link->usable ? IdleCheck : ActiveCheck;
    timeval next{};
    pa_timeval_add(pa_gettimeofday(&next),
                   std::chrono::duration_cast<std::chrono::microseconds>(period).count());
    api->time_restart(event, &next);
}

void PulseTonePlayer::Link::onEnd(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
{
    static_cast<Link*>(self)->tellHeard(Clock::now());
}

PulseTonePlayer::PulseTonePlayer()
    : link(std::make_unique<Link>([this](Ticket heard) { emit ended(heard); }))
{
}

PulseTonePlayer::~PulseTonePlayer() = default;

TonePlayer::Ticket PulseTonePlayer::play(std::string_view name)
{
    const std::span<const std::int16_t> tone = library.samples(name);
    return tone.empty() ? None : link->play(tone);
}

TonePlayer::Ticket PulseTonePlayer::stop()
{
    return link->stop();
}

bool PulseTonePlayer::ready() const
{
    return link->ready();
}
