// rng_threefry.cpp - the counter-based Threefry methods FRY2X32, FRY2X64 and
// FRY4X64.
//
// The key encrypts an incrementing counter with Threefry-Nx W-20; the B words
// of each encrypted block are served in order from a buffer, then the counter
// moves on.  Setting the counter directly positions the stream.
#include <utility>

#include "random/rng_shared.h"

namespace vak::rng {
namespace {

// A Threefry variant: word type, words per block (= outputs per block), the
// key-schedule parity and the rotations of each round (one per mix).
struct Fry2x32 {
    using Word = uint32_t;
    static constexpr int32_t kWords = 2;
    static constexpr Word kParity = 0x1BD11BDAu;
    static constexpr int32_t kRotation[8][1] = {{13}, {15}, {26}, {6}, {17}, {29}, {16}, {24}};
};

struct Fry2x64 {
    using Word = uint64_t;
    static constexpr int32_t kWords = 2;
    static constexpr Word kParity = 0x1BD11BDAA9FC1A22ull;
    static constexpr int32_t kRotation[8][1] = {{16}, {42}, {12}, {31}, {16}, {32}, {24}, {21}};
};

struct Fry4x64 {
    using Word = uint64_t;
    static constexpr int32_t kWords = 4;
    static constexpr Word kParity = 0x1BD11BDAA9FC1A22ull;
    static constexpr int32_t kRotation[8][2] = {{14, 16}, {52, 57}, {23, 40}, {5, 37},
                                                {25, 33}, {46, 12}, {58, 22}, {32, 32}};
};

// Counter (word 0 least significant), key, encrypted block, then the number
// of block words already served.
template <class P>
struct FryState {
    using Word = typename P::Word;
    Word counter[P::kWords];
    Word key[P::kWords];
    Word block[P::kWords];
    Word index;
};
static_assert(sizeof(FryState<Fry2x32>) == 28);
static_assert(sizeof(FryState<Fry2x64>) == 56);
static_assert(sizeof(FryState<Fry4x64>) == 104);

inline uint32_t Fmix(uint32_t h) { return fmix32(h); }
inline uint64_t Fmix(uint64_t k) { return fmix64(k); }

template <class W>
inline void Mix(W& a, W& b, int32_t rotation) {
    a += b;
    b = std::rotl(b, rotation);
    b ^= a;
}

// Key injection I: schedule words I, I + 1, ... (modulo N + 1), and I into the last word.
template <class P, int32_t I>
inline void InjectKey(typename P::Word* x, const typename P::Word* schedule) {
    constexpr int32_t n = P::kWords;
    [&]<int32_t... j>(std::integer_sequence<int32_t, j...>) {
        ((x[j] += schedule[(I + j) % (n + 1)]), ...);
    }(std::make_integer_sequence<int32_t, n>{});
    x[n - 1] += static_cast<typename P::Word>(I);
}

// Round R; 4-word blocks alternate the pairing of their two mixes.
template <class P, int32_t R>
[[gnu::always_inline]] inline void Round(typename P::Word* x, const typename P::Word* schedule) {
    constexpr const int32_t* rotation = P::kRotation[R % 8];
    if constexpr (P::kWords == 2) {
        Mix(x[0], x[1], rotation[0]);
    } else if constexpr (R % 2 == 0) {
        Mix(x[0], x[1], rotation[0]);
        Mix(x[2], x[3], rotation[1]);
    } else {
        Mix(x[0], x[3], rotation[0]);
        Mix(x[2], x[1], rotation[1]);
    }
    if constexpr (R % 4 == 3) InjectKey<P, R / 4 + 1>(x, schedule);
}

template <class P, int32_t... r>
[[gnu::always_inline]] inline void Rounds(typename P::Word* x, const typename P::Word* schedule,
                                          std::integer_sequence<int32_t, r...>) {
    (Round<P, r>(x, schedule), ...);
}

// Threefry-Nx W-20 of one counter block.  Written out word by word so that
// the key schedule and the block stay in registers.
template <class P, int32_t... j>
[[gnu::always_inline]] inline void Encrypt(const typename P::Word* counter,
                                           const typename P::Word* key, typename P::Word* out,
                                           std::integer_sequence<int32_t, j...>) {
    using Word = typename P::Word;
    const Word schedule[] = {key[j]..., static_cast<Word>((P::kParity ^ ... ^ key[j]))};
    Word x[] = {static_cast<Word>(counter[j] + key[j])...};
    Rounds<P>(x, schedule, std::make_integer_sequence<int32_t, 20>{});
    ((out[j] = x[j]), ...);
}

template <class P>
[[gnu::always_inline]] inline void Encrypt(const typename P::Word* counter,
                                           const typename P::Word* key, typename P::Word* out) {
    Encrypt<P>(counter, key, out, std::make_integer_sequence<int32_t, P::kWords>{});
}

// Adds one, carrying upwards; a carry out of the top word is dropped.
template <class W, int32_t N>
inline void Increment(W (&counter)[N]) {
    for (int32_t i = 0; i < N; ++i)
        if (++counter[i] != 0) [[likely]]
            return;
}

// Word 0 of the block of the current counter; the block is kept for the
// draws that follow.  Out of line, so that the draws served from the buffer,
// written into every output operation, save no registers and make no call.
template <class P>
[[gnu::noinline]] typename P::Word Refill(FryState<P>& st) {
    st.index = 1;
    Encrypt<P>(st.counter, st.key, st.block);
    return st.block[0];
}

template <class P>
[[gnu::always_inline]] inline typename P::Word Draw(void* s) {
    auto& st = StateOf<FryState<P>>(s);
    const typename P::Word i = st.index;
    if (i == 0) return Refill<P>(st);
    const typename P::Word out = st.block[i];
    // A two-word block has one word left to serve (the index stays below the
    // word count), so that word moves the counter on without a test.
    if (P::kWords == 2 || i + 1 == P::kWords) {
        st.index = 0;
        Increment(st.counter);
    } else {
        st.index = i + 1;
    }
    return out;
}

// Next64 of FRY2X32 at a block boundary: both words of one block, the state
// left as two draws leave it.
template <class P>
[[gnu::noinline]] uint64_t RefillPair(FryState<P>& st) {
    Encrypt<P>(st.counter, st.key, st.block);
    Increment(st.counter);
    return (static_cast<uint64_t>(st.block[0]) << 32) | st.block[1];
}

template <class P>
uint64_t DrawPair(void* s) {
    auto& st = StateOf<FryState<P>>(s);
    if (st.index == 0) return RefillPair<P>(st);
    return PairOf32<&Draw<P>>(s);
}

// Key word 0 is the seed, the others fmix of seed + j; the first block
// drawn is the one of counter 1.
template <class P>
void Key(void* s, typename P::Word seed) {
    auto& st = StateOf<FryState<P>>(s);
    st = FryState<P>{};
    st.key[0] = seed;
    for (int32_t j = 1; j < P::kWords; ++j) st.key[j] = Fmix(static_cast<typename P::Word>(seed + j));
    st.counter[0] = 1;
}

// The 64-bit methods take even the automatic seed of a real seed as a real.
template <class P>
int32_t SeedRealThroughReal(void* s, double x) {
    const bool given = !HasMissingPattern(x) && x > 0;
    const double seed = given ? NormalizeSeed(x, ~0ull) : static_cast<double>(AutoSeed64());
    Key<P>(s, WrapToUint64(seed));
    return 1;
}

template <class P>
void MixStream(void* s, typename P::Word w) {
    StateOf<FryState<P>>(s).key[1] ^= Fmix(w);
}

// Two-word blocks take the substream as counter word 1; four-word blocks
// mix it into key word 2.
template <class P>
void MixSubstream(void* s, typename P::Word w) {
    auto& st = StateOf<FryState<P>>(s);
    if constexpr (P::kWords == 2)
        st.counter[1] = Fmix(w);
    else
        st.key[2] ^= Fmix(w);
}

// Positions at output n counted from block 0; a part-used block is computed
// at once.
template <class P>
void Skip(void* s, typename P::Word n) {
    auto& st = StateOf<FryState<P>>(s);
    st.counter[0] = n / P::kWords;
    st.index = n % P::kWords;
    if (st.index != 0) Encrypt<P>(st.counter, st.key, st.block);
}

template <class P, Method M>
struct Fry {
    static constexpr Method kMethod = M;
    using Word = typename P::Word;
    using State = FryState<P>;
    static constexpr auto kNext = &Draw<P>;
    static constexpr auto kSeed = &Key<P>;
    static constexpr auto kStream = &MixStream<P>;
    static constexpr auto kSubstream = &MixSubstream<P>;
    static constexpr auto kSkip = &Skip<P>;
};

// FRY2X32 serves Next64 from one block where it can.
struct Fry2x32Generator : Fry<Fry2x32, kFry2x32> {
    static constexpr Next64Fn kNextPair = &DrawPair<Fry2x32>;
};

// The 64-bit methods take a real seed as a real.
template <class P, Method M>
struct Fry64Generator : Fry<P, M> {
    static constexpr SeedRealFn kSeedReal = &SeedRealThroughReal<P>;
};

}  // namespace

void SetupFry2x32(Descriptor* d) { SetupGenerator<Fry2x32Generator>(d); }
void SetupFry2x64(Descriptor* d) { SetupGenerator<Fry64Generator<Fry2x64, kFry2x64>>(d); }
void SetupFry4x64(Descriptor* d) { SetupGenerator<Fry64Generator<Fry4x64, kFry4x64>>(d); }

}  // namespace vak::rng
