// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsetoneplayer.h"

#include "tones.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{

using namespace std::chrono_literals;

constexpr pa_sample_spec ToneFormat{PA_SAMPLE_S16LE, ToneRate, 1};
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);
constexpr std::uint32_t TargetLength = 2206;  // 100 ms, rounded up to whole samples
constexpr std::uint32_t MinimumRequest = 992; // 45 ms
constexpr auto StreamFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
constexpr auto ToneDeadline = 250ms; // from the call on, for an 80 ms tone
constexpr pa_usec_t PrimeDeadline = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t CheckPeriod = 500 * PA_USEC_PER_MSEC; // a lost server or stream is retried
constexpr std::array<char, 220> PrimeSilence{};           // 10 ms

class MainloopLock
{
public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop(mainloop)
    {
        pa_threaded_mainloop_lock(mainloop);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop;
};

void cancel(pa_operation*& operation)
{
    if (!operation)
        return;
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

} // namespace

// All but play() and ready() runs in the mainloop's thread, or locked, or with the loop stopped.
class PulseTonePlayer::Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void play(const QByteArray& samples);
    bool ready() const { return streamReady; }

private:
    void connect();
    void openStream();
    void prime();
    void dropStream();
    void check();
    void endTone();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onPrimed(pa_stream* stream, int success, void* self);
    static void onToneDrained(pa_stream* stream, int success, void* self);
    static void onCheck(pa_mainloop_api* api, pa_time_event* event, const timeval* time,
                        void* self);

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* checkTimer = nullptr;
    pa_operation* primeDrain = nullptr;
    pa_usec_t primeDeadline = 0;
    pa_operation* toneDrain = nullptr;
    std::atomic<bool> streamReady = false; // open and primed

    // The end of the tone that play() waits for, told from the mainloop's thread.
    std::mutex toneMutex;
    std::condition_variable toneEnded;
    bool toneOver = false;
};

PulseTonePlayer::Connection::Connection() : mainloop(pa_threaded_mainloop_new())
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_set_name(mainloop, "morvend tones");
    connect();
    if (context)
        checkTimer = pa_context_rttime_new(context, pa_rtclock_now() + CheckPeriod, &onCheck, this);
    pa_threaded_mainloop_start(mainloop);
}

PulseTonePlayer::Connection::~Connection()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_stop(mainloop);
    dropStream();
    if (checkTimer)
        pa_threaded_mainloop_get_api(mainloop)->time_free(checkTimer);
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_free(mainloop);
}

void PulseTonePlayer::Connection::play(const QByteArray& samples)
{
    if (!streamReady)
        return;
    const auto deadline = std::chrono::steady_clock::now() + ToneDeadline;
    {
        MainloopLock lock(mainloop);
        if (!streamReady)
            return;
        {
            const std::lock_guard tone(toneMutex);
            toneOver = false;
        }
        // All of the tone in one write: the server starts it when the drain asks for it.
        if (pa_stream_write(stream, samples.constData(), std::size_t(samples.size()), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0 ||
            !(toneDrain = pa_stream_drain(stream, &onToneDrained, this))) {
            dropStream();
            return;
        }
    }
    bool over = false;
    {
        std::unique_lock tone(toneMutex);
        over = toneEnded.wait_until(tone, deadline, [this] { return toneOver; });
    }
    if (!over) {
        MainloopLock lock(mainloop);
        // Tones written behind a stuck one would pile up: the next check opens a fresh stream.
        if (toneDrain)
            dropStream();
    }
}

void PulseTonePlayer::Connection::connect()
{
    pa_context* fresh = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "morvend");
    if (!fresh)
        return;
    dropStream();
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
    }
    context = fresh;
    pa_context_set_state_callback(context, &onContextState, this);
    // A refused connection leaves the context failed at once; the next check tries again.
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseTonePlayer::Connection::openStream()
{
    if (stream || pa_context_get_state(context) != PA_CONTEXT_READY)
        return;
    stream = pa_stream_new(context, "morvend tones", &ToneFormat, nullptr);
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, &onStreamState, this);
    const pa_buffer_attr buffer{.maxlength = LeftToServer,
                                .tlength = TargetLength,
                                .prebuf = LeftToServer,
                                .minreq = MinimumRequest,
                                .fragsize = LeftToServer};
    if (pa_stream_connect_playback(stream, nullptr, &buffer, StreamFlags, nullptr, nullptr) < 0)
        dropStream();
}

void PulseTonePlayer::Connection::prime()
{
    // The server settles the stream's latency on its first data; that should not delay a tone.
    if (pa_stream_write(stream, PrimeSilence.data(), PrimeSilence.size(), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0 ||
        !(primeDrain = pa_stream_drain(stream, &onPrimed, this))) {
        dropStream();
        return;
    }
    primeDeadline = pa_rtclock_now() + PrimeDeadline;
}

void PulseTonePlayer::Connection::dropStream()
{
    streamReady = false;
    cancel(primeDrain);
    if (toneDrain) {
        cancel(toneDrain);
        endTone();
    }
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

void PulseTonePlayer::Connection::check()
{
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        connect();
    else if (!stream)
        openStream();
    else if (primeDrain && pa_rtclock_now() > primeDeadline)
        dropStream();
}

void PulseTonePlayer::Connection::endTone()
{
    {
        const std::lock_guard tone(toneMutex);
        toneOver = true;
    }
    toneEnded.notify_all();
}

void PulseTonePlayer::Connection::onContextState(pa_context* context, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        connection->openStream();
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
        connection->prime();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        connection->dropStream();
        break;
    default:
        break;
    }
}

void PulseTonePlayer::Connection::onPrimed(pa_stream*, int success, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    pa_operation_unref(connection->primeDrain);
    connection->primeDrain = nullptr;
    if (success)
        connection->streamReady = true;
    else
        connection->dropStream();
}

void PulseTonePlayer::Connection::onToneDrained(pa_stream*, int, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    pa_operation_unref(connection->toneDrain);
    connection->toneDrain = nullptr;
    connection->endTone();
}

void PulseTonePlayer::Connection::onCheck(pa_mainloop_api*, pa_time_event* event, const timeval*,
                                          void* self)
{
    auto* connection = static_cast<Connection*>(self);
    connection->check();
    pa_context_rttime_restart(connection->context, event, pa_rtclock_now() + CheckPeriod);
}

PulseTonePlayer::PulseTonePlayer() : connection(std::make_unique<Connection>()) {}

PulseTonePlayer::~PulseTonePlayer() = default;

void PulseTonePlayer::play(std::string_view name)
{
    const QByteArray samples = library.samples(name);
    if (!samples.isEmpty())
        connection->play(samples);
}

bool PulseTonePlayer::ready() const
{
    return connection->ready();
}
