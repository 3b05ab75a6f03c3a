// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording.h"
#include "verdict.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listening
{

// Records what a sink plays, the default one unless named, from when it is made until it is
// destroyed: the monitor of the sink, or for a speaker that of the null sink it plays into
// (speakers.h), so that the recording is what the listener hears, when it is heard. It plays a
// witness (witness.h) into the sink it records, to date the recording and to find the server's
// own dropouts, unless it is to hear nothing but what is played. Behind a speaker the witness
// goes straight to the null sink: a moment in which the server played nothing shows at once in
// it, and a speaker's latency later in what went through the speaker.
class MonitorRecorder
{
public:
    enum class Witness { Played, None };
    // The name of the recorders' client, whose streams are left where they are when speakers
    // change.
    static constexpr const char* ClientName = "morvend monitor";

    explicit MonitorRecorder(std::string sink = {}, Witness witness = Witness::Played);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Samples are coming in and their time is known.
    bool recording() const;
    // Up to when the recording reaches, as recorded: a block or so after it was played.
    Recording::Clock::time_point heardUntil() const;
    Recording recorded() const;

    // Plays the samples once, from now on, into the sink (the speaker, if it is one) on a stream
    // of their own fed far ahead, as a reference for tones whose timing is the server's alone.
    void playAlongside(std::vector<std::int16_t> samples);
    // When that stream's sample was played, as the server tells it.
    std::optional<Recording::Clock::time_point> playedAlongsideAt(std::int64_t sample) const;
    // The time between the server's requests for that stream: its block.
    double blockSeconds() const;
    // What the server told of that stream, once it told both: the most latency its reports told,
    // and the block it asked for at a time (the median). A stream beside it on the same sink, fed
    // as often, is told the same: the latency and block it goes by lie within these.
    std::optional<ServerPace> toldAlongside() const;

private:
    class Stream;
    std::unique_ptr<Stream> stream;
};

} // namespace listening
