// SPDX-License-Identifier: GPL-3.0-or-later
// morvend_speaker NAME MS NULL PRIORITY: a PipeWire sink as a Bluetooth or HDMI speaker is one, for
// the tone tests. It plays what it is given into the null sink NULL exactly MS ms later, as the
// graph's clock counts, and tells its clients that latency in their stream's timing. What reaches
// it in one cycle leaves in the next at the earliest: a speaker of less than a block is one of a
// block, and says so.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{

constexpr std::uint32_t Rate = 48000;
constexpr std::uint32_t Channels = 2;
constexpr std::uint64_t RingFrames = 1 << 16; // more than 500 ms and the largest block
constexpr std::uint64_t Mask = RingFrames - 1;
constexpr int RealtimePriority = 83; // PipeWire's own for its clients' threads

struct Speaker {
    pw_main_loop* loop = nullptr;
    pw_stream* capture = nullptr;
    pw_stream* playback = nullptr;
    std::uint64_t latency = 0; // frames asked for
    std::vector<float> ring = std::vector<float>(RingFrames * Channels);
    std::atomic<std::uint64_t> writtenUntil{0}; // in the driver's ticks
    std::atomic<std::uint64_t> delay{0};        // frames, as told
    std::atomic<spa_io_position*> capturePosition{nullptr}, playbackPosition{nullptr};
};

// The driver's clock in this cycle, as the graph tells each side: the time a stream reports may
// be a cycle old on the side that takes the input.
std::uint64_t ticksOf(const std::atomic<spa_io_position*>& position)
{
    const spa_io_position* p = position;
    return p ? p->clock.position : 0;
}

template<std::atomic<spa_io_position*> Speaker::*side>
void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t)
{
    if (id == SPA_IO_Position)
        static_cast<Speaker*>(data)->*side = static_cast<spa_io_position*>(area);
}

// Tells the clients the delay: the latency of the sink's ports, which their streams add up, and
// none towards the sources.
void tell(Speaker& speaker)
{
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_latency_info toSinks = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
    toSinks.min_ns = toSinks.max_ns = speaker.delay * SPA_NSEC_PER_SEC / Rate;
    const spa_latency_info toSources = SPA_LATENCY_INFO(SPA_DIRECTION_OUTPUT);
    const spa_pod* params[] = {spa_latency_build(&builder, SPA_PARAM_Latency, &toSinks),
                               spa_latency_build(&builder, SPA_PARAM_Latency, &toSources)};
    pw_stream_update_params(speaker.capture, params, 2);
}

int onDelayChanged(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data)
{
    tell(*static_cast<Speaker*>(data));
    return 0;
}

// A device's thread runs real-time, as the server's own does (as root; elsewhere it runs as it
// was): a speaker kept waiting misses a cycle, and its hole is no server's that a test can see.
void runRealtime()
{
    static thread_local bool asked = false;
    if (asked)
        return;
    asked = true;
    const sched_param param{.sched_priority = RealtimePriority};
    pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
}

void onCapture(void* data)
{
    runRealtime();
    auto& speaker = *static_cast<Speaker*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(speaker.capture);
    if (!buffer)
        return;
    const spa_data& d = buffer->buffer->datas[0];
    const std::uint64_t ticks = ticksOf(speaker.capturePosition);
    // Cycles in which the graph gave it nothing, as when the server dropped out, are silence
    // when they leave, not what the ring held from before.
    const std::uint64_t gap =
        std::max(speaker.writtenUntil.load(), ticks - std::min(ticks, RingFrames));
    for (std::uint64_t at = gap; at < ticks; ++at)
        std::fill_n(&speaker.ring[(at & Mask) * Channels], Channels, 0.0f);
    if (d.data) {
        const auto* in = static_cast<const float*>(d.data) + d.chunk->offset / sizeof(float);
        const std::uint64_t frames = d.chunk->size / (Channels * sizeof(float));
        for (std::uint64_t i = 0; i < frames; ++i)
            std::memcpy(&speaker.ring[((ticks + i) & Mask) * Channels], in + i * Channels,
                        Channels * sizeof(float));
        speaker.writtenUntil = ticks + frames;
    }
    pw_stream_queue_buffer(speaker.capture, buffer);
}

void onPlayback(void* data)
{
    runRealtime();
    auto& speaker = *static_cast<Speaker*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(speaker.playback);
    if (!buffer)
        return;
    spa_data& d = buffer->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    if (!out) {
        pw_stream_queue_buffer(speaker.playback, buffer);
        return;
    }
    std::uint64_t frames = d.maxsize / (Channels * sizeof(float));
    if (buffer->requested > 0 && buffer->requested < frames)
        frames = buffer->requested;
    // This cycle's input may come after this: the delay is a block at least.
    const std::uint64_t delay = std::max(speaker.latency, frames);
    if (speaker.delay.exchange(delay) != delay)
        pw_loop_invoke(pw_main_loop_get_loop(speaker.loop), &onDelayChanged, 0, nullptr, 0, false,
                       &speaker);
    const std::uint64_t ticks = ticksOf(speaker.playbackPosition);
    const std::uint64_t written = speaker.writtenUntil;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t from = ticks + i - delay;
        float* frame = out + i * Channels;
        if (ticks + i >= delay && from < written && written - from <= RingFrames)
            std::memcpy(frame, &speaker.ring[(from & Mask) * Channels], Channels * sizeof(float));
        else
            std::fill(frame, frame + Channels, 0.0f);
    }
    d.chunk->offset = 0;
    d.chunk->stride = Channels * sizeof(float);
    d.chunk->size = std::uint32_t(frames * Channels * sizeof(float));
    pw_stream_queue_buffer(speaker.playback, buffer);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto& speaker = *static_cast<Speaker*>(data);
    // The server gone, or the null sink: the speaker goes too, as a device does.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        std::fprintf(stderr, "morvend_speaker: %s\n", error ? error : "disconnected");
        pw_main_loop_quit(speaker.loop);
    }
}

// Told once the sink's ports are there: PipeWire 1.4 forgets what a stream tells before.
void onCaptureState(void* data, pw_stream_state old, pw_stream_state state, const char* error)
{
    onState(data, old, state, error);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        tell(*static_cast<Speaker*>(data));
}

// Paused, the graph runs the speaker no more, and the null sink's clock stands still: what the
// speaker holds was due meanwhile, and goes, not to be played late when the graph runs again (the
// last of one case's stream as the next case begins).
void onPlaybackState(void* data, pw_stream_state old, pw_stream_state state, const char* error)
{
    onState(data, old, state, error);
    if (state == PW_STREAM_STATE_PAUSED)
        static_cast<Speaker*>(data)->writtenUntil = 0;
}

constexpr pw_stream_events eventsOf(void (*process)(void*),
                                    void (*ioChanged)(void*, std::uint32_t, void*, std::uint32_t),
                                    void (*stateChanged)(void*, pw_stream_state, pw_stream_state,
                                                         const char*))
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = stateChanged;
    events.io_changed = ioChanged;
    events.process = process;
    return events;
}
constexpr pw_stream_events CaptureEvents =
    eventsOf(&onCapture, &onIoChanged<&Speaker::capturePosition>, &onCaptureState);
constexpr pw_stream_events PlaybackEvents =
    eventsOf(&onPlayback, &onIoChanged<&Speaker::playbackPosition>, &onPlaybackState);

pw_stream* connect(Speaker& speaker, pw_properties* properties, spa_direction direction,
                   const pw_stream_events& events)
{
    pw_stream* stream = pw_stream_new_simple(pw_main_loop_get_loop(speaker.loop), "speaker",
                                             properties, &events, &speaker);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = Rate;
    format.channels = Channels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {
        spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    pw_stream_connect(stream, direction, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                      PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
    return stream;
}

void onSignal(void* data, int)
{
    pw_main_loop_quit(static_cast<Speaker*>(data)->loop);
}

// The sink the program plays into, and the stream that plays what it took on into `target`.
void connectBoth(Speaker& speaker, const std::string& name, const std::string& target,
                 const char* priority)
{
    // Both sides in one group, so that one driver, the null sink's, runs them: their ticks agree.
    const std::string group = "morvend-speaker-" + name;
    speaker.capture = connect(
        speaker,
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, name.c_str(),
                          PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_PRIORITY_SESSION, priority,
                          PW_KEY_NODE_GROUP, group.c_str(), PW_KEY_NODE_LINK_GROUP, group.c_str(),
                          PW_KEY_NODE_VIRTUAL, "true", nullptr),
        SPA_DIRECTION_INPUT, CaptureEvents);
    const std::string output = name + ".output";
    speaker.playback = connect(
        speaker,
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_NODE_NAME,
                          output.c_str(), PW_KEY_TARGET_OBJECT, target.c_str(),
                          PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_STREAM_DONT_REMIX, "true",
                          PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_GROUP, group.c_str(),
                          PW_KEY_NODE_LINK_GROUP, group.c_str(), PW_KEY_NODE_VIRTUAL, "true",
                          nullptr),
        SPA_DIRECTION_OUTPUT, PlaybackEvents);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s NAME MS NULL PRIORITY\n", argv[0]);
        return 2;
    }
    const long ms = std::strtol(argv[2], nullptr, 10);
    if (ms < 0 || ms > 500) {
        std::fprintf(stderr, "%s: a latency of 0 to 500 ms\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    Speaker speaker;
    speaker.latency = std::uint64_t(ms) * Rate / 1000;
    speaker.delay = speaker.latency;
    speaker.loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(speaker.loop), SIGINT, &onSignal, &speaker);
    pw_loop_add_signal(pw_main_loop_get_loop(speaker.loop), SIGTERM, &onSignal, &speaker);
    connectBoth(speaker, argv[1], argv[3], argv[4]);

    pw_main_loop_run(speaker.loop);
    pw_stream_destroy(speaker.capture);
    pw_stream_destroy(speaker.playback);
    pw_main_loop_destroy(speaker.loop);
    pw_deinit();
    return 0;
}
