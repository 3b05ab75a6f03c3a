// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitorrecorder.h"

#include "speakers.h"
#include "witness.h"

#include "tones/toneflow.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace listening
{

namespace
{

using Clock = Recording::Clock;

constexpr pa_sample_spec Format{PA_SAMPLE_S16LE, Recording::Rate, 1};
// Asked of the server no sooner than the tones' own stream asks, 25 ms, so that the recording
// does not bring PipeWire's block down below what the tones alone would have.
constexpr std::uint32_t FragmentSize = 552; // bytes: 25 ms
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);
constexpr double SampleBytes = sizeof(std::int16_t) * Recording::Rate; // a second's
// The witness is written half a second ahead: no stall of this process can starve it.
constexpr pa_buffer_attr WitnessBuffer{.maxlength = LeftToServer,
                                       .tlength = Recording::Rate,
                                       .prebuf = LeftToServer,
                                       .minreq = FragmentSize, // a report every 25 ms
                                       .fragsize = LeftToServer};

void release(pa_operation*& operation, bool cancelled)
{
    if (!operation)
        return;
    if (cancelled)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

// What a report of a stream's timing brought; the operation that asked for it is let go.
const pa_timing_info* reported(pa_stream* stream, int success, pa_operation*& operation)
{
    release(operation, false);
    return success ? pa_stream_get_timing_info(stream) : nullptr;
}

void drop(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

} // namespace

// A playback stream fed far ahead from a source of samples, and the server's reports of it.
struct Fed {
    using Source = std::function<std::int16_t(std::int64_t)>;

    Fed(pa_context* context, const char* name, const char* sink, const pa_buffer_attr& buffer,
        Source source, std::mutex& mutex)
        : source(std::move(source)), mutex(mutex)
    {
        stream = pa_stream_new(context, name, &Format, nullptr);
        pa_stream_set_write_callback(stream, &onWrite, this);
        pa_stream_connect_playback(stream, sink, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr);
    }
    ~Fed()
    {
        release(timing, true);
        drop(stream);
    }
    Fed(const Fed&) = delete;
    Fed& operator=(const Fed&) = delete;

    static void onWrite(pa_stream* s, std::size_t writable, void* self)
    {
        auto* fed = static_cast<Fed*>(self);
        {
            const std::lock_guard lock(fed->mutex);
            fed->requests.push_back(Clock::now());
            fed->asked.push_back(writable);
        }
        while (writable >= sizeof(std::int16_t)) {
            void* data = nullptr;
            std::size_t size = writable;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data)
                return;
            auto* out = static_cast<std::int16_t*>(data);
            const std::size_t count = size / sizeof(std::int16_t);
            for (std::size_t i = 0; i < count; ++i)
                out[i] = fed->source(fed->written++);
            pa_stream_write(s, data, count * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
            writable -= count * sizeof(std::int16_t);
        }
        // Asked for right after the server took a block, a report tells that block's time.
        if (!fed->timing)
            fed->timing = pa_stream_update_timing_info(s, &onTiming, self);
    }

    static void onTiming(pa_stream* s, int success, void* self)
    {
        auto* fed = static_cast<Fed*>(self);
        const auto now = Clock::now();
        const pa_timing_info* info = reported(s, success, fed->timing);
        if (!info || !info->playing || info->read_index_corrupt)
            return;
        const std::lock_guard lock(fed->mutex);
        fed->played.push_back(
            {double(info->read_index) / SampleBytes - double(info->sink_usec) / 1e6, now});
        fed->latencies.push_back(std::chrono::microseconds(info->sink_usec));
    }

    Source source;
    std::mutex& mutex;
    pa_stream* stream = nullptr;
    pa_operation* timing = nullptr;
    std::int64_t written = 0;
    // Under the mutex: the reports and the latency each told, the requests and the bytes each
    // asked for.
    std::vector<Report> played;
    std::vector<Clock::duration> latencies;
    std::vector<Clock::time_point> requests;
    std::vector<std::size_t> asked;
};

class MonitorRecorder::Stream
{
public:
    Stream(std::string sink, bool witnessed)
        : sink(sink.empty() ? speakers::played() : std::move(sink)),
          heard(speakers::heardOn(this->sink)), witnessed(witnessed)
    {
        mainloop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), ClientName);
        pa_context_set_state_callback(context, &onContextState, this);
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(mainloop);
    }

    ~Stream()
    {
        pa_threaded_mainloop_stop(mainloop);
        release(recordTiming, true);
        drop(record);
        witness.reset();
        reference.reset();
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_free(mainloop);
    }

    bool recording() const
    {
        const std::lock_guard lock(mutex);
        return !samples.empty() && !recorded_.empty() &&
               (!witnessed || (witness && !witness->played.empty()));
    }

    Recording::Clock::time_point heardUntil() const
    {
        const std::lock_guard lock(mutex);
        if (recorded_.empty())
            return {};
        return fitLine(recorded_).timeOf(double(samples.size()) / Recording::Rate);
    }

    Recording recorded() const
    {
        const std::lock_guard lock(mutex);
        return recordingOf(samples, recorded_, witness ? witness->played : std::vector<Report>());
    }

    void playAlongside(std::vector<std::int16_t> tones)
    {
        // Fed a second ahead, and asked as often as the tones are.
        constexpr pa_buffer_attr Buffer{.maxlength = LeftToServer,
                                        .tlength = 2 * Recording::Rate,
                                        .prebuf = LeftToServer,
                                        .minreq = FragmentSize,
                                        .fragsize = LeftToServer};
        pa_threaded_mainloop_lock(mainloop);
        reference.reset();
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            reference = std::make_unique<Fed>(
                context, "reference", sinkName(), Buffer,
                [tones = std::move(tones)](std::int64_t at) {
                    return std::size_t(at) < tones.size() ? tones[std::size_t(at)] : 0;
                },
                mutex);
        pa_threaded_mainloop_unlock(mainloop);
    }

    std::optional<Recording::Clock::time_point> playedAlongsideAt(std::int64_t sample) const
    {
        const std::lock_guard lock(mutex);
        if (!reference)
            return std::nullopt;
        return playedAt(reference->played, double(sample) / Recording::Rate);
    }

    double blockSeconds() const
    {
        const std::lock_guard lock(mutex);
        if (!reference || reference->requests.size() < 3)
            return 0;
        std::vector<double> intervals;
        for (std::size_t i = 1; i < reference->requests.size(); ++i)
            intervals.push_back(
                std::chrono::duration<double>(reference->requests[i] - reference->requests[i - 1])
                    .count());
        std::ranges::nth_element(intervals,
                                 intervals.begin() + std::ptrdiff_t(intervals.size() / 2));
        return intervals[intervals.size() / 2];
    }

    std::optional<ServerPace> toldAlongside() const
    {
        const std::lock_guard lock(mutex);
        // The first requests ask for a whole buffer, as they do of the player.
        constexpr auto FirstAsked = std::size_t(ToneFlow::IgnoredRequests);
        if (!reference || reference->latencies.empty() || reference->asked.size() <= FirstAsked)
            return std::nullopt;
        std::vector<std::size_t> asked(reference->asked.begin() + FirstAsked,
                                       reference->asked.end());
        std::ranges::nth_element(asked, asked.begin() + std::ptrdiff_t(asked.size() / 2));
        return ServerPace{std::ranges::max(reference->latencies),
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              double(asked[asked.size() / 2]) / SampleBytes))};
    }

private:
    static void onContextState(pa_context* context, void* self)
    {
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            static_cast<Stream*>(self)->open();
    }

    void open()
    {
        // One channel of a stereo sink, not their mix: PipeWire mixes two channels down to one
        // 3 dB louder than either, which would make the witness's pilot count as a tone.
        pa_channel_map left{};
        left.channels = 1;
        left.map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
        record = pa_stream_new(context, "monitor", &Format, &left);
        pa_stream_set_read_callback(record, &onRead, this);
        const pa_buffer_attr buffer{.maxlength = LeftToServer,
                                    .tlength = LeftToServer,
                                    .prebuf = LeftToServer,
                                    .minreq = LeftToServer,
                                    .fragsize = FragmentSize};
        const std::string monitor = heard.empty() ? "@DEFAULT_MONITOR@" : heard + ".monitor";
        pa_stream_connect_record(record, monitor.c_str(), &buffer, PA_STREAM_ADJUST_LATENCY);
        if (witnessed)
            witness = std::make_unique<Fed>(context, "witness", heardName(), WitnessBuffer,
                                            &witness::sampleAt, mutex);
    }

    // Empty when the server was not told which: its default one.
    const char* sinkName() const { return sink.empty() ? nullptr : sink.c_str(); }
    const char* heardName() const { return heard.empty() ? nullptr : heard.c_str(); }

    static void onRead(pa_stream* s, std::size_t, void* self)
    {
        auto* stream = static_cast<Stream*>(self);
        const void* data = nullptr;
        std::size_t size = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &size) == 0 && size > 0) {
            const std::lock_guard lock(stream->mutex);
            const auto* first = static_cast<const std::int16_t*>(data);
            if (data)
                stream->samples.insert(stream->samples.end(), first, first + size / 2);
            else
                stream->samples.resize(stream->samples.size() + size / 2); // a hole
            pa_stream_drop(s);
        }
        // Asked for right after a block came, a report tells that block's time, not an older one's.
        if (!stream->recordTiming)
            stream->recordTiming = pa_stream_update_timing_info(s, &onTiming, self);
    }

    static void onTiming(pa_stream* s, int success, void* self)
    {
        auto* stream = static_cast<Stream*>(self);
        const auto now = Clock::now();
        const pa_timing_info* info = reported(s, success, stream->recordTiming);
        if (!info || info->write_index_corrupt)
            return;
        const std::lock_guard lock(stream->mutex);
        // The sample heard now: the last one recorded, and those the source and, for a
        // monitor, the sink still hold.
        stream->recorded_.push_back(
            {double(info->write_index) / SampleBytes +
                 (double(info->source_usec) - double(info->sink_usec)) / 1e6,
             now});
    }

    std::string sink;  // played into
    std::string heard; // recorded: the null sink behind a speaker, else the sink itself
    bool witnessed = true;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* record = nullptr;
    pa_operation* recordTiming = nullptr;
    std::unique_ptr<Fed> witness, reference;

    mutable std::mutex mutex;
    std::vector<std::int16_t> samples;
    std::vector<Report> recorded_; // of the monitor
};

MonitorRecorder::MonitorRecorder(std::string sink, Witness witness)
    : stream(std::make_unique<Stream>(std::move(sink), witness == Witness::Played))
{
}

MonitorRecorder::~MonitorRecorder() = default;

bool MonitorRecorder::recording() const
{
    return stream->recording();
}

Recording::Clock::time_point MonitorRecorder::heardUntil() const
{
    return stream->heardUntil();
}

Recording MonitorRecorder::recorded() const
{
    return stream->recorded();
}

void MonitorRecorder::playAlongside(std::vector<std::int16_t> samples)
{
    stream->playAlongside(std::move(samples));
}

std::optional<Recording::Clock::time_point>
MonitorRecorder::playedAlongsideAt(std::int64_t sample) const
{
    return stream->playedAlongsideAt(sample);
}

double MonitorRecorder::blockSeconds() const
{
    return stream->blockSeconds();
}

std::optional<ServerPace> MonitorRecorder::toldAlongside() const
{
    return stream->toldAlongside();
}

} // namespace listening
