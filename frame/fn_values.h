// fn_values.h - facts about values that the whole module shares, beside the
// host's own (contract/vc_values.h): the settings' missing patterns, the
// largest exactly countable real, and decimal formatting.
#pragma once

#include <bit>
#include <cstdint>

#include "contract/vc_values.h"

namespace vak {

// The narrower test of the random-stream settings: a real whose top 16 bits
// are all ones (the missing patterns, not every NaN).
inline bool HasMissingPattern(double x) { return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFF; }

// 2^53: every integer up to it is exact as a double.
inline constexpr double kTwoTo53 = 9007199254740992.0;

// Writes the decimal digits of `value`, preceded by '-' when negative,
// without padding or terminator; returns their number (at most 20).
template <class Char>
int32_t FormatDecimal(int64_t value, Char* out) {
    Char digits[20];
    int32_t n = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<Char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int32_t written = 0;
    if (value < 0) out[written++] = static_cast<Char>('-');
    while (n > 0) out[written++] = digits[--n];
    return written;
}

}  // namespace vak
