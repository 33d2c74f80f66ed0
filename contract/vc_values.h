// vc_values.h - the host's numeric values as both sides see them: the
// missing values, and the -pi mark of the module's instance state.
#pragma once

#include <bit>
#include <cstdint>

namespace vak {

// The host's plain missing value.
inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
inline double MissingValue() { return std::bit_cast<double>(kMissingBits); }

// The host's missing values are the doubles whose exponent bits are all set;
// NaNs and infinities count with them.  This is the test for every numeric
// argument: identifiers, observation numbers, lengths.
inline constexpr uint64_t kExponentBits = 0x7FF0000000000000ull;
inline bool IsMissing(double x) { return (std::bit_cast<uint64_t>(x) & kExponentBits) == kExponentBits; }

// -pi, stored in the instance state and in every random stream.
inline constexpr uint64_t kMinusPiBits = 0xC00921FB54442D18ull;

}  // namespace vak
