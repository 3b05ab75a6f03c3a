// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "calls.h"
#include "monitorrecorder.h"

#include <string_view>
#include <vector>

#include <sys/types.h>

// What a test or the benchmark watches of a run beside the recording: the program's threads,
// and the recording's catching up with the tones told heard.
namespace listening
{

// This process's thread of that name, or 0.
pid_t threadNamed(std::string_view name);

// Until every tone played so far has been told heard, and the recording reaches past the last.
bool heardToTheEnd(const std::vector<ToneCall>& calls, const MonitorRecorder& recorder);

} // namespace listening
