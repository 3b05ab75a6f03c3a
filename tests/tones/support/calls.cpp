// SPDX-License-Identifier: GPL-3.0-or-later
#include "calls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace listening
{

namespace
{

// Both lookups read this one table, so a bit and its name cannot drift apart.
constexpr std::array<std::pair<char, std::string_view>, 2> Tones{{{'1', "hoch"}, {'0', "tief"}}};

bool sameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower is undefined for a negative char, hence the casts to unsigned char.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

char bitOf(std::string_view name)
{
    for (const auto& [bit, tone] : Tones)
        if (sameName(name, tone))
            return bit;
    return '?';
}

std::string_view toneOf(char bit)
{
    for (const auto& [b, tone] : Tones)
        if (b == bit)
            return tone;
    return {};
}

std::string bitsAskedFor(const std::vector<ToneCall>& calls)
{
    std::string bits;
    // A name that is neither tone adds '?', so the string keeps one character per call: "Hoch",
    // "tief", "x" give "10?".
    for (const ToneCall& call : calls)
        bits += bitOf(call.name);
    return bits;
}

} // namespace listening
