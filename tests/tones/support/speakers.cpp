// SPDX-License-Identifier: GPL-3.0-or-later
#include "speakers.h"

#include "monitorrecorder.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

#include <unistd.h>

namespace listening::speakers
{

namespace
{

// A connection to the server for one question at a time, each answered before the next is asked.
class Asking
{
public:
    Asking()
    {
        loop = pa_mainloop_new();
        context = pa_context_new(pa_mainloop_get_api(loop), "morvend speakers");
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (ready() == Ready::Not && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
        }
    }
    ~Asking()
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_mainloop_free(loop);
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

    bool connected() { return ready() == Ready::Yes; }

    // Runs the loop for a while, or until something comes from the server.
    void pause(std::chrono::milliseconds time)
    {
        if (pa_mainloop_prepare(loop, int(time.count()) * 1000) >= 0 &&
            pa_mainloop_poll(loop) >= 0)
            pa_mainloop_dispatch(loop);
    }

    // Runs the loop until the operation is done; false when it failed or the server went.
    bool wait(pa_operation* operation)
    {
        if (!operation)
            return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
        }
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done && connected();
    }

    pa_context* context = nullptr;

private:
    enum class Ready { Not, Yes, Never };

    Ready ready()
    {
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: return Ready::Yes;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: return Ready::Never;
        default: return Ready::Not;
        }
    }

    pa_mainloop* loop = nullptr;
};

// A playback stream of this process but not of a monitor recorder, and the sink it plays into.
struct Stream {
    std::uint32_t index;
    std::uint32_t sink;
};

std::vector<Stream> ownStreams(Asking& asking)
{
    std::vector<Stream> streams;
    const auto onInput = [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        if (eol || !info)
            return;
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
        if (pid && QByteArray(pid).toLong() == ::getpid() &&
            (!name || std::string_view(name) != MonitorRecorder::ClientName))
            static_cast<std::vector<Stream>*>(self)->push_back({info->index, info->sink});
    };
    if (!asking.wait(pa_context_get_sink_input_info_list(asking.context, onInput, &streams)))
        return {};
    return streams;
}

struct Sink {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t module = PA_INVALID_INDEX;
    std::string name;
};

std::vector<Sink> sinks(Asking& asking)
{
    std::vector<Sink> found;
    const auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* self) {
        if (!eol && info)
            static_cast<std::vector<Sink>*>(self)->push_back(
                {info->index, info->owner_module, info->name});
    };
    if (!asking.wait(pa_context_get_sink_info_list(asking.context, onSink, &found)))
        return {};
    return found;
}

void onSuccess(pa_context*, int success, void* self)
{
    *static_cast<bool*>(self) = success != 0;
}

} // namespace

std::string played()
{
    const QByteArray speaker = qgetenv("MORVEND_SPEAKER");
    return (speaker.isEmpty() ? qgetenv("MORVEND_NULL_SINK") : speaker).toStdString();
}

int latencyMs()
{
    return qEnvironmentVariableIntValue("MORVEND_SPEAKER_MS");
}

std::string heardOn(std::string_view sink)
{
    // name=null, one for each speaker
    for (const QByteArray& pair : qgetenv("MORVEND_SPEAKERS").split(' ')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == QByteArrayView(sink.data(), qsizetype(sink.size())))
            return pair.mid(equals + 1).toStdString();
    }
    return std::string(sink);
}

int moveStreams(const std::string& sink)
{
    using namespace std::chrono_literals;
    // pipewire-pulse answers at once, and WirePlumber moves the stream after; a stream it was
    // still linking when asked stays where it was, and is asked again. Until it moves,
    // pipewire-pulse shows the client that asked the sink it asked for: another one looks.
    Asking asking, looking;
    if (!asking.connected() || !looking.connected())
        return -1;
    std::uint32_t target = PA_INVALID_INDEX;
    for (const Sink& s : sinks(asking))
        if (s.name == sink)
            target = s.index;
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (auto asked = std::chrono::steady_clock::time_point(); target != PA_INVALID_INDEX;) {
        const std::vector<Stream> streams = ownStreams(looking);
        const auto staying = std::ranges::count_if(
            streams, [&](const Stream& stream) { return stream.sink != target; });
        if (staying == 0)
            return int(streams.size());
        const auto now = std::chrono::steady_clock::now();
        if (now > until)
            break;
        if (now - asked < 250ms) {
            looking.pause(10ms);
            continue;
        }
        asked = now;
        for (const Stream& stream : streams) {
            bool success = false;
            if (stream.sink != target &&
                (!asking.wait(pa_context_move_sink_input_by_index(
                     asking.context, stream.index, target, &onSuccess, &success)) ||
                 !success))
                return -1;
        }
    }
    return -1;
}

bool unplug(const std::string& sink)
{
    Asking asking;
    if (!asking.connected())
        return false;
    std::optional<Sink> found;
    for (const Sink& s : sinks(asking))
        if (s.name == sink)
            found = s;
    if (!found)
        return false;
    // A sink of a module goes with it; a speaker of a process of its own (with-pipewire.sh) goes
    // when the process ends, which it does at once, as a device does.
    if (found->module != PA_INVALID_INDEX) {
        bool success = false;
        return asking.wait(pa_context_unload_module(asking.context, found->module, &onSuccess,
                                                    &success)) &&
               success;
    }
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/speaker-" +
                  QString::fromStdString(sink) + ".pid");
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

std::vector<std::string> playedInto()
{
    Asking asking;
    if (!asking.connected())
        return {};
    const std::vector<Sink> all = sinks(asking);
    std::vector<std::string> names;
    for (const Stream& stream : ownStreams(asking))
        for (const Sink& s : all)
            if (s.index == stream.sink)
                names.push_back(s.name);
    return names;
}

} // namespace listening::speakers
