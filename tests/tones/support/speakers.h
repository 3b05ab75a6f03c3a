// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The sinks of the private server that scripts/with-pulse.sh or scripts/with-pipewire.sh set up,
// as they tell them, and the changes of speaker a user makes in the middle of a run.
namespace listening::speakers
{

// The sink a new stream plays into: the speaker, or else the null sink.
std::string played();
// The latency the default speaker tells its clients, in milliseconds; 0 without one.
int latencyMs();
// The null sink whose monitor records what the sink plays, as its listener hears it: the sink
// itself unless it is a speaker.
std::string heardOn(std::string_view sink);

// Moves this process's playback streams, but those of the monitor recorders, to the sink, as the
// desktop's sound settings do when the user picks another output, and returns once the server
// shows them there: how many, or -1 when it refused or did not move them within two seconds.
int moveStreams(const std::string& sink);
// Takes the sink away, as when a USB speaker is unplugged: the server moves its streams to what
// remains, or ends them. Whether it went.
bool unplug(const std::string& sink);
// The sinks this process's playback streams play into, but the monitor recorders'.
std::vector<std::string> playedInto();

} // namespace listening::speakers
