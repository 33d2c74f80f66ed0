// rng_real.h - conversions of reals to integers that never overflow.
//
// Seeds and stream numbers arrive as reals from outside; a plain cast of an
// out-of-range real to an integer is undefined, so every such conversion in
// the library goes through these.
#pragma once

#include <cmath>
#include <cstdint>

namespace vak::rng {

inline constexpr double kTwoTo64 = 18446744073709551616.0;

// The integer part of x modulo 2^64 (two's complement for negatives);
// 0 for NaN and infinities.
inline uint64_t WrapToUint64(double x) {
    if (!std::isfinite(x)) return 0;
    double m = std::fmod(std::trunc(x), kTwoTo64);
    // Negate in integers: m + 2^64 would round (-3 would give 2^64, i.e. 0).
    if (m < 0) return 0 - static_cast<uint64_t>(-m);
    return static_cast<uint64_t>(m);
}

}  // namespace vak::rng
