// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace listening
{

// Runs the event loop until the condition holds, for at most `timeout` ms: unlike QTest's
// waiting, without sleeping, so that ticks and tones are told on time meanwhile.
bool waitFor(const std::function<bool()>& condition, int timeout = 5000);

// Runs the work on a thread of its own, the event loop going on meanwhile; what it returned.
bool inTheBackground(const std::function<bool()>& work);

} // namespace listening
