// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/speakerchange.h"

// The benchmark's scenarios, one a file, each run against a private sound server
// (scripts/with-pulse.sh or scripts/with-pipewire.sh): it measures, judges by the tests' verdict,
// and prints its figures against their targets; it returns the process's status.
namespace bench
{

int sending(int bits);
int firstBits(int runs);
int speakerChange(listening::SpeakerChange::Kind change, int bits);
int restarts(int seconds);

} // namespace bench
