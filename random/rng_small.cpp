// rng_small.cpp - methods whose state is a few words or a short array advanced
// by one simple step per output: PCG32I, PCG64I, XOR64, XOR128, XOR1024,
// XOR4096, XORGENS, MH3, SUBKEY32, SUBKEY64 and RANUNI.
#include "random/rng_shared.h"

namespace vak::rng {
namespace {

// ---- PCG32I, PCG64I --------------------------------------------------------

// An LCG step, then the output permutation rxs-m-xs of the new state.
struct Pcg32Params {
    using Word = uint32_t;
    static constexpr Word kMultiplier = 747796405u;
    static constexpr Word kOutputMultiplier = 277803737u;
    static constexpr int32_t kSelectShift = 28;  // top 4 bits pick the shift
    static constexpr int32_t kBaseShift = 4;
    static constexpr int32_t kFinalShift = 22;
};

struct Pcg64Params {
    using Word = uint64_t;
    static constexpr Word kMultiplier = 6364136223846793005ull;
    static constexpr Word kOutputMultiplier = 12605985483714917081ull;
    static constexpr int32_t kSelectShift = 59;  // top 5 bits pick the shift
    static constexpr int32_t kBaseShift = 5;
    static constexpr int32_t kFinalShift = 43;
};

template <class P>
struct PcgState {
    typename P::Word state;
    typename P::Word increment;
};
static_assert(sizeof(PcgState<Pcg32Params>) == 8);
static_assert(sizeof(PcgState<Pcg64Params>) == 16);

template <class P>
typename P::Word NextPcg(void* s) {
    using Word = typename P::Word;
    auto& st = StateOf<PcgState<P>>(s);
    const Word x = st.state = st.state * P::kMultiplier + st.increment;
    const Word w = ((x >> ((x >> P::kSelectShift) + P::kBaseShift)) ^ x) * P::kOutputMultiplier;
    return (w >> P::kFinalShift) ^ w;
}

template <class P>
void SeedPcg(void* s, typename P::Word seed) {
    auto& st = StateOf<PcgState<P>>(s);
    st.state = seed + 1;
    st.increment = 1;
}

// Stream v: increment 2v + 1, and the state moves by the same 2v, so that it
// stays seed + increment.
template <class P>
void StreamPcg(void* s, typename P::Word v) {
    auto& st = StateOf<PcgState<P>>(s);
    st.increment = 2 * v + 1;
    st.state += 2 * v;
}

// ---- xorshift family -------------------------------------------------------

struct Xor64State {
    uint64_t x;
};

uint64_t NextXor64(void* s) {
    uint64_t& x = StateOf<Xor64State>(s).x;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 2685821657736338717ull;
}

void SeedWord(void* s, uint64_t seed) { StateOf<Xor64State>(s).x = seed; }

struct Xor128State {
    uint64_t s0;
    uint64_t s1;
};

// The sum itself becomes the second word.  The two words are stored apart:
// merged into one 16-byte store they would stall the next call's loads.
[[gnu::optimize("no-tree-slp-vectorize")]] uint64_t NextXor128(void* s) {
    auto& st = StateOf<Xor128State>(s);
    uint64_t t = st.s0;
    const uint64_t s1 = st.s1;
    st.s0 = s1;
    t ^= t << 23;
    st.s1 = s1 + (t ^ s1 ^ (t >> 17) ^ (s1 >> 26));
    return st.s1;
}

void SeedXor128(void* s, uint64_t seed) {
    auto& st = StateOf<Xor128State>(s);
    st.s0 = seed;
    st.s1 = fmix64(seed + 1);
}

// xorshift1024* and xorshift4096*: word count, the three shifts and the
// output multiplier.
struct Xor1024Params {
    static constexpr int32_t kWords = 16;
    static constexpr int32_t kShiftB = 31;
    static constexpr int32_t kShiftBRight = 11;
    static constexpr int32_t kShiftA = 30;
    static constexpr uint64_t kMultiplier = 1181783497276652981ull;
};

struct Xor4096Params {
    static constexpr int32_t kWords = 64;
    static constexpr int32_t kShiftB = 25;
    static constexpr int32_t kShiftBRight = 3;
    static constexpr int32_t kShiftA = 49;
    static constexpr uint64_t kMultiplier = 8372773778140471301ull;
};

template <class P>
struct XorArrayState {
    uint64_t s[P::kWords];
    uint64_t p;
};
static_assert(sizeof(XorArrayState<Xor1024Params>) == 136);
static_assert(sizeof(XorArrayState<Xor4096Params>) == 520);

template <class P>
uint64_t NextXorArray(void* s) {
    constexpr uint64_t mask = P::kWords - 1;
    auto& st = StateOf<XorArrayState<P>>(s);
    const uint64_t a = st.s[st.p & mask];
    st.p = (st.p + 1) & mask;
    uint64_t b = st.s[st.p];
    b ^= b << P::kShiftB;
    st.s[st.p] = b ^ a ^ (b >> P::kShiftBRight) ^ (a >> P::kShiftA);
    return st.s[st.p] * P::kMultiplier;
}

template <class P>
void SeedXorArray(void* s, uint64_t seed) {
    auto& st = StateOf<XorArrayState<P>>(s);
    st.s[0] = seed;
    for (int32_t j = 1; j < P::kWords; ++j) st.s[j] = fmix64(seed + static_cast<uint64_t>(j));
    st.p = 0;
}

// ---- XORGENS -----------------------------------------------------------------

// xorgens with r = 64, s = 53 and a Weyl word added to the output.
struct XorgensState {
    uint64_t x[64];
    uint64_t w;
    uint64_t i;
};
static_assert(sizeof(XorgensState) == 528);

constexpr uint64_t kWeyl = 0x61C8864680B583EBull;

// x[i] from x[i] and x[i + 11], i already advanced.
inline uint64_t XorgensWord(const XorgensState& st, uint64_t i) {
    uint64_t t = st.x[i];
    uint64_t v = st.x[(i + 11) & 63];
    t ^= t << 33;
    t ^= t >> 26;
    v ^= v << 27;
    v ^= v >> 29;
    return t ^ v;
}

uint64_t NextXorgens(void* s) {
    auto& st = StateOf<XorgensState>(s);
    const uint64_t i = st.i = (st.i + 1) & 63;
    st.x[i] = XorgensWord(st, i);
    st.w += kWeyl;
    return st.x[i] + (st.w ^ (st.w >> 27));
}

inline uint64_t XorgensScramble(uint64_t y) {
    y ^= y << 10;
    y ^= y >> 15;
    y ^= y << 4;
    y ^= y >> 13;
    return y;
}

void SeedXorgens(void* s, uint64_t seed) {
    auto& st = StateOf<XorgensState>(s);
    uint64_t y = seed;
    for (int32_t k = 0; k < 64; ++k) y = XorgensScramble(y);
    uint64_t w = y;
    for (int32_t j = 0; j < 64; ++j) {
        y = XorgensScramble(y);
        w += kWeyl;
        st.x[j] = y + w;
    }
    uint64_t i = 63;
    for (int32_t k = 0; k < 256; ++k) {
        i = (i + 1) & 63;
        st.x[i] = XorgensWord(st, i);
    }
    st.i = i;
    st.w = w;
}

// ---- MH3 -----------------------------------------------------------------------

uint64_t NextMh3(void* s) {
    uint64_t& x = StateOf<Xor64State>(s).x;
    return x = fmix64(x);
}

// ---- SUBKEY32, SUBKEY64 --------------------------------------------------------

template <class W>
struct SubkeyState {
    W x;
    W key;
};

template <class W>
W NextSubkey(void* s) {
    auto& st = StateOf<SubkeyState<W>>(s);
    return st.x -= st.key;
}

template <class W>
void SeedSubkey(void* s, W seed) {
    StateOf<SubkeyState<W>>(s).x = seed;
}

// The stream number is the key.
template <class W>
void SetKey(void* s, W key) {
    StateOf<SubkeyState<W>>(s).key = key;
}

// ---- RANUNI ----------------------------------------------------------------------

struct RanuniState {
    uint32_t x;
};

constexpr uint32_t kRanuniModulus = 0x7FFFFFFFu;  // 2^31 - 1

// x := x * 397204094 modulo 2^31 - 1, folding the product at bit 31 (2^31 = 1).
uint32_t NextRanuni(void* s) {
    uint32_t& x = StateOf<RanuniState>(s).x;
    const uint64_t p = static_cast<uint64_t>(x) * 397204094u;
    uint64_t v = (p >> 31) + (p & kRanuniModulus);
    if (v >= kRanuniModulus) v -= kRanuniModulus;
    return x = static_cast<uint32_t>(v);
}

void SeedRanuni(void* s, uint32_t seed) { StateOf<RanuniState>(s).x = seed; }

double UniformAltRanuni(void* s) { return Real(NextRanuni(s)) / 2147483647.0; }

// ---- generators ------------------------------------------------------------------

template <class P, Method M>
struct Pcg {
    static constexpr Method kMethod = M;
    using Word = typename P::Word;
    using State = PcgState<P>;
    static constexpr auto kNext = &NextPcg<P>;
    static constexpr auto kSeed = &SeedPcg<P>;
    static constexpr auto kStream = &StreamPcg<P>;
};

template <Method M, class S, Next64Fn Next, SeedState64Fn Seed>
struct Small64 {
    static constexpr Method kMethod = M;
    using Word = uint64_t;
    using State = S;
    static constexpr Next64Fn kNext = Next;
    static constexpr SeedState64Fn kSeed = Seed;
};

using Xor64 = Small64<kXor64, Xor64State, &NextXor64, &SeedWord>;
using Xor128 = Small64<kXor128, Xor128State, &NextXor128, &SeedXor128>;
template <class P, Method M>
using XorArray = Small64<M, XorArrayState<P>, &NextXorArray<P>, &SeedXorArray<P>>;
using Xorgens = Small64<kXorgens, XorgensState, &NextXorgens, &SeedXorgens>;
using Mh3 = Small64<kMh3, Xor64State, &NextMh3, &SeedWord>;

// Unlike the other methods a 64-bit or real stream number is taken even when
// it is cut to a key of 0.
template <class W, Method M>
struct Subkey {
    static constexpr Method kMethod = M;
    using Word = W;
    using State = SubkeyState<W>;
    static constexpr auto kNext = &NextSubkey<W>;
    static constexpr auto kSeed = &SeedSubkey<W>;
    static constexpr auto kStream = &SetKey<W>;
    static constexpr bool kZeroWordApplies = true;
};

struct Ranuni {
    static constexpr Method kMethod = kRanuni;
    using Word = uint32_t;
    using State = RanuniState;
    static constexpr Next32Fn kNext = &NextRanuni;
    static constexpr SeedState32Fn kSeed = &SeedRanuni;
    static constexpr UniformFn kUniformAlt = &UniformAltRanuni;
};

}  // namespace

void SetupPcg32i(Descriptor* d) { SetupGenerator<Pcg<Pcg32Params, kPcg32i>>(d); }
void SetupPcg64i(Descriptor* d) { SetupGenerator<Pcg<Pcg64Params, kPcg64i>>(d); }
void SetupXor64(Descriptor* d) { SetupGenerator<Xor64>(d); }
void SetupXor128(Descriptor* d) { SetupGenerator<Xor128>(d); }
void SetupXor1024(Descriptor* d) { SetupGenerator<XorArray<Xor1024Params, kXor1024>>(d); }
void SetupXor4096(Descriptor* d) { SetupGenerator<XorArray<Xor4096Params, kXor4096>>(d); }
void SetupXorgens(Descriptor* d) { SetupGenerator<Xorgens>(d); }
void SetupMh3(Descriptor* d) { SetupGenerator<Mh3>(d); }
void SetupSubkey32(Descriptor* d) { SetupGenerator<Subkey<uint32_t, kSubkey32>>(d); }
void SetupSubkey64(Descriptor* d) { SetupGenerator<Subkey<uint64_t, kSubkey64>>(d); }
void SetupRanuni(Descriptor* d) { SetupGenerator<Ranuni>(d); }

}  // namespace vak::rng
