// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// A tone under way, numbered as it was asked for: a later tone has a higher number.
using ToneTicket = std::uint64_t;
inline constexpr ToneTicket NoTone = 0;
