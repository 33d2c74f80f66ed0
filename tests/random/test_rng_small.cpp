// The small-state methods: PCG32I and PCG64I against pcg-cpp, RANUNI against
// the standard library's congruential engine, the array xorshifts and
// XORGENS against the published reference code, and the stream rules.
#include <gtest/gtest.h>

#include <pcg_random.hpp>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_shared.h"

namespace test_rng_small {

namespace {

using namespace vak::rng;

// This many outputs wrap the largest array tested here, 64 words, 15625 times, so the index
// wrap-around is covered as well as the seeding.
constexpr int kLong = 1000000;

// Couples one method's descriptor with a state of its own. The setup function fills in the
// function slots, but the state is not seeded, so a test calls a seed slot before it draws.
struct Gen {
    explicit Gen(void (*setup)(Descriptor*)) { setup(&d); }
    // The index counts in units of W: word<uint32_t>(1) starts at byte 4, word<uint64_t>(1) at
    // byte 8.
    template <class W>
    W& word(int i) {
        return reinterpret_cast<W*>(state)[i];
    }
    uint32_t Next32() { return d.ops.next32(state); }
    uint64_t Next64() { return d.ops.next64(state); }
    Descriptor d{};
    alignas(16) uint8_t state[kStateAreaSize] = {};
};

class SmallTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    // Runs before the fixture's members are destroyed, so the attached anchor never outlives its
    // host.
    void TearDown() override { vak::AttachHost(nullptr); }
    vh::Host host;
};

// ---- PCG -------------------------------------------------------------------------

// pcg-cpp's setseq engines start one step past seed + increment and output
// from the old state; ours start at seed + increment and output from the new
// one, so the two sequences coincide exactly.
TEST_F(SmallTest, Pcg32iMatchesPcgCpp) {
    // The increment is 2 * stream + 1, so 0x7FFFFFFF gives 0xFFFFFFFF, the largest increment that
    // fits in 32 bits.
    struct Case {
        uint32_t seed, stream;
    } cases[] = {{0x12345678, 0}, {1, 1}, {0xFFFFFFFF, 0x7FFFFFFF}, {42, 54}};
    for (const Case& c : cases) {
        Gen g(SetupPcg32i);
        // Seeding comes first: it leaves the increment at 1, and the stream call then moves both
        // the increment and the state.
        g.d.ops.seed32(g.state, c.seed);
        g.d.ops.setStream32(g.state, c.stream);
        pcg32_once_insecure ref(c.seed, c.stream);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next32(), ref()) << c.seed << " output " << i;
    }
}

TEST_F(SmallTest, Pcg64iMatchesPcgCpp) {
    struct Case {
        uint64_t seed, stream;
    } cases[] = {{0x123456789ABCDEFull, 0}, {1, 1}, {~0ull, 0x7FFFFFFFFFFFFFFFull}, {42, 54}};
    for (const Case& c : cases) {
        Gen g(SetupPcg64i);
        g.d.ops.seed64(g.state, c.seed);
        g.d.ops.setStream64(g.state, c.stream);
        pcg64_once_insecure ref(c.seed, c.stream);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next64(), ref()) << c.seed << " output " << i;
    }
}

TEST_F(SmallTest, PcgSeedAndStreamState) {
    Gen a(SetupPcg32i);
    a.d.ops.seed32(a.state, 1000);
    // The state starts at seed + increment, here 1000 + 1.
    EXPECT_EQ(a.word<uint32_t>(0), 1001u);
    EXPECT_EQ(a.word<uint32_t>(1), 1u);
    Gen b(SetupPcg64i);
    b.d.ops.seed64(b.state, 1000);
    // Stream 3 makes the increment 2 * 3 + 1 = 7 and the state 1000 + 7, as if the generator had
    // been seeded with that increment from the start.
    EXPECT_EQ(b.d.ops.setStream64(b.state, 3), 2);
    EXPECT_EQ(b.word<uint64_t>(0), 1007u);
    EXPECT_EQ(b.word<uint64_t>(1), 7u);
}

// ---- RANUNI ------------------------------------------------------------------------

using Minstd397 = std::linear_congruential_engine<uint32_t, 397204094, 0, 2147483647>;

TEST_F(SmallTest, RanuniMatchesTheCongruentialEngine) {
    // Seeds at and above the modulus are used as they are (the engine
    // reduces them first, with the same result).
    for (uint32_t seed : {1u, 12345u, 2147483646u, 2147483648u, 4294967295u}) {
        Gen g(SetupRanuni);
        g.d.ops.seed32(g.state, seed);
        Minstd397 ref(seed);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next32(), ref()) << seed << " output " << i;
    }
}

TEST_F(SmallTest, RanuniUniforms) {
    Gen g(SetupRanuni);
    g.d.ops.seed32(g.state, 1);
    EXPECT_EQ(g.d.ops.uniformAlt(g.state), 397204094 / 2147483647.0);
    Minstd397 ref(1);
    // Skips the output that the uniformAlt call above has already used up, so that both sides stay
    // in step.
    ref();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(g.d.ops.uniformAlt(g.state), ref() / 2147483647.0);
        // The two uniforms draw from the same sequence, one output each. Outputs lie below 2^31,
        // so with the scale 2^-32 this one stays below 0.5, while uniformAlt divides by the
        // modulus and covers the unit interval.
        ASSERT_EQ(g.d.ops.uniform(g.state), ref() * 0x1p-32);  // the 32-bit table's scale
    }
    g.d.ops.seed32(g.state, 1);
    EXPECT_EQ(g.Next32(), 397204094u);
}

TEST_F(SmallTest, RanuniSeedsThatAreMultiplesOfTheModulusStayZero) {
    // The second seed is twice the modulus, so both are congruent to 0.
    for (uint32_t seed : {2147483647u, 4294967294u}) {
        Gen g(SetupRanuni);
        g.d.ops.seed32(g.state, seed);
        EXPECT_EQ(g.Next32(), 0u);
        EXPECT_EQ(g.word<uint32_t>(0), 0u);
        EXPECT_EQ(g.Next32(), 0u);
        EXPECT_EQ(g.d.ops.uniformAlt(g.state), 0.0);
        EXPECT_EQ(g.d.ops.uniform(g.state), 0.0);  // kind A gives up after 99 zeros
    }
}

// ---- xorshift family -------------------------------------------------------------------

TEST_F(SmallTest, Xor64SeededWithOne) {
    Gen g(SetupXor64);
    g.d.ops.seed64(g.state, 1);
    EXPECT_EQ(g.Next64(), 5180492295206395165ull);
    // The stored word is 2^25 + 1, the seed xored with itself shifted left by 25. It differs from
    // the value returned, so the final scrambling of the output must not be written back.
    EXPECT_EQ(g.word<uint64_t>(0), 33554433u);
}

TEST_F(SmallTest, Xor128KeepsTheSumAsItsSecondWord) {
    Gen g(SetupXor128);
    g.d.ops.seed64(g.state, 1);
    EXPECT_EQ(g.word<uint64_t>(0), 1u);
    // Word 0 is the seed itself and word 1 is fmix64(seed + 1), which is fmix64(2) for seed 1.
    EXPECT_EQ(g.word<uint64_t>(1), fmix64(2));
    for (int i = 0; i < 1000; ++i) {
        // Read before the step, because the step moves this word down to position 0 and puts the
        // returned value in its place.
        const uint64_t s1 = g.word<uint64_t>(1);
        const uint64_t out = g.Next64();
        ASSERT_EQ(g.word<uint64_t>(0), s1);
        ASSERT_EQ(g.word<uint64_t>(1), out);
    }
}

// The published xorshift1024* and xorshift4096* (global state and position).
template <int Words, int A, int B, int C, uint64_t Mult>
struct PublishedXorshiftStar {
    // Left unset here: the caller fills all the words before the first call to next().
    uint64_t s[Words];
    int p = 0;
    uint64_t next() {
        const uint64_t s0 = s[p];
        // The mask replaces a modulo and works only when Words is a power of two. The position
        // moves on before the write, so the first call combines s[0] and s[1] and stores into
        // s[1].
        uint64_t s1 = s[p = (p + 1) & (Words - 1)];
        s1 ^= s1 << A;
        s[p] = s1 ^ s0 ^ (s1 >> B) ^ (s0 >> C);
        // Only the returned value is multiplied; the array keeps the plain word, which the next
        // step reads as s0.
        return s[p] * Mult;
    }
};

template <class Ref>
void CompareArray(void (*setup)(Descriptor*), uint64_t seed) {
    Gen g(setup);
    g.d.ops.seed64(g.state, seed);
    Ref ref;
    // Repeats the seeding rule of the array methods: word 0 is the seed as given, word j is
    // fmix64(seed + j). Both sides must agree on it, or the outputs would differ from the start.
    ref.s[0] = seed;
    for (size_t j = 1; j < std::size(ref.s); ++j) ref.s[j] = fmix64(seed + j);
    // A failed ASSERT leaves only this helper, so the caller still goes on to the next generator
    // and seed.
    for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next64(), ref.next()) << seed << " output " << i;
}

TEST_F(SmallTest, ArrayXorshiftsMatchThePublishedCode) {
    using Xs1024 = PublishedXorshiftStar<16, 31, 11, 30, 1181783497276652981ull>;
    using Xs4096 = PublishedXorshiftStar<64, 25, 3, 49, 8372773778140471301ull>;
    for (uint64_t seed : {1ull, 0xDEADBEEFCAFEull}) {
        CompareArray<Xs1024>(SetupXor1024, seed);
        CompareArray<Xs4096>(SetupXor4096, seed);
    }
}

// The published xorgens generator for 64-bit words, r = 64, s = 53.
struct PublishedXorgens {
    explicit PublishedXorgens(uint64_t seed) {
        const uint64_t weyl = 0x61c8864680b583ebull;
        uint64_t v = seed, t;
        // Mixes the seed for 64 rounds before any word is taken. The seed must not be 0, since
        // these shifts and xors map 0 to 0.
        for (int k = 64; k > 0; k--) {
            v ^= v << 10; v ^= v >> 15; v ^= v << 4; v ^= v >> 13;
        }
        for (w = v, k_ = 0; k_ < 64; k_++) {
            v ^= v << 10; v ^= v >> 15; v ^= v << 4; v ^= v >> 13;
            // The Weyl value is advanced before it is added, so x[0] already holds v + w + weyl.
            x[k_] = v + (w += weyl);
        }
        // Discards four passes over the array without advancing w. Starting at 63 makes the first
        // step wrap to x[0], and after 256 steps i is 63 again, so next() begins at x[0] too.
        for (i = 63, k_ = 4 * 64; k_ > 0; k_--) {
            t = x[i = (i + 1) & 63];
            t ^= t << 33; t ^= t >> 26;
            // The lag s = 53 appears as 64 - 53 = 11: the word 11 places ahead in the ring was
            // written 53 steps ago.
            v = x[(i + 11) & 63];
            v ^= v << 27; v ^= v >> 29;
            x[i] = t ^ v;
        }
    }
    uint64_t next() {
        // The second initialiser relies on the first: i has already moved on when v is read.
        uint64_t t = x[i = (i + 1) & 63], v = x[(i + 11) & 63];
        t ^= t << 33; t ^= t >> 26;
        v ^= v << 27; v ^= v >> 29;
        x[i] = (v ^= t);
        w += 0x61c8864680b583ebull;
        // The Weyl term goes into the output only; x[i] was stored without it.
        return v + (w ^ (w >> 27));
    }
    uint64_t x[64], w;
    int i, k_;
};

TEST_F(SmallTest, XorgensMatchesThePublishedCode) {
    for (uint64_t seed : {1ull, 12345ull, ~0ull}) {
        Gen g(SetupXorgens);
        g.d.ops.seed64(g.state, seed);
        PublishedXorgens ref(seed);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next64(), ref.next()) << seed << " output " << i;
    }
}

TEST_F(SmallTest, Mh3IteratesTheFinalizer) {
    Gen g(SetupMh3);
    g.d.ops.seed64(g.state, 99);
    uint64_t x = 99;
    // x advances inside the comparison, which evaluates it once. The first output is thus
    // fmix64(99), not 99.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(g.Next64(), x = fmix64(x));
}

// A state of zeros (from zero key bytes) stays zero; uniforms must still
// return, with 0.0.
TEST_F(SmallTest, AllZeroStatesDoNotHang) {
    void (*setups[])(Descriptor*) = {SetupMh3, SetupXor64, SetupXor128, SetupXor1024, SetupXor4096};
    // 512 bytes are 64 words of 64 bits, enough to fill the largest array in the list.
    const std::vector<uint8_t> zeros(512, 0);
    for (auto setup : setups) {
        Gen g(setup);
        SCOPED_TRACE(g.d.name);
        // Gives the state nonzero content first, so the zeros seen below must come from the key
        // bytes and not from the buffer's initial value.
        g.d.ops.seed64(g.state, 5);
        EXPECT_EQ(g.d.ops.seedFromBytes(g.state, zeros.data(), 512, 0), 2);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(g.Next64(), 0u);
        EXPECT_EQ(g.Next32(), 0u);
        EXPECT_EQ(g.d.ops.uniform(g.state), 0.0);
        EXPECT_EQ(g.d.ops.uniform53[kOpenRedraw](g.state), 0.0);
        EXPECT_EQ(g.d.ops.uniformDense(g.state), 0.0);
        EXPECT_EQ(g.d.ops.uniformRaw(g.state), 0.0);
    }
}

// ---- SUBKEY ---------------------------------------------------------------------------

TEST_F(SmallTest, SubkeyWithoutStreamRepeatsItsSeed) {
    Gen g(SetupSubkey32);
    g.d.ops.seed32(g.state, 10);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.Next32(), 10u);
    EXPECT_EQ(g.d.ops.setStream32(g.state, 3), 2);
    // Each step subtracts the key, 3, and returns the result: 10 becomes 7, 4, 1, and then 1 - 3
    // wraps to 2^32 - 2.
    for (uint32_t want : {7u, 4u, 1u, 4294967294u}) EXPECT_EQ(g.Next32(), want);

    Gen h(SetupSubkey64);
    h.d.ops.seed64(h.state, 10);
    EXPECT_EQ(h.d.ops.setStream64(h.state, 3), 2);
    for (uint64_t want : {7ull, 4ull, 1ull, ~0ull - 1}) EXPECT_EQ(h.Next64(), want);
}

// ---- stream slots -------------------------------------------------------------------------

enum Op { kStream32, kStream64, kStreamReal, kSub32, kSub64 };

// Calls the slot that op names. The 32-bit slots receive the low half of arg, and kStreamReal uses
// real and ignores arg.
int32_t Apply(Gen& g, Op op, uint64_t arg, double real) {
    switch (op) {
        case kStream32: return g.d.ops.setStream32(g.state, static_cast<uint32_t>(arg));
        case kStream64: return g.d.ops.setStream64(g.state, arg);
        case kStreamReal: return g.d.ops.setStreamReal(g.state, real);
        case kSub32: return g.d.ops.setSubstream32(g.state, static_cast<uint32_t>(arg));
        default: return g.d.ops.setSubstream64(g.state, arg);
    }
}

// State words of two: (state, increment) for PCG, (x, key) for SUBKEY.
struct StreamCase {
    void (*setup)(Descriptor*);
    Op op;
    uint64_t arg;
    double real;
    // In the cases below, 0 means nothing was applied, 2 that a number of the method's own width
    // was taken, and 1 that one of another type was converted.
    int32_t code;
    uint64_t word0, word1;  // the state after seeding with 100, then the operation
};

TEST_F(SmallTest, StreamCodesOfPcgAndSubkey) {
    const double missing = std::bit_cast<double>(0xFFFFD10000000000ull);
    // The lowest bit a 32-bit method cannot hold: high | 5 acts on PCG32I as 5 does, giving
    // increment 11 and state 111, while PCG64I keeps high whole.
    const uint64_t high = 1ull << 32;
    const StreamCase cases[] = {
        {SetupPcg32i, kStream32, 0, 0, 0, 101, 1},
        {SetupPcg32i, kStream32, 5, 0, 2, 111, 11},
        {SetupPcg32i, kStream64, high, 0, 1, 101, 1},
        {SetupPcg32i, kStream64, high | 5, 0, 1, 111, 11},
        {SetupPcg32i, kStreamReal, 0, missing, 0, 101, 1},
        {SetupPcg32i, kStreamReal, 0, 0x1p32, 1, 101, 1},
        {SetupPcg32i, kStreamReal, 0, 5.5, 1, 111, 11},
        {SetupPcg32i, kSub32, 5, 0, 0, 101, 1},
        {SetupPcg64i, kStream32, 5, 0, 1, 111, 11},
        {SetupPcg64i, kStream64, high, 0, 2, 101 + 2 * high, 2 * high + 1},
        {SetupPcg64i, kStreamReal, 0, 0x1p64, 1, 101, 1},
        {SetupPcg64i, kStreamReal, 0, 0x1p33, 1, 101 + 4 * high, 4 * high + 1},
        {SetupPcg64i, kSub64, 5, 0, 0, 101, 1},
        {SetupSubkey32, kStream32, 0, 0, 0, 100, 0},
        {SetupSubkey32, kStream32, 5, 0, 2, 100, 5},
        {SetupSubkey32, kStream64, high, 0, 1, 100, 0},  // taken although its low half is 0
        {SetupSubkey32, kStream64, high | 5, 0, 1, 100, 5},
        {SetupSubkey32, kStreamReal, 0, 0.0, 0, 100, 0},
        {SetupSubkey32, kStreamReal, 0, 0x1p32 + 5, 1, 100, 5},
        {SetupSubkey32, kSub32, 5, 0, 0, 100, 0},
        {SetupSubkey64, kStream32, 5, 0, 1, 100, 5},
        {SetupSubkey64, kStream64, high, 0, 2, 100, high},
        {SetupSubkey64, kStreamReal, 0, -1.0, 1, 100, ~0ull},
    };
    for (const StreamCase& c : cases) {
        Gen g(c.setup);
        SCOPED_TRACE(::testing::Message() << g.d.name << " op " << c.op << " arg " << c.arg << " real " << c.real);
        g.d.ops.seed32(g.state, 100);  // SUBKEY keys stay 0
        EXPECT_EQ(Apply(g, c.op, c.arg, c.real), c.code);
        // A 32-bit method packs both words into 8 bytes; reading them at the wrong width would
        // merge the two.
        if (g.d.outputBits == 32) {
            EXPECT_EQ(g.word<uint32_t>(0), c.word0);
            EXPECT_EQ(g.word<uint32_t>(1), c.word1);
        } else {
            EXPECT_EQ(g.word<uint64_t>(0), c.word0);
            EXPECT_EQ(g.word<uint64_t>(1), c.word1);
        }
    }
}

// Methods that take no stream: every stream and substream slot does nothing.
TEST_F(SmallTest, MethodsWithoutStreamsIgnoreThem) {
    void (*setups[])(Descriptor*) = {SetupMh3,     SetupXor64,   SetupXor128, SetupXor1024,
                                     SetupXor4096, SetupXorgens, SetupRanuni};
    for (auto setup : setups) {
        Gen g(setup);
        g.d.ops.seed32(g.state, 77);
        // Copies the whole area, not just the words the method uses, so a stray write anywhere in
        // it shows up.
        std::vector<uint8_t> before(g.state, g.state + sizeof g.state);
        for (Op op : {kStream32, kStream64, kStreamReal, kSub32, kSub64})
            EXPECT_EQ(Apply(g, op, 9, 9.0), 0) << g.d.name << " op " << op;
        EXPECT_EQ(std::vector<uint8_t>(g.state, g.state + sizeof g.state), before) << g.d.name;
    }
}

}  // namespace

}  // namespace test_rng_small
