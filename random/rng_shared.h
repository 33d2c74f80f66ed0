// rng_shared.h - operations that every generator method builds its table from.
//
// A method supplies its raw draw (Next32 or Next64), its seeding and its
// sizes; the templates here turn them into the uniform tables, the dense
// uniform, the key loader, the state listings and the seed and stream
// operations, and SetupGenerator fills a descriptor from them.  The raw draw
// is a template argument, so each conversion inlines it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "random/rng_methods.h"
#include "random/rng_real.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

namespace vak::rng {

// ---- MurmurHash3 -----------------------------------------------------------

inline uint32_t MurmurHash3_x86_32(const void* key, int32_t length, uint32_t seed) {
    constexpr uint32_t c1 = 0xCC9E2D51u;
    constexpr uint32_t c2 = 0x1B873593u;
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const int32_t blocks = length / 4;
    uint32_t h = seed;
    for (int32_t i = 0; i < blocks; ++i) {
        uint32_t k;
        std::memcpy(&k, data + 4 * i, 4);
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const uint8_t* tail = data + 4 * blocks;
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = std::rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    h ^= static_cast<uint32_t>(length);
    return fmix32(h);
}

// The block loop of MurmurHash3_x64_128 over 64-bit words taken in pairs; an
// odd count pairs the last word with fmix64(seed).  Returns h1 XOR h2.
inline uint64_t MurmurHashWords64(const uint64_t* words, int32_t count, uint64_t seed) {
    constexpr uint64_t c1 = 0x87C37B91114253D5ull;
    constexpr uint64_t c2 = 0x4CF5AD432745937Full;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    for (int32_t i = 0; i < count; i += 2) {
        uint64_t k1 = words[i];
        uint64_t k2 = i + 1 < count ? words[i + 1] : fmix64(seed);
        k1 *= c1;
        k1 = std::rotl(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = std::rotl(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52DCE729u;
        k2 *= c2;
        k2 = std::rotl(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = std::rotl(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495AB5u;
    }
    const uint64_t length = static_cast<uint64_t>(count + (count & 1)) * 8;
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    return h1 ^ h2;
}

// ---- real arguments ------------------------------------------------------

// Every real seed or stream number reaches an integer through WrapToUint64,
// so no conversion can overflow.
inline uint32_t WrapToUint32(double x) { return static_cast<uint32_t>(WrapToUint64(x)); }

// A 64-bit value folded into 32 bits the way the 32-bit seeds take it.
inline constexpr uint32_t Fold32(uint64_t v) { return static_cast<uint32_t>(v ^ (v >> 32)); }

// ---- uniform conversions -------------------------------------------------

// Redrawing kinds give up after this many draws and return 0.0, so that a
// state stuck at zero cannot hold a caller for ever.
inline constexpr int32_t kMaxDraws = 99;

inline constexpr uint64_t kTop1024 = 0xFFFFFFFFFFFFFC00ull;  // 2^64 - 1024: rounds to 2^64

// u64 -> double, rounded to nearest.  The two halves convert exactly and
// their sum rounds once; unlike a plain cast this does not branch on the top
// bit, which is random here.
inline double Real(uint64_t u) {
    const double high = static_cast<double>(static_cast<int64_t>(u >> 32)) * 0x1p32;
    const double low = static_cast<double>(static_cast<int64_t>(u & 0xFFFFFFFFu));
    return high + low;
}

// Values below 2^63 (every 32-bit and 53-bit conversion) convert exactly
// with one signed conversion.
inline double SmallReal(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// Kind A draws once inline; the rare redraws (at most kMaxDraws in all) are
// kept out of line.
template <Next32Fn Draw>
[[gnu::noinline, gnu::cold]] double Redraw32(void* s) {
    for (int32_t i = 1; i < kMaxDraws; ++i) {
        uint32_t u = Draw(s);
        if (u != 0) return SmallReal(u) * 0x1p-32;
    }
    return 0.0;
}
template <Next32Fn Draw>
double Uniform32OpenRedraw(void* s) {
    uint32_t u = Draw(s);
    if (u != 0) [[likely]]
        return SmallReal(u) * 0x1p-32;
    return Redraw32<Draw>(s);
}
template <Next32Fn Draw>
double Uniform32Open(void* s) {
    return (SmallReal(Draw(s)) + 0.5) * 0x1p-32;
}
template <Next32Fn Draw>
double Uniform32OpenClosed(void* s) {
    return (SmallReal(Draw(s)) + 1.0) * 0x1p-32;
}
template <Next32Fn Draw>
double Uniform32ClosedOpen(void* s) {
    return SmallReal(Draw(s)) * 0x1p-32;
}
template <Next32Fn Draw>
double Uniform32Closed(void* s) {
    uint64_t u = Draw(s);
    return SmallReal((u & ~1ull) + 2 * (u & 1)) * 0x1p-32;
}

template <Next64Fn Draw>
[[gnu::noinline, gnu::cold]] double Redraw53(void* s) {
    for (int32_t i = 1; i < kMaxDraws; ++i) {
        uint64_t v = Draw(s) >> 11;
        if (v != 0) return SmallReal(v) * 0x1p-53;
    }
    return 0.0;
}
template <Next64Fn Draw>
double Uniform53OpenRedraw(void* s) {
    uint64_t v = Draw(s) >> 11;
    if (v != 0) [[likely]]
        return SmallReal(v) * 0x1p-53;
    return Redraw53<Draw>(s);
}
template <Next64Fn Draw>
double Uniform53Open(void* s) {
    return SmallReal((Draw(s) >> 11) | 1) * 0x1p-53;
}
template <Next64Fn Draw>
double Uniform53OpenClosed(void* s) {
    return SmallReal((Draw(s) >> 11) + 1) * 0x1p-53;
}
template <Next64Fn Draw>
double Uniform53ClosedOpen(void* s) {
    return SmallReal(Draw(s) >> 11) * 0x1p-53;
}
template <Next64Fn Draw>
double Uniform53Closed(void* s) {
    uint64_t u = Draw(s);
    return SmallReal((u >> 12) + ((u >> 11) & 1)) * 0x1p-52;
}

// u x 2^-64 lies in (0, 1) exactly when 0 < u < 2^64 - 1024.
inline bool InsideOpen64(uint64_t u) { return u - 1 < kTop1024 - 1; }

// Draws that round to 1.0 are redrawn far longer than zeros: a slowly moving
// generator (a subtract-key sequence near 2^64) can give a thousand in a row.
// Only a state that never leaves that range reaches this cap.
inline constexpr int32_t kMaxTopDraws = 1 << 20;

template <Next64Fn Draw>
[[gnu::noinline, gnu::cold]] double Redraw64(void* s, uint64_t first) {
    int32_t zeros = first == 0;
    int32_t tops = first != 0;
    while (zeros < kMaxDraws && tops < kMaxTopDraws) {
        uint64_t u = Draw(s);
        if (InsideOpen64(u)) return Real(u) * 0x1p-64;
        u == 0 ? ++zeros : ++tops;
    }
    return 0.0;
}
template <Next64Fn Draw>
double Uniform64OpenRedraw(void* s) {
    uint64_t u = Draw(s);
    if (InsideOpen64(u)) [[likely]]
        return Real(u) * 0x1p-64;
    return Redraw64<Draw>(s, u);
}
template <Next64Fn Draw>
double Uniform64Open(void* s) {
    uint64_t w = Draw(s) | 1;
    return w < kTop1024 ? Real(w) * 0x1p-64 : Real(w << 54) * 0x1p-64;
}
template <Next64Fn Draw>
double Uniform64OpenClosed(void* s) {
    return (Real(Draw(s)) + 1.0) * 0x1p-64;
}
template <Next64Fn Draw>
double Uniform64ClosedOpen(void* s) {
    uint64_t u = Draw(s);
    return u < kTop1024 ? Real(u) * 0x1p-64 : Real(u << 54) * 0x1p-64;
}
template <Next64Fn Draw>
double Uniform64Closed(void* s) {
    return Real(Draw(s)) * 0x1p-64;
}

// (x OR 1) * 2^e, or 0.0 when that is below the normal range.  x has its
// top bit set; x OR 1 may round up to 2^64.
inline double ScaleDense(uint64_t x, int32_t e) {
    double m = Real(x | 1);  // in [2^63, 2^64]
    int32_t top = m == 0x1p64 ? 64 : 63;
    if (top + e < -1022) return 0.0;
    // Scaling by a power of two into the normal range only moves the exponent.
    uint64_t bits = std::bit_cast<uint64_t>(m);
    bits = static_cast<uint64_t>(static_cast<int64_t>(bits) + (static_cast<int64_t>(e) << 52));
    return std::bit_cast<double>(bits);
}

// Uniform over the full exponent range: the leading zero words and bits of
// the draws lower the exponent, a second draw refills the fraction.
template <Next64Fn Draw>
double UniformDense(void* s) {
    int32_t e = -64;
    uint64_t x = Draw(s);
    while (x == 0) {
        e -= 64;
        if (e < -1074) return 0.0;
        x = Draw(s);
    }
    if (!(x >> 63)) {
        int32_t z = std::countl_zero(x);
        uint64_t y = Draw(s);
        x = (x << z) | (y >> (64 - z));
        e -= z;
    }
    return ScaleDense(x, e);
}

// ---- outputs of the other width ------------------------------------------

// Two 32-bit draws, the first in the high half.
template <Next32Fn Draw>
uint64_t PairOf32(void* s) {
    uint64_t high = Draw(s);
    return (high << 32) | Draw(s);
}

// The high half of one 64-bit draw.
template <Next64Fn Draw>
uint32_t HighOf64(void* s) {
    return static_cast<uint32_t>(Draw(s) >> 32);
}

// A 32-bit method: Next32 native, the 32-bit table, Uniform kind A, UniformRaw kind D.
template <Next32Fn Draw>
void FillOutputs32(Operations& ops) {
    ops.next32 = Draw;
    ops.next64 = &PairOf32<Draw>;
    ops.uniform32[kOpenRedraw] = &Uniform32OpenRedraw<Draw>;
    ops.uniform32[kOpen] = &Uniform32Open<Draw>;
    ops.uniform32[kOpenClosed] = &Uniform32OpenClosed<Draw>;
    ops.uniform32[kClosedOpen] = &Uniform32ClosedOpen<Draw>;
    ops.uniform32[kClosed] = &Uniform32Closed<Draw>;
    ops.uniform = ops.uniform32[kOpenRedraw];
    ops.uniformRaw = ops.uniform32[kClosedOpen];
}

// The 53-bit and 64-bit tables and the dense uniform of a 64-bit draw.
template <Next64Fn Draw>
void FillUniform64(Operations& ops) {
    ops.uniform53[kOpenRedraw] = &Uniform53OpenRedraw<Draw>;
    ops.uniform53[kOpen] = &Uniform53Open<Draw>;
    ops.uniform53[kOpenClosed] = &Uniform53OpenClosed<Draw>;
    ops.uniform53[kClosedOpen] = &Uniform53ClosedOpen<Draw>;
    ops.uniform53[kClosed] = &Uniform53Closed<Draw>;
    ops.uniform64[kOpenRedraw] = &Uniform64OpenRedraw<Draw>;
    ops.uniform64[kOpen] = &Uniform64Open<Draw>;
    ops.uniform64[kOpenClosed] = &Uniform64OpenClosed<Draw>;
    ops.uniform64[kClosedOpen] = &Uniform64ClosedOpen<Draw>;
    ops.uniform64[kClosed] = &Uniform64Closed<Draw>;
    ops.uniformDense = &UniformDense<Draw>;
    ops.uniform = ops.uniform64[kOpenRedraw];
    ops.uniformRaw = ops.uniform64[kClosed];
}

// A 64-bit method: Next64 native, Next32 its high half, the 64-bit tables.
template <Next64Fn Draw>
void FillOutputs64(Operations& ops) {
    ops.next64 = Draw;
    ops.next32 = &HighOf64<Draw>;
    FillUniform64<Draw>(ops);
}

// ---- seeds ---------------------------------------------------------------

// Puts a seed into a state.  The seed is never 0: the seed operations turn a
// 0 into an automatic seed first.
using SeedState32Fn = void (*)(void* state, uint32_t s);
using SeedState64Fn = void (*)(void* state, uint64_t s);

template <SeedState32Fn Seed>
int32_t Seed32Of32(void* state, uint32_t v) {
    Seed(state, v != 0 ? v : AutoSeed32());
    return 2;
}
template <SeedState32Fn Seed>
int32_t Seed64Of32(void* state, uint64_t v) {
    uint32_t s = Fold32(v);
    Seed(state, s != 0 ? s : AutoSeed32());
    return 1;
}
template <SeedState32Fn Seed>
int32_t SeedRealOf32(void* state, double x) {
    uint32_t s = 0;
    if (!HasMissingPattern(x) && x > 0) s = WrapToUint32(NormalizeSeed(x, 0xFFFFFFFFull));
    Seed(state, s != 0 ? s : AutoSeed32());
    return 1;
}

template <SeedState64Fn Seed>
int32_t Seed32Of64(void* state, uint32_t v) {
    Seed(state, v != 0 ? v : AutoSeed64());
    return 1;
}
template <SeedState64Fn Seed>
int32_t Seed64Of64(void* state, uint64_t v) {
    Seed(state, v != 0 ? v : AutoSeed64());
    return 2;
}
template <SeedState64Fn Seed>
int32_t SeedRealOf64(void* state, double x) {
    uint64_t s = 0;
    if (!HasMissingPattern(x) && x > 0) s = WrapToUint64(NormalizeSeed(x, ~0ull));
    Seed(state, s != 0 ? s : AutoSeed64());
    return 1;
}

// The three seed slots of a method seeded with a word of its native width.
template <class Word, void (*Seed)(void*, Word)>
void FillSeeds(Operations& ops) {
    if constexpr (sizeof(Word) == 4) {
        ops.seed32 = &Seed32Of32<Seed>;
        ops.seed64 = &Seed64Of32<Seed>;
        ops.seedReal = &SeedRealOf32<Seed>;
    } else {
        ops.seed32 = &Seed32Of64<Seed>;
        ops.seed64 = &Seed64Of64<Seed>;
        ops.seedReal = &SeedRealOf64<Seed>;
    }
}

// ---- stream and substream numbers ------------------------------------------

// Seed, stream and substream slots of a method that takes none of them.
inline int32_t Ignore32(void*, uint32_t) { return 0; }
inline int32_t Ignore64(void*, uint64_t) { return 0; }
inline int32_t IgnoreReal(void*, double) { return 0; }

inline void FillNoStreams(Operations& ops) {
    ops.setStream32 = &Ignore32;
    ops.setStream64 = &Ignore64;
    ops.setStreamReal = &IgnoreReal;
    ops.setSubstream32 = &Ignore32;
    ops.setSubstream64 = &Ignore64;
}

// A method applies a stream or substream number as a word w of its native
// width through Apply(state, w).  An argument of the native width returns 2,
// one of the other width or a real 1 (a 64-bit one is cut to the low 32 bits
// of a 32-bit method).  A stream number of 0 (or a missing real) leaves the
// state and returns 0; a substream number is applied unless it is 0 and
// always answers with its width.  A number cut to a word of 0 leaves the
// state too, unless the method applies such a word (kZeroWordApplies).
template <class Word>
inline constexpr int32_t kCodeFor32 = sizeof(Word) == 4 ? 2 : 1;
template <class Word>
inline constexpr int32_t kCodeFor64 = sizeof(Word) == 8 ? 2 : 1;

template <class Word, void (*Apply)(void*, Word), bool kStream>
int32_t SetNumberFrom32(void* state, uint32_t v) {
    if (kStream && v == 0) return 0;
    if (v != 0) Apply(state, v);
    return kCodeFor32<Word>;
}
template <class Word, void (*Apply)(void*, Word), bool kStream, bool kZeroWordApplies>
int32_t SetNumberFrom64(void* state, uint64_t v) {
    if (kStream && v == 0) return 0;
    const Word w = static_cast<Word>(v);
    if (w != 0 || kZeroWordApplies) Apply(state, w);
    return kCodeFor64<Word>;
}
template <class Word, void (*Apply)(void*, Word), bool kZeroWordApplies>
int32_t SetStreamFromReal(void* state, double x) {
    if (HasMissingPattern(x) || x == 0) return 0;
    const Word w = static_cast<Word>(WrapToUint64(x));
    if (w != 0 || kZeroWordApplies) Apply(state, w);
    return 1;
}

// ---- key material --------------------------------------------------------

// Loads `size` bytes of key material at `area` from `length` bytes; see
// SeedFromBytes.  Touches nothing beyond area[size - 1].
int32_t LoadKeyBytes(void* area, uint64_t size, const uint8_t* bytes, int32_t length, int32_t mode);

// Mode bit 0: keep the rest of the area; bit 1: repeat the bytes.  Returns 0
// (nothing given), 1 (copied, rest kept), 2 (area filled), 3 (repeated) or 4
// (copied and the rest derived by fmix64 chains).
template <uint64_t KeyBytes>
int32_t SeedFromBytes(void* area, const uint8_t* bytes, int32_t length, int32_t mode) {
    return LoadKeyBytes(area, KeyBytes, bytes, length, mode);
}

// Methods without seedable key material.
inline int32_t RefuseBytes(void*, const uint8_t*, int32_t length, int32_t) {
    return length < 1 ? 0 : static_cast<int32_t>(0xFFFFFFFFu);
}

// ---- listings and size ---------------------------------------------------

// Lists min(count, words) words of the state, four to a line, at severity 0.
void ListState32(const void* state, int32_t words, int32_t count);
void ListState64(const void* state, int32_t words, int32_t count);

template <uint64_t StateBytes>
void PrintState32(void* state, int32_t count) {
    ListState32(state, static_cast<int32_t>(StateBytes / 4), count);
}
template <uint64_t StateBytes>
void PrintState64(void* state, int32_t count) {
    ListState64(state, static_cast<int32_t>(StateBytes / 8), count);
}

template <Method M, uint64_t StateBytes>
uint64_t StateSize() {
    return ReportStateSize(M, StateBytes);
}

// Size and listings of a method whose state is `StateBytes` long.
template <Method M, uint64_t StateBytes>
void FillState(Operations& ops) {
    ops.stateSize = &StateSize<M, StateBytes>;
    ops.printState32 = &PrintState32<StateBytes>;
    ops.printState64 = &PrintState64<StateBytes>;
}

template <class State>
inline State& StateOf(void* state) {
    return *static_cast<State*>(state);
}

// ---- the generic set-up ------------------------------------------------------

// What the generic set-up needs to know of a generator G:
//   kMethod, its row in the catalogue;
//   Word, the width of its native output and of its seed; State;
//   kNext, Word (*)(void* state), and kSeed, SeedState32Fn or SeedState64Fn;
// and, where the method has them:
//   kStream and kSubstream, void (*)(void* state, Word number);
//   kZeroWordApplies, true when a stream number cut to a word of 0 applies;
//   kSkip, void (*)(void* state, Word position);
//   kNextPair, a 32-bit method's own Next64;
//   kSeedReal, a SeedReal of its own;
//   kUniformAlt, its alternative default uniform.
template <class G>
constexpr bool ZeroWordApplies() {
    if constexpr (requires { G::kZeroWordApplies; })
        return G::kZeroWordApplies;
    else
        return false;
}

template <class G>
void FillStreams(Operations& ops) {
    using Word = typename G::Word;
    FillNoStreams(ops);
    if constexpr (requires { G::kStream; }) {
        constexpr bool zero = ZeroWordApplies<G>();
        ops.setStream32 = &SetNumberFrom32<Word, G::kStream, true>;
        ops.setStream64 = &SetNumberFrom64<Word, G::kStream, true, zero>;
        ops.setStreamReal = &SetStreamFromReal<Word, G::kStream, zero>;
    }
    if constexpr (requires { G::kSubstream; }) {
        ops.setSubstream32 = &SetNumberFrom32<Word, G::kSubstream, false>;
        ops.setSubstream64 = &SetNumberFrom64<Word, G::kSubstream, false, false>;
    }
}

// The key loader of a method with `KeyBytes` of key material.
template <uint64_t KeyBytes>
constexpr SeedFromBytesFn KeyLoader() {
    if constexpr (KeyBytes == 0)
        return &RefuseBytes;
    else
        return &SeedFromBytes<KeyBytes>;
}

template <class G>
void SetupGenerator(Descriptor* d) {
    using Word = typename G::Word;
    constexpr Method method = G::kMethod;
    BeginSetup(d, method);
    Operations& ops = d->ops;
    FillState<method, sizeof(typename G::State)>(ops);
    ops.seedFromBytes = KeyLoader<kMethods[method].keyBytes>();
    FillSeeds<Word, G::kSeed>(ops);
    if constexpr (requires { G::kSeedReal; }) ops.seedReal = G::kSeedReal;
    FillStreams<G>(ops);
    if constexpr (sizeof(Word) == 4) {
        FillOutputs32<G::kNext>(ops);
        if constexpr (requires { G::kNextPair; }) ops.next64 = G::kNextPair;
        if constexpr (requires { G::kSkip; }) ops.skip32 = G::kSkip;
    } else {
        FillOutputs64<G::kNext>(ops);
        if constexpr (requires { G::kSkip; }) ops.skip64 = G::kSkip;
    }
    if constexpr (requires { G::kUniformAlt; }) ops.uniformAlt = G::kUniformAlt;
}

}  // namespace vak::rng
