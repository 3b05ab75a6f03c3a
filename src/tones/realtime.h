// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the desktop's RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus) to run the
// calling thread at a real-time priority, as desktop sound programs do for the thread that feeds
// their stream, so that a busy machine does not keep it waiting. Returns whether it was granted;
// refused, or without a system bus, the thread runs on as it was.
bool makeRealtime();
