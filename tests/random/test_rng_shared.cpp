// Operations shared by the generator methods: uniform conversions, the dense
// uniform, key loading, state listings, the MurmurHash3 routines, and the
// slot wiring, seed codes and sizes of every method.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_real.h"
#include "random/rng_shared.h"

namespace test_rng_shared {

namespace {

using namespace vak::rng;

// As a signed value modulo 2^64 this is -1, which the wrapping cases below use: kAll - 2 is -3.
// Cut to 32 bits it becomes 0xFFFFFFFF.
constexpr uint64_t kAll = ~0ull;

// ---- scripted draws --------------------------------------------------------

// Hands out the given values in order, then repeats the last; counts draws.
struct Script {
    // Needs at least one value: with an empty list the size() - 1 in ScriptDraw64 would wrap
    // around and index out of bounds.
    std::vector<uint64_t> values;
    size_t draws = 0;
};

// The counter keeps rising after the list is used up while the index stays on the last entry. A
// one-entry script therefore acts as a stuck generator, and draws still tells how often it was
// asked.
uint64_t ScriptDraw64(void* s) {
    auto* script = static_cast<Script*>(s);
    size_t at = script->draws++;
    return script->values[at < script->values.size() ? at : script->values.size() - 1];
}
// Keeps the low half of the scripted value and counts one draw, just like the 64-bit form.
uint32_t ScriptDraw32(void* s) { return static_cast<uint32_t>(ScriptDraw64(s)); }

// One row runs convert on a Script made from draws. The result is compared with ==, not with a
// tolerance, because each expected value is an exactly representable double.
struct ConversionCase {
    const char* name;
    UniformFn convert;
    std::vector<uint64_t> draws;
    double want;
    size_t drawsUsed;
};

TEST(UniformConversions, KindsAtEachWidth) {
    // The steps of the 32-, 53- and 64-bit conversions. 1 - m53 is also the largest double below
    // 1, so it marks the upper end of the open ranges.
    const double m32 = 0x1p-32, m53 = 0x1p-53, m64 = 0x1p-64;
    const uint64_t u32max = 0xFFFFFFFFu;
    const std::vector<uint64_t> zeros99(99, 0);
    // 0x7FF sets just the eleven bits that a 53-bit conversion drops, so the draw is nonzero but v
    // is 0. 0x800 is the smallest draw with v = 1.
    const std::vector<uint64_t> low11Only99(99, 0x7FF);
    // 1000 draws with a zero at 0, 20, ..., 980: 50 zeros, below the limit of 99, and 950 values
    // that round to 1.0. If those 950 counted towards the limit, the 5 at draw 1001 would not be
    // reached.
    std::vector<uint64_t> topsThenFive(1000, kAll);
    for (size_t i = 0; i < topsThenFive.size(); i += 20) topsThenFive[i] = 0;  // 50 zeros among them
    topsThenFive.push_back(5);
    // Doubles just below 2^64 are 2048 apart, so 2^64 - 1024 lies halfway and rounds to even, up
    // to 2^64, which scales to 1.0. One less rounds down to 2^64 - 2048 and gives 1 - 2^-53. That
    // is why the 64-bit rows probe both sides of kTop1024. The expected 0.9990234375 for the
    // largest draw is 1023/1024, 1023 being its distance above kTop1024. In the closed 32-bit rows
    // odd draws go up to the next even number: 1 gives 2 and 3 gives 4, in units of 2^-32.
    const ConversionCase cases[] = {
        {"A32 skips zeros", &Uniform32OpenRedraw<ScriptDraw32>, {0, 0, 5}, 5 * m32, 3},
        {"A32 gives up after 99 zeros", &Uniform32OpenRedraw<ScriptDraw32>, zeros99, 0.0, 99},
        {"B32 of 0", &Uniform32Open<ScriptDraw32>, {0}, 0.5 * m32, 1},
        {"B32 of max", &Uniform32Open<ScriptDraw32>, {u32max}, 1 - 0x1p-33, 1},
        {"C32 of 0", &Uniform32OpenClosed<ScriptDraw32>, {0}, m32, 1},
        {"C32 of max", &Uniform32OpenClosed<ScriptDraw32>, {u32max}, 1.0, 1},
        {"D32 of max", &Uniform32ClosedOpen<ScriptDraw32>, {u32max}, 1 - m32, 1},
        {"E32 of 1", &Uniform32Closed<ScriptDraw32>, {1}, 2 * m32, 1},
        {"E32 of 2", &Uniform32Closed<ScriptDraw32>, {2}, 2 * m32, 1},
        {"E32 of 3", &Uniform32Closed<ScriptDraw32>, {3}, 4 * m32, 1},
        {"E32 of max", &Uniform32Closed<ScriptDraw32>, {u32max}, 1.0, 1},
        {"A53 skips v = 0", &Uniform53OpenRedraw<ScriptDraw64>, {0x7FF, 0x800}, m53, 2},
        {"A53 gives up after 99", &Uniform53OpenRedraw<ScriptDraw64>, low11Only99, 0.0, 99},
        {"B53 of 0", &Uniform53Open<ScriptDraw64>, {0}, m53, 1},
        {"B53 of max", &Uniform53Open<ScriptDraw64>, {kAll}, 1 - m53, 1},
        {"C53 of 0", &Uniform53OpenClosed<ScriptDraw64>, {0}, m53, 1},
        {"C53 of max", &Uniform53OpenClosed<ScriptDraw64>, {kAll}, 1.0, 1},
        {"D53 of max", &Uniform53ClosedOpen<ScriptDraw64>, {kAll}, 1 - m53, 1},
        {"E53 of max", &Uniform53Closed<ScriptDraw64>, {kAll}, 1.0, 1},
        {"E53 rounds on bit 11", &Uniform53Closed<ScriptDraw64>, {0x800}, 0x1p-52, 1},
        {"E53 of 0x7FF", &Uniform53Closed<ScriptDraw64>, {0x7FF}, 0.0, 1},
        {"A64 skips 0 and 1.0", &Uniform64OpenRedraw<ScriptDraw64>, {0, kAll, kTop1024, 5}, 5 * m64, 4},
        {"A64 keeps just below 1", &Uniform64OpenRedraw<ScriptDraw64>, {kTop1024 - 1}, 1 - m53, 1},
        {"A64 gives up after 99 zeros", &Uniform64OpenRedraw<ScriptDraw64>, zeros99, 0.0, 99},
        // Draws that round to 1.0 do not count towards the zero limit.
        {"A64 redraws past many 1.0s", &Uniform64OpenRedraw<ScriptDraw64>, topsThenFive, 5 * m64, 1001},
        {"A64 gives up on a state stuck at the top", &Uniform64OpenRedraw<ScriptDraw64>, {kAll}, 0.0,
         size_t{1} << 20},
        {"B64 of 0", &Uniform64Open<ScriptDraw64>, {0}, m64, 1},
        {"B64 of max", &Uniform64Open<ScriptDraw64>, {kAll}, 1 - 0x1p-10, 1},
        {"B64 below the top", &Uniform64Open<ScriptDraw64>, {kTop1024 - 2}, 1 - m53, 1},
        {"C64 of 0", &Uniform64OpenClosed<ScriptDraw64>, {0}, m64, 1},
        {"C64 of max", &Uniform64OpenClosed<ScriptDraw64>, {kAll}, 1.0, 1},
        {"D64 of max", &Uniform64ClosedOpen<ScriptDraw64>, {kAll}, 0.9990234375, 1},
        {"D64 of 2^64 - 1024", &Uniform64ClosedOpen<ScriptDraw64>, {kTop1024}, 0.0, 1},
        {"D64 below the top", &Uniform64ClosedOpen<ScriptDraw64>, {kTop1024 - 1}, 1 - m53, 1},
        {"E64 of max", &Uniform64Closed<ScriptDraw64>, {kAll}, 1.0, 1},
        {"E64 of 1", &Uniform64Closed<ScriptDraw64>, {1}, m64, 1},
    };
    for (const ConversionCase& c : cases) {
        // A new Script for each row starts the draw count at 0 and leaves the table's own list
        // unchanged.
        Script script{c.draws};
        EXPECT_EQ(c.convert(&script), c.want) << c.name;
        // Read after the conversion, since the conversion is what advances the counter. This check
        // tells a value found at once from the same value found after redraws.
        EXPECT_EQ(script.draws, c.drawsUsed) << c.name;
    }
}

TEST(UniformConversions, DenseCoversTheExponentRange) {
    const uint64_t y = 0x123456789ABCDEF1ull;
    // Fifteen zero words lower the exponent by 15 * 64 = 960. The 1 that follows has 63 leading
    // zeros, so the result lies near 2^-1024, under the smallest normal double 2^-1022, and is
    // expected as 0. The last word is the refill, which makes 17 draws.
    std::vector<uint64_t> fifteenZerosThenOne(15, 0);
    fifteenZerosThenOne.push_back(1);
    fifteenZerosThenOne.push_back(kAll);
    // The same 960 steps down, but then the top bit is set: 0.5 * 2^-960 = 2^-961, still a normal
    // double, and no refill is drawn.
    std::vector<uint64_t> fifteenZerosThenTop(15, 0);
    fifteenZerosThenTop.push_back(1ull << 63);
    // In the refill row the draw 1 is shifted left by 63 and the upper 63 bits of y fill the gap,
    // so the scale is 2^-(64 + 63) = 2^-127. The | 1 sets the lowest bit before rounding; it does
    // not change (1 << 63) | 1, which still rounds to 2^63. The last row repeats its single zero
    // until 16 draws are used.
    const ConversionCase cases[] = {
        {"top bit set: one draw", &UniformDense<ScriptDraw64>, {1ull << 63}, 0.5, 1},
        {"first 1 refills from y", &UniformDense<ScriptDraw64>, {1, y},
         std::ldexp(static_cast<double>(((1ull << 63) + (y >> 1)) | 1), -127), 2},
        {"rounds up to 1.0", &UniformDense<ScriptDraw64>, {kAll}, 1.0, 1},
        {"a zero word lowers by 64", &UniformDense<ScriptDraw64>, {0, 1ull << 63},
         std::ldexp(static_cast<double>((1ull << 63) | 1), -128), 2},
        {"smallest normal exponent kept", &UniformDense<ScriptDraw64>, fifteenZerosThenTop,
         std::ldexp(1.0, -961), 16},
        {"below the normal range is 0", &UniformDense<ScriptDraw64>, fifteenZerosThenOne, 0.0, 17},
        {"all zero gives 0 after 16 draws", &UniformDense<ScriptDraw64>, {0}, 0.0, 16},
    };
    for (const ConversionCase& c : cases) {
        Script script{c.draws};
        EXPECT_EQ(c.convert(&script), c.want) << c.name;
        EXPECT_EQ(script.draws, c.drawsUsed) << c.name;
    }
}

// ---- key material ------------------------------------------------------------

// A key area of S bytes between guard bytes that must never change.
struct GuardedArea {
    static constexpr size_t kGuard = 16;
    // The fill value 0xEE serves twice: in the guards it reveals writes outside the area, and
    // inside the area it shows which bytes a loader left alone.
    explicit GuardedArea(size_t size) : size(size), bytes(size + 2 * kGuard, 0xEE) {}
    uint8_t* area() { return bytes.data() + kGuard; }
    // Copies the bytes out instead of casting the pointer, so the area needs no alignment. The
    // caller must keep 8 * i + 8 within size, or guard bytes are read as key material.
    uint64_t Word(size_t i) {
        uint64_t w;
        std::memcpy(&w, area() + 8 * i, 8);
        return w;
    }
    // Checks both guards in one pass. It notices changes up to 16 bytes before or after the area,
    // provided the byte written differs from 0xEE.
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes[i] != 0xEE || bytes[kGuard + size + i] != 0xEE) return false;
        return true;
    }
    size_t size;
    std::vector<uint8_t> bytes;
};

// Starting at 1 keeps zero out of short keys, so zero fill can be told from given bytes. Values
// wrap modulo 256 in long keys.
std::vector<uint8_t> Counting(size_t n, uint8_t from = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

// The mode decides what happens to the 4 bytes not given: 0 derives them and returns 4, 1 leaves
// them and returns 1, 2 repeats the given bytes from the start and returns 3.
TEST(SeedFromBytes, TwelveBytesIntoSixteenInEachMode) {
    const std::vector<uint8_t> given = Counting(12);
    uint64_t word0;
    std::memcpy(&word0, given.data(), 8);

    GuardedArea derived(16);
    // 12 bytes hold one whole word (12 / 8 = 1), so only that word is kept and the second is
    // computed from it.
    EXPECT_EQ(SeedFromBytes<16>(derived.area(), given.data(), 12, 0), 4);
    EXPECT_EQ(derived.Word(0), word0);
    EXPECT_EQ(derived.Word(1), fmix64(word0));  // the given bytes 8-11 are replaced

    GuardedArea kept(16);
    EXPECT_EQ(SeedFromBytes<16>(kept.area(), given.data(), 12, 1), 1);
    EXPECT_EQ(0, std::memcmp(kept.area(), given.data(), 12));
    // The untouched fill value proves that mode 1 writes nothing past the given length. The
    // caller's earlier bytes stay in the key.
    for (int i = 12; i < 16; ++i) EXPECT_EQ(kept.area()[i], 0xEE) << i;

    GuardedArea repeated(16);
    EXPECT_EQ(SeedFromBytes<16>(repeated.area(), given.data(), 12, 2), 3);
    EXPECT_EQ(0, std::memcmp(repeated.area(), given.data(), 12));
    // Byte 12 starts again at the first given byte, so the key ends in 1, 2, 3, 4.
    EXPECT_EQ(0, std::memcmp(repeated.area() + 12, given.data(), 4));

    for (GuardedArea* a : {&derived, &kept, &repeated}) EXPECT_TRUE(a->GuardsIntact());
}

TEST(SeedFromBytes, DerivedWordsChainFromTheWordsGiven) {
    const std::vector<uint8_t> given = Counting(16);
    GuardedArea a(48);
    // 16 bytes fill words 0 and 1 of six. The rest form two separate chains: word 2 comes from
    // word 0, word 4 from word 2, and words 3 and 5 from word 1 in the same way.
    ASSERT_EQ(SeedFromBytes<48>(a.area(), given.data(), 16, 0), 4);
    // k = 2 whole words given: word j + 2 is fmix64 of word j.
    for (size_t j = 0; j + 2 < 6; ++j) EXPECT_EQ(a.Word(j + 2), fmix64(a.Word(j))) << j;

    GuardedArea short8(32);
    // With fewer than 8 bytes there is no whole word to start from, so the padded word counts as
    // one given word and words 1 to 3 follow in a single chain.
    ASSERT_EQ(SeedFromBytes<32>(short8.area(), given.data(), 3, 0), 4);
    EXPECT_EQ(short8.Word(0), 0x030201u);  // zero-filled to a whole word
    for (size_t j = 0; j + 1 < 4; ++j) EXPECT_EQ(short8.Word(j + 1), fmix64(short8.Word(j))) << j;
    EXPECT_TRUE(a.GuardsIntact() && short8.GuardsIntact());
}

// A 4-byte key is smaller than a derived word, so mode 0 can only zero-fill it. It still returns
// 4, the code for derived keys.
TEST(SeedFromBytes, FourByteKeysAndWholeKeys) {
    const std::vector<uint8_t> given = Counting(40, 0x10);
    GuardedArea four(4);
    EXPECT_EQ(SeedFromBytes<4>(four.area(), given.data(), 1, 0), 4);
    EXPECT_EQ(std::vector<uint8_t>(four.area(), four.area() + 4), (std::vector<uint8_t>{0x10, 0, 0, 0}));
    // A length of 40 is more than the key needs: the first 4 bytes are copied and the code is 2,
    // for a key given in full.
    EXPECT_EQ(SeedFromBytes<4>(four.area(), given.data(), 40, 0), 2);
    EXPECT_EQ(0, std::memcmp(four.area(), given.data(), 4));
    // The area is reused, so the expected fourth byte 0x10 must come from this call: the one
    // before left 0x13 there.
    EXPECT_EQ(SeedFromBytes<4>(four.area(), given.data(), 3, 2), 3);
    EXPECT_EQ(std::vector<uint8_t>(four.area(), four.area() + 4), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x10}));
    EXPECT_TRUE(four.GuardsIntact());

    // A length of 0 or below returns 0 and must leave the area as it was, whatever the mode.
    GuardedArea untouched(16);
    EXPECT_EQ(SeedFromBytes<16>(untouched.area(), given.data(), 0, 0), 0);
    EXPECT_EQ(SeedFromBytes<16>(untouched.area(), given.data(), -5, 2), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(untouched.area()[i], 0xEE);
}

// Every method's loader, every length up to past its key, every mode: the
// bytes outside the method's S-byte area never change.
TEST(SeedFromBytes, EachMethodStaysInsideItsKeyArea) {
    for (int32_t m = 0; m < kMethodCount; ++m) {
        Descriptor d{};
        SetupMethod(static_cast<Method>(m), &d);
        // Methods without a key have S = 0. They still get an 8-byte area, so that a stray write
        // has somewhere to show up.
        const uint64_t S = RowOf(static_cast<Method>(m)).keyBytes;
        const size_t span = S ? S : 8;
        // As long as the largest length tried below, so a loader that reads all the bytes it is
        // told about stays inside the vector.
        const std::vector<uint8_t> given = Counting(span + 9);
        for (int32_t mode = 0; mode < 4; ++mode) {
            for (int32_t length = 0; length <= static_cast<int32_t>(span) + 9; ++length) {
                // A new area for each call ties a damaged guard to one method, length and mode,
                // which the failure message then names.
                GuardedArea a(span);
                int32_t code = d.ops.seedFromBytes(a.area(), given.data(), length, mode);
                ASSERT_TRUE(a.GuardsIntact()) << d.name << " length " << length << " mode " << mode;
                if (S == 0) {
                    // The condition groups as (m == kRdrand || length < 1) ? 0 : -1. A keyless
                    // method refuses real input with -1, while kRdrand accepts it and ignores it
                    // with 0.
                    int32_t refused = m == kRdrand || length < 1 ? 0 : -1;
                    EXPECT_EQ(code, refused) << d.name;
                    for (size_t i = 0; i < span; ++i) ASSERT_EQ(a.area()[i], 0xEE) << d.name;
                } else if (length >= static_cast<int32_t>(S)) {
                    // A full key gives 2 in each of the four modes, since nothing is left over for
                    // the mode to decide.
                    EXPECT_EQ(code, 2) << d.name;
                }
            }
        }
    }
}

// ---- MurmurHash3 -----------------------------------------------------------

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        unsigned byte = 0;
        // The width of 2 stops sscanf from reading on into the digits of the next byte.
        std::sscanf(text + i, "%2x", &byte);
        out.push_back(static_cast<uint8_t>(byte));
    }
    return out;
}

// The lengths cover 0 to 9 bytes, so each tail length of 0 to 3 occurs with and without a block
// before it. Some rows cross-check each other: "00" with seed 0 adds nothing but its length 1, so
// the state before the final mix is 1, the same as for no data with seed 1, and both give
// 0x514e28b7. Seed 0x5082edee cancels the mixed block "21436587", so its answer equals that of
// four zero bytes with seed 0.
TEST(MurmurHash3, X86_32KnownAnswers) {
    struct Case {
        uint32_t seed, want;
        const char* data;
    } cases[] = {
        {0x00000000, 0x00000000, ""},         {0xfba4c795, 0x6a396f08, ""},
        {0xffffffff, 0x81f16f39, ""},         {0x00000000, 0x514e28b7, "00"},
        {0xfba4c795, 0xea3f0b17, "00"},       {0x00000000, 0xfd6cf10d, "ff"},
        {0x00000000, 0x16c6b7ab, "0011"},     {0x00000000, 0x8eb51c3d, "001122"},
        {0x00000000, 0xb4471bf8, "00112233"}, {0x00000000, 0xe2301fa8, "0011223344"},
        {0x00000000, 0xfc2e4a15, "001122334455"}, {0x00000000, 0xb074502c, "00112233445566"},
        {0x00000000, 0x8034d2a0, "0011223344556677"},
        {0x00000000, 0xb4698def, "001122334455667788"},
        {0x00000001, 0x514e28b7, ""},         {0x00000000, 0x76293b50, "ffffffff"},
        {0x00000000, 0xf55b516b, "21436587"}, {0x5082edee, 0x2362f9de, "21436587"},
        {0x00000000, 0x7e4a8634, "214365"},   {0x00000000, 0xa0f7b07a, "2143"},
        {0x00000000, 0x72661cf4, "21"},       {0x00000000, 0x2362f9de, "00000000"},
        {0x00000000, 0x85f0b427, "000000"},   {0x00000000, 0x30f4c306, "0000"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = Hex(c.data);
        // For no data the vector may return a null pointer, so a length of 0 must keep the hash
        // from reading through it.
        EXPECT_EQ(MurmurHash3_x86_32(data.data(), static_cast<int32_t>(data.size()), c.seed), c.want)
            << c.data << " seed " << c.seed;
    }
}

// The whole-function verification code of the hash test suite: hash n bytes
// 0..n-1 with seed 256 - n for n < 256, then hash the 256 results.
TEST(MurmurHash3, X86_32VerificationCode) {
    uint8_t key[256];
    uint8_t results[256 * 4];
    for (int32_t n = 0; n < 256; ++n) {
        // Byte n is stored before the call but lies just past the n bytes hashed, so it first
        // counts in the next round. The first round hashes no bytes with seed 256.
        key[n] = static_cast<uint8_t>(n);
        uint32_t h = MurmurHash3_x86_32(key, n, 256 - n);
        std::memcpy(results + 4 * n, &h, 4);
    }
    // One 32-bit code over all 1024 result bytes: a single wrong hash at any of the 256 lengths
    // would almost surely change it.
    EXPECT_EQ(MurmurHash3_x86_32(results, sizeof results, 0), 0xB0F57EE3u);
}

// The published MurmurHash3_x64_128, seed widened to 64 bits.
void Reference128(const uint8_t* data, size_t len, uint64_t seed, uint64_t out[2]) {
    const uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    // r must stay within 1 to 63, as a shift by 64 is undefined. The calls here use 27, 31 and 33.
    auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    uint64_t h1 = seed, h2 = seed;
    const size_t nblocks = len / 16;
    for (size_t i = 0; i < nblocks; ++i) {
        uint64_t k1, k2;
        std::memcpy(&k1, data + 16 * i, 8);
        std::memcpy(&k2, data + 16 * i + 8, 8);
        k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const uint8_t* tail = data + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    // Enters at the last tail byte and falls through to the first. Lengths of 9 to 15 finish k2 at
    // case 9 and then go on to k1; 1 to 8 touch k1 alone. With no remainder no case matches and
    // neither half is mixed again.
    switch (len & 15) {
        case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
        case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
        case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
        case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
        case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
        case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
        case 9: k2 ^= uint64_t(tail[8]); k2 *= c2; k2 = rotl(k2, 33); k2 *= c1; h2 ^= k2; [[fallthrough]];
        case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
        case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
        case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
        case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
        case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
        case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
        case 1: k1 ^= uint64_t(tail[0]); k1 *= c1; k1 = rotl(k1, 31); k1 *= c2; h1 ^= k1;
    }
    h1 ^= len; h2 ^= len;
    // The order matters: h2 adds the h1 that was just updated, so after this line h2 holds h1 + 2
    // * h2 in terms of the old values.
    h1 += h2; h2 += h1;
    h1 = fmix64(h1); h2 = fmix64(h2);
    h1 += h2; h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

// Checks the yardstick itself first. Without this, agreement in the next test would only show that
// two routines match, not that either follows the standard hash.
TEST(MurmurHash3, ReferenceX64_128PassesItsVerificationCode) {
    uint8_t key[256];
    uint8_t results[256 * 16];
    for (int32_t n = 0; n < 256; ++n) {
        key[n] = static_cast<uint8_t>(n);
        Reference128(key, n, 256 - n, reinterpret_cast<uint64_t*>(results + 16 * n));
    }
    uint64_t h[2];
    Reference128(results, sizeof results, 0, h);
    // The code is 32 bits wide, so only the low half of the first word is compared.
    EXPECT_EQ(static_cast<uint32_t>(h[0]), 0x6384BA69u);
}

// The word hash is the x64_128 block loop: for an even count it equals the
// reference over the words' bytes; an odd count pads with fmix64(seed).
TEST(MurmurHash3, WordHashMatchesX64_128) {
    uint64_t words[9];
    uint64_t seedChain = 0x0123456789ABCDEFull;
    for (int32_t trial = 0; trial < 200; ++trial) {
        // A fixed chain makes each run use the same data. The + 1 matters because fmix64 maps 0 to
        // 0, and a chain that hit zero would stay there.
        for (uint64_t& w : words) w = seedChain = fmix64(seedChain + 1);
        // Each third trial uses a small seed, the trial number itself, starting with 0; the others
        // use seeds spread over all 64 bits.
        const uint64_t seed = trial % 3 == 0 ? trial : seedChain * 0x9E3779B97F4A7C15ull;
        const int32_t count = 1 + trial % 8;
        uint64_t padded[9];
        // The padding goes into a copy, so the function under test gets the original words and
        // must supply the padding word itself.
        std::memcpy(padded, words, sizeof words);
        int32_t whole = count;
        // A count of 3 becomes 4 words, or 32 bytes. The reference thus always gets whole 16-byte
        // blocks, and its tail code plays no part here. The largest odd count is 7, so the array
        // has room.
        if (count & 1) padded[whole++] = fmix64(seed);
        uint64_t h[2];
        Reference128(reinterpret_cast<const uint8_t*>(padded), whole * 8, seed, h);
        // The word hash returns one word, so the two halves of the reference are folded by XOR.
        ASSERT_EQ(MurmurHashWords64(words, count, seed), h[0] ^ h[1]) << "count " << count;
    }
}

// ---- real arguments ----------------------------------------------------------

TEST(RealArguments, WrapModulo64) {
    struct Case {
        double x;
        uint64_t want;
    } cases[] = {
        {3.9, 3},
        {-3.0, kAll - 2},
        {-1.5, kAll},
        {-0x1p63, 1ull << 63},
        {0x1p64, 0},
        {0x1p64 + 4096.0, 4096},
        {1e19, 10000000000000000000ull},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapToUint64(c.x), c.want) << c.x;
    // The 32-bit form wraps at 2^32 in the same way: -1 gives 2^32 - 1, and 2^32 + 7 leaves 7.
    EXPECT_EQ(WrapToUint32(-1.0), 0xFFFFFFFFu);
    EXPECT_EQ(WrapToUint32(0x1p32 + 7.0), 7u);
}

// ---- every method --------------------------------------------------------------

class MethodsTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    // Detaches while the host still exists: the fixture, and the host with it, is destroyed after
    // TearDown, and the attached pointer must not outlive it.
    void TearDown() override { vak::AttachHost(nullptr); }
    vh::Host host;
};

// Expected state sizes, indexed by the Method value, so the order must follow that enum. A list
// that is too short would still compile and fill the rest with 0.
constexpr uint64_t kStateBytes[kMethodCount] = {
    28, 56, 104, 8, 2500, 2500, 2504, 2500, 8, 16, 4, 0, 8, 16, 8, 16, 136, 520, 528,
};

// Slots filled as the method's output and skip flags and its alternative
// uniform say.
TEST_F(MethodsTest, SlotsFollowTheCatalogue) {
    for (int32_t m = 0; m < kMethodCount; ++m) {
        const Method method = static_cast<Method>(m);
        // Starts zeroed, so a slot that SetupMethod does not fill stays null. The null checks
        // below depend on it.
        Descriptor d{};
        SetupMethod(method, &d);
        const Operations& ops = d.ops;
        const bool out32 = d.flags & kFlagOutput32;
        const bool out64 = d.flags & kFlagOutput64;
        const bool alt = method == kMt1998 || method == kMt32 || method == kMtHybrid || method == kRanuni;
        SCOPED_TRACE(d.name);
        EXPECT_EQ(ops.stateSize(), kStateBytes[m]);
        // The slots have different function types; casting them to const void* lets one loop check
        // them all.
        for (const void* slot : {(const void*)ops.printState32, (const void*)ops.printState64,
                                 (const void*)ops.seedFromBytes, (const void*)ops.seed32,
                                 (const void*)ops.seed64, (const void*)ops.seedReal,
                                 (const void*)ops.setStream32, (const void*)ops.setStream64,
                                 (const void*)ops.setStreamReal, (const void*)ops.setSubstream32,
                                 (const void*)ops.setSubstream64, (const void*)ops.next32,
                                 (const void*)ops.next64, (const void*)ops.uniform,
                                 (const void*)ops.uniformRaw})
            EXPECT_NE(slot, nullptr);
        // These three slots must stay empty for each method.
        EXPECT_EQ(ops.slot0, nullptr);
        EXPECT_EQ(ops.slot20, nullptr);
        EXPECT_EQ(ops.slot37, nullptr);
        // Checked in both directions: a flag without its function fails, and so does a function
        // without its flag.
        EXPECT_EQ(ops.skip32 != nullptr, (d.flags & kFlagSkip32) != 0);
        EXPECT_EQ(ops.skip64 != nullptr, (d.flags & kFlagSkip64) != 0);
        EXPECT_EQ(ops.uniformAlt != nullptr, alt);
        for (int32_t k = 0; k < 5; ++k) {
            EXPECT_EQ(ops.uniform32[k] != nullptr, out32) << k;
            EXPECT_EQ(ops.uniform53[k] != nullptr, out64) << k;
            EXPECT_EQ(ops.uniform64[k] != nullptr, out64) << k;
        }
        EXPECT_EQ(ops.uniformDense != nullptr, out64);
        // RDRAND has both output flags and converts 64-bit draws by default.
        if (out64) {
            // The two defaults must be the same functions as entries of the tables, not just
            // equivalent ones. The raw default differs by width: closed at both ends for 64-bit
            // methods, closed below and open above for 32-bit ones.
            EXPECT_EQ(ops.uniform, ops.uniform64[kOpenRedraw]);
            EXPECT_EQ(ops.uniformRaw, ops.uniform64[kClosed]);
        } else {
            EXPECT_EQ(ops.uniform, ops.uniform32[kOpenRedraw]);
            EXPECT_EQ(ops.uniformRaw, ops.uniform32[kClosedOpen]);
        }
    }
}

// Seed codes: 2 for the native width, 1 otherwise and for reals; a zero or
// missing seed takes the automatic seed, here fixed through kwbug.RNGSEED.
TEST_F(MethodsTest, SeedCodesAndAutomaticSeeds) {
    // With the automatic seed fixed at 77, each seed that falls back to it must give the same
    // state as an explicit 77.
    host.store().SetReal(u"kwbug.RNGSEED", 77);
    // The exponent bits are all set and the fraction is not zero, so this is a NaN. bit_cast keeps
    // its exact bit pattern, which a computed NaN would not promise.
    const double missing = std::bit_cast<double>(0xFFFFD10000000000ull);
    for (int32_t m = 0; m < kMethodCount; ++m) {
        const Method method = static_cast<Method>(m);
        // Its state has 0 bytes, so the memory comparisons below would hold whatever the seeding
        // did.
        if (method == kRdrand) continue;
        Descriptor d{};
        SetupMethod(method, &d);
        SCOPED_TRACE(d.name);
        const bool native32 = d.outputBits <= 32;
        const size_t n = kStateBytes[m];
        // Both areas start zeroed, so bytes that seeding does not write compare equal.
        alignas(16) uint8_t want[kStateAreaSize] = {}, got[kStateAreaSize] = {};
        EXPECT_EQ(d.ops.seed32(want, 77), native32 ? 2 : 1);
        for (int32_t variant = 0; variant < 5; ++variant) {
            // Clears the state left by the previous variant; otherwise a seed function that wrote
            // nothing would still match.
            std::memset(got, 0, sizeof got);
            int32_t code = 0, wantCode = 1;
            // Variants 0 to 3 pass a seed of zero, missing or negative and must fall back to the
            // automatic one; variant 4 passes 77 directly. The real forms keep the preset code 1,
            // as a real is not the native seed type of either width.
            switch (variant) {
                case 0: code = d.ops.seed32(got, 0), wantCode = native32 ? 2 : 1; break;
                case 1: code = d.ops.seed64(got, 0), wantCode = native32 ? 1 : 2; break;
                case 2: code = d.ops.seedReal(got, missing); break;
                case 3: code = d.ops.seedReal(got, -4.0); break;
                case 4: code = d.ops.seedReal(got, 77.0); break;
            }
            EXPECT_EQ(code, wantCode) << variant;
            EXPECT_EQ(0, std::memcmp(want, got, n)) << variant;
        }
        // A 32-bit method folds a 64-bit seed: the high half XOR the low half.
        std::memset(got, 0, sizeof got);
        // 5 XOR 72 is 77 (0000101 ^ 1001000 = 1001101), so a 32-bit method must reach the state of
        // seed 77. A 64-bit method uses the seed whole and must end up elsewhere.
        d.ops.seed64(got, (5ull << 32) | 72);
        EXPECT_EQ(std::memcmp(want, got, n) == 0, native32);
    }
}

// A real seed goes through NormalizeSeed: 3.75 becomes 3758096382 for a
// 32-bit method (seen in PCG32I's state, seed + 1).
TEST_F(MethodsTest, RealSeedIsNormalized) {
    Descriptor d{};
    SetupPcg32i(&d);
    alignas(8) uint32_t state[2] = {};
    EXPECT_EQ(d.ops.seedReal(state, 3.75), 1);
    EXPECT_EQ(state[0], 3758096383u);
    // A whole number in range passes unchanged: 12345 gives a state of 12346.
    EXPECT_EQ(d.ops.seedReal(state, 12345.0), 1);
    EXPECT_EQ(state[0], 12346u);
}

// ---- listings --------------------------------------------------------------------

std::string Line(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Collects the print messages in the order they were sent and skips other kinds. Each one must
// carry severity 0.
std::vector<std::string> Printed(vh::Host& host) {
    std::vector<std::string> lines;
    for (const vh::ServiceMessage& m : host.messages().messages())
        if (m.kind == vh::ServiceMessage::kPrint) {
            EXPECT_EQ(m.severity, 0);
            lines.push_back(m.Utf8());
        }
    return lines;
}

// 28 bytes are 7 words, of which 5 are asked for. Four go on a line, so the fifth stands alone,
// and the note follows because 2 words are left out.
TEST_F(MethodsTest, ListingOfFiveOfSevenWords) {
    const uint32_t words[7] = {0x11, 0x2222, 0x333333, 0x44444444, 0xABCDEF01, 6, 7};
    PrintState32<28>(const_cast<uint32_t*>(words), 5);
    EXPECT_EQ(Printed(host), (std::vector<std::string>{
                                 Line("   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x", 0, 0x11, 1, 0x2222, 2,
                                      0x333333, 3, 0x44444444),
                                 Line("   %3i: %8x", 4, 0xABCDEF01),
                                 "        Further elements omitted.",
                             }));
}

TEST_F(MethodsTest, ListingOfAllWordsEndsWithoutNote) {
    // Exactly the 24 bytes that 3 words need. The count of 100 must be cut to 3, and the 4 bytes
    // left of the 28 must not be read as a fourth word.
    const uint64_t words[3] = {0x1122334455667788ull, 2, 0xFFFFFFFFFFFFFFFFull};
    PrintState64<28>(const_cast<uint64_t*>(words), 100);  // 28 bytes: 3 whole words
    EXPECT_EQ(Printed(host), (std::vector<std::string>{
                                 Line("   %3i: %16llx  %3i: %16llx  %3i: %16llx", 0,
                                      0x1122334455667788ull, 1, 2ull, 2, 0xFFFFFFFFFFFFFFFFull),
                             }));
}

TEST_F(MethodsTest, ListingsOfEveryMethodCountItsWords) {
    for (int32_t m = 0; m < kMethodCount; ++m) {
        Descriptor d{};
        SetupMethod(static_cast<Method>(m), &d);
        alignas(16) uint8_t state[kStateAreaSize] = {};
        // Messages pile up in the host, so both counts below need an empty log.
        host.messages().Clear();
        // The count is above the word count of each method, so the whole state is listed and no
        // note is added.
        d.ops.printState32(state, 1 << 20);
        const size_t words32 = kStateBytes[m] / 4;
        // Four words to a line, rounded up: 28 bytes are 7 words on 2 lines, 2500 bytes are 625
        // words on 157 lines, and an empty state prints nothing.
        EXPECT_EQ(host.messages().CountPrints(), (words32 + 3) / 4) << d.name;
        host.messages().Clear();
        d.ops.printState64(state, 0);
        // Count 0 below the word count: only the closing note (RANUNI has no
        // whole 64-bit word, RDRAND no state).
        EXPECT_EQ(host.messages().CountPrints(), kStateBytes[m] >= 8 ? 1u : 0u) << d.name;
    }
}

}  // namespace

}  // namespace test_rng_shared
