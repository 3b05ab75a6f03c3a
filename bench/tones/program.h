// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "probes.h"

#include "support/echowatch.h"
#include "support/monitorrecorder.h"
#include "support/tonecalllog.h"
#include "support/verdict.h"
#include "support/watching.h"

#include "tones/pulsetoneplayer.h"
#include "window/Unit1.h"

#include <chrono>
#include <string>
#include <vector>

namespace bench
{

using namespace std::chrono_literals;

// The program as it starts, a player and its window, with the log of its calls and the probes
// beside them: the recorders are to be ready before.
struct Program {
    PulseTonePlayer player;
    listening::ToneCallLog log{player};
    TracedPlayer traced{log};
    TForm1 form{traced};
    TickWatch ticks{form.Timer1, traced.tracingMs};
    listening::EchoWatch echo{form.Edit1};
    DigitWaits digitWaits{form.Edit1};

    bool shown();
    // The recorders recording, the player ready and the window shown; says so where not.
    bool ready(const std::vector<const listening::MonitorRecorder*>& recorders);
    const std::vector<listening::ToneCall>& calls() const { return log.calls; }
    // Until the tones on their way are told heard and recorded, at most a few seconds; says so
    // where not.
    void hearToTheEnd(const listening::MonitorRecorder& recorder) const;
    // The run as the verdict takes it, on the speaker the server set up.
    listening::Run run(const listening::Recording& recording, std::size_t from = 0) const;
};

// Runs the event loop until the condition holds, for at most `timeout`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Until every recorder records, for at most ten seconds.
bool recordersReady(const std::vector<const listening::MonitorRecorder*>& recorders);

// The sink and the speaker the server was set up with, as "sink NAME, speaker MS ms"; and
// `before` and "forced to N" where its block is forced, or nothing.
std::string sinkAndSpeaker();
std::string blockForced(const char* before);

} // namespace bench
