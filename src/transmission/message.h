// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

inline constexpr int MessageLength = 1679;
inline constexpr int GridColumns = 23;
inline constexpr int GridRows = 73;

// The message as digits '0' and '1'; position p (counted from 1) is MessageBits[p - 1].
extern const std::string_view MessageBits;

struct GridPlace {
    int column = 1; // 1 to GridColumns, left to right
    int row = 1;    // 1 to GridRows, top to bottom

    friend bool operator==(const GridPlace&, const GridPlace&) = default;
};

// The message is laid out row by row.
constexpr GridPlace gridPlaceOf(int position)
{
    return {(position - 1) % GridColumns + 1, (position - 1) / GridColumns + 1};
}

// Only '1' is a one; any other character reads as zero.
constexpr bool isOne(char digit)
{
    return digit == '1';
}
