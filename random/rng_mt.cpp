// rng_mt.cpp - the Mersenne Twister methods MT1998, MT32, MTHYBRID (one
// 32-bit generator, three seedings) and MT64.
//
// A draw tempers the next word of the current block; the whole block is
// regenerated at once when it is used up.  Stream and substream numbers
// re-hash every state word with MurmurHash3.
#include "random/rng_shared.h"

namespace vak::rng {
namespace {

// One Mersenne Twister family: word type, block length, middle distance,
// matrix and masks.  Tempering is the family's own.
struct Mt32Params {
    using Word = uint32_t;
    static constexpr int32_t kN = 624;
    static constexpr int32_t kM = 397;
    static constexpr Word kMatrix = 0x9908B0DFu;
    static constexpr Word kUpper = 0x80000000u;
    static constexpr Word kLower = 0x7FFFFFFFu;
    static constexpr Word Temper(Word y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }
};

struct Mt64Params {
    using Word = uint64_t;
    static constexpr int32_t kN = 312;
    static constexpr int32_t kM = 156;
    static constexpr Word kMatrix = 0xB5026F5AA96619E9ull;
    static constexpr Word kUpper = 0xFFFFFFFF80000000ull;
    static constexpr Word kLower = 0x7FFFFFFFull;
    static constexpr Word Temper(Word x) {
        x ^= (x >> 29) & 0x5555555555555555ull;
        x ^= (x << 17) & 0x71D67FFFEDA60000ull;
        x ^= (x << 37) & 0xFFF7EEE000000000ull;
        x ^= x >> 43;
        return x;
    }
};

// The block, then the number of its words already used.
template <class P>
struct MtState {
    typename P::Word mt[P::kN];
    typename P::Word index;
};
static_assert(sizeof(MtState<Mt32Params>) == 2500);
static_assert(sizeof(MtState<Mt64Params>) == 2504);

template <class P>
inline typename P::Word Twist(typename P::Word upper, typename P::Word lower, typename P::Word far) {
    using Word = typename P::Word;
    const Word y = (upper & P::kUpper) | (lower & P::kLower);
    // A mask, not a branch: the low bit is random and a branch mispredicts.
    return far ^ (y >> 1) ^ ((Word{0} - (y & 1)) & P::kMatrix);
}

// The next block of N words, in place.
template <class P>
void Regenerate(typename P::Word* mt) {
    constexpr int32_t n = P::kN;
    constexpr int32_t m = P::kM;
    int32_t i = 0;
    for (; i < n - m; ++i) mt[i] = Twist<P>(mt[i], mt[i + 1], mt[i + m]);
    for (; i < n - 1; ++i) mt[i] = Twist<P>(mt[i], mt[i + 1], mt[i + m - n]);
    mt[n - 1] = Twist<P>(mt[n - 1], mt[0], mt[m - 1]);
}

template <class P>
inline typename P::Word DrawTempered(MtState<P>& st) {
    if (st.index >= static_cast<typename P::Word>(P::kN)) {
        Regenerate<P>(st.mt);
        st.index = 0;
    }
    return P::Temper(st.mt[st.index++]);
}

// ---- 32-bit methods ------------------------------------------------------

using Mt32State = MtState<Mt32Params>;

// A run of this many zero words holds a whole regenerated block of zeros:
// the state is all zero and stays so, and the draw gives up with 0.
constexpr int32_t kMaxZeroWords = 2 * Mt32Params::kN;

[[gnu::noinline]] uint32_t SkipZeros(Mt32State& st) {
    for (int32_t i = 0; i < kMaxZeroWords; ++i) {
        const uint32_t y = DrawTempered(st);
        if (y != 0) return y;
    }
    return 0;
}

// Zero words are skipped: every output and conversion is of a non-zero word.
uint32_t Next32Mt(void* s) {
    auto& st = StateOf<Mt32State>(s);
    const uint32_t y = DrawTempered(st);
    return y != 0 ? y : SkipZeros(st);
}

// u x the real just below 2^-32.
double UniformAltMt(void* s) { return Real(Next32Mt(s)) * 2.328306436538696e-10; }
static_assert(std::bit_cast<uint64_t>(2.328306436538696e-10) == 0x3DEFFFFFFFFFFFFFull);

void Seed1998(void* s, uint32_t seed) {
    auto& st = StateOf<Mt32State>(s);
    st.mt[0] = seed;
    for (int32_t i = 1; i < Mt32Params::kN; ++i) st.mt[i] = 69069u * st.mt[i - 1];
    st.index = Mt32Params::kN;
}

void Seed2002(void* s, uint32_t seed) {
    auto& st = StateOf<Mt32State>(s);
    st.mt[0] = seed;
    for (int32_t i = 1; i < Mt32Params::kN; ++i)
        st.mt[i] = 1812433253u * (st.mt[i - 1] ^ (st.mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    st.index = Mt32Params::kN;
}

// Multiples of 8192 take the 2002 seeding, all other seeds the 1998 one.
void SeedHybrid(void* s, uint32_t seed) {
    if (seed & 0x1FFFu)
        Seed1998(s, seed);
    else
        Seed2002(s, seed);
}

constexpr uint32_t kTagStream = 15;
constexpr uint32_t kTagSubstream = 255;

// mt[i] := MurmurHash3_x86_32 of (i, tag, w) seeded with mt[i]; the index stays.
template <uint32_t Tag>
void Rehash32(void* s, uint32_t w) {
    auto& st = StateOf<Mt32State>(s);
    for (int32_t i = 0; i < Mt32Params::kN; ++i) {
        const uint32_t key[3] = {static_cast<uint32_t>(i), Tag, w};
        st.mt[i] = MurmurHash3_x86_32(key, sizeof key, st.mt[i]);
    }
}

// One 32-bit generator; the three methods differ in their seeding.
template <Method M, SeedState32Fn Seeding>
struct Mt32 {
    static constexpr Method kMethod = M;
    using Word = uint32_t;
    using State = Mt32State;
    static constexpr Next32Fn kNext = &Next32Mt;
    static constexpr SeedState32Fn kSeed = Seeding;
    static constexpr auto kStream = &Rehash32<kTagStream>;
    static constexpr auto kSubstream = &Rehash32<kTagSubstream>;
    static constexpr UniformFn kUniformAlt = &UniformAltMt;
};

// ---- MT64 ----------------------------------------------------------------

using Mt64State = MtState<Mt64Params>;

uint64_t Next64Mt(void* s) { return DrawTempered(StateOf<Mt64State>(s)); }

void Seed64Mt(void* s, uint64_t seed) {
    auto& st = StateOf<Mt64State>(s);
    st.mt[0] = seed;
    for (int32_t i = 1; i < Mt64Params::kN; ++i)
        st.mt[i] = 6364136223846793005ull * (st.mt[i - 1] ^ (st.mt[i - 1] >> 62)) + static_cast<uint64_t>(i);
    st.index = Mt64Params::kN;
}

// mt[i] := the 64-bit word hash of (i, tag, w) seeded with mt[i]; the index stays.
template <uint32_t Tag>
void Rehash64(void* s, uint64_t w) {
    auto& st = StateOf<Mt64State>(s);
    for (int32_t i = 0; i < Mt64Params::kN; ++i) {
        const uint64_t key[3] = {static_cast<uint64_t>(i), Tag, w};
        st.mt[i] = MurmurHashWords64(key, 3, st.mt[i]);
    }
}

struct Mt64 {
    static constexpr Method kMethod = kMt64;
    using Word = uint64_t;
    using State = Mt64State;
    static constexpr Next64Fn kNext = &Next64Mt;
    static constexpr SeedState64Fn kSeed = &Seed64Mt;
    static constexpr auto kStream = &Rehash64<kTagStream>;
    static constexpr auto kSubstream = &Rehash64<kTagSubstream>;
};

}  // namespace

void SetupMt1998(Descriptor* d) { SetupGenerator<Mt32<kMt1998, &Seed1998>>(d); }
void SetupMt32(Descriptor* d) { SetupGenerator<Mt32<kMt32, &Seed2002>>(d); }
void SetupMtHybrid(Descriptor* d) { SetupGenerator<Mt32<kMtHybrid, &SeedHybrid>>(d); }
void SetupMt64(Descriptor* d) { SetupGenerator<Mt64>(d); }

}  // namespace vak::rng
