// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A RIFF WAVE of 1882 bytes: 882 samples of 32767 sin(2 pi f k / 11025), then a list naming us.
std::vector<std::uint8_t> waveFile(int frequency);

// Written into every file; the list's text is padded to a fixed length.
inline constexpr std::string_view WaveSoftware = "morvend_tonegen, the tone maker of morvend";
