// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitorrecorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{

constexpr pa_sample_spec RecordFormat{PA_SAMPLE_S16LE, Recording::Rate, 1};
constexpr std::uint32_t FragmentSize = 220; // 10 ms
constexpr std::uint32_t LeftToServer = static_cast<std::uint32_t>(-1);

} // namespace

class MonitorRecorder::Stream
{
public:
    Stream()
    {
        mainloop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "morvend monitor");
        pa_context_set_state_callback(context, &onContextState, this);
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(mainloop);
    }

    ~Stream()
    {
        pa_threaded_mainloop_stop(mainloop);
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_free(mainloop);
    }

    bool recording() const
    {
        const std::lock_guard lock(mutex);
        return !samples.empty() && !heardAt.empty();
    }

    Recording recorded() const
    {
        const std::lock_guard lock(mutex);
        Recording recording{samples, {}};
        fitClock(recording);
        return recording;
    }

private:
    static void onContextState(pa_context* context, void* self)
    {
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            static_cast<Stream*>(self)->open();
    }

    void open()
    {
        stream = pa_stream_new(context, "monitor", &RecordFormat, nullptr);
        pa_stream_set_read_callback(stream, &onRead, this);
        const pa_buffer_attr buffer{.maxlength = LeftToServer,
                                    .tlength = LeftToServer,
                                    .prebuf = LeftToServer,
                                    .minreq = LeftToServer,
                                    .fragsize = FragmentSize};
        pa_stream_connect_record(stream, "@DEFAULT_MONITOR@", &buffer,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                                PA_STREAM_INTERPOLATE_TIMING |
                                                                PA_STREAM_AUTO_TIMING_UPDATE));
    }

    static void onRead(pa_stream* stream, std::size_t, void* self)
    {
        static_cast<Stream*>(self)->read(stream);
    }

    void read(pa_stream* s)
    {
        const void* data = nullptr;
        std::size_t size = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &size) == 0 && size > 0) {
            const std::lock_guard lock(mutex);
            const auto* first = static_cast<const std::int16_t*>(data);
            if (data)
                samples.insert(samples.end(), first, first + size / 2);
            else
                samples.resize(samples.size() + size / 2); // a hole: nothing was played
            pa_stream_drop(s);
        }
        // The stream's time is the position of the sample being heard right now.
        pa_usec_t heard = 0;
        if (pa_stream_get_time(s, &heard) == 0 && heard > 0) {
            const std::lock_guard lock(mutex);
            heardAt.push_back({double(heard) / 1e6, Recording::Clock::now()});
        }
    }

    // Least squares, twice: the second time without points a late callback put 2 ms off the line.
    void fitClock(Recording& recording) const
    {
        if (heardAt.empty())
            return;
        const Recording::Clock::time_point origin = heardAt.front().when;
        const auto secondsOf = [&](const Heard& h) {
            return std::chrono::duration<double>(h.when - origin).count();
        };
        double offset = secondsOf(heardAt.front()) - heardAt.front().position, scale = 1;
        for (int pass = 0; pass < 2; ++pass) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const Heard& h : heardAt) {
                const double x = h.position, y = secondsOf(h);
                if (pass > 0 && std::abs(y - (offset + scale * x)) > 0.002)
                    continue;
                n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double spread = n * sxx - sx * sx;
            if (n < 2 || spread <= 0)
                break;
            scale = (n * sxy - sx * sy) / spread;
            offset = (sy - scale * sx) / n;
            if (std::abs(scale - 1) > 0.01) { // too short a recording to tell the rate
                scale = 1;
                offset = (sy - sx) / n;
            }
        }
        recording.start = origin + std::chrono::duration_cast<Recording::Clock::duration>(
                                       std::chrono::duration<double>(offset));
        recording.secondsPerSample = scale / Recording::Rate;
    }

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    mutable std::mutex mutex;
    std::vector<std::int16_t> samples;
    struct Heard {
        double position; // seconds of samples from the first
        Recording::Clock::time_point when;
    };
    std::vector<Heard> heardAt;
};

MonitorRecorder::MonitorRecorder() : stream(std::make_unique<Stream>()) {}

MonitorRecorder::~MonitorRecorder() = default;

bool MonitorRecorder::recording() const
{
    return stream->recording();
}

Recording::Clock::time_point MonitorRecorder::heardUntil() const
{
    return recorded().end();
}

Recording MonitorRecorder::recorded() const
{
    return stream->recorded();
}
