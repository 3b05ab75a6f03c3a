// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// A sending run's beat, and a drawing's with sound: one bit, and its tone, a tick.
inline constexpr std::chrono::milliseconds TickInterval{150};
