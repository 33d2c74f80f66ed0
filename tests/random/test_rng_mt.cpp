// MT1998, MT32, MTHYBRID and MT64 against the standard library's engines,
// the published known answers and the re-hashing rule of streams.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_shared.h"

namespace test_rng_mt {

namespace {

using namespace vak::rng;

// Runs the four methods through their Descriptor slots and checks them word for word against
// std::mt19937 and std::mt19937_64, known-answer files and hashes recomputed here. Mt holds the
// state as plain words followed by the index, so a test can seed through a slot and then read or
// alter the words directly. EngineAt copies such a state into a standard engine, and Compare32 and
// Compare64 run the two side by side. The 32-bit methods pass over zero outputs, so their
// reference is drawn through NonZero, while 64-bit outputs are compared as they come.
constexpr int kLong = 1000000;

// A method under test over words of width W: mt[0 .. n-1], then the index.
template <class W, int N>
struct Mt {
    // Only the descriptor is filled here. The state stays all zero until a seed slot is called, so
    // seeding has to come before the first useful draw.
    explicit Mt(void (*setup)(Descriptor*)) { setup(&d); }
    W* mt() { return reinterpret_cast<W*>(state); }
    // The index has the width of a word and sits right behind the last one, at byte 2496 for both
    // layouts (624 * 4 and 312 * 8).
    W& index() { return mt()[N]; }
    W Next() {
        // The slot matching the word width takes one state word per output; next32 on MT64 would
        // return only half of a word.
        if constexpr (sizeof(W) == 4)
            return d.ops.next32(state);
        else
            return d.ops.next64(state);
    }
    // The copy has N + 1 elements, so comparing two of them compares the index too.
    std::vector<W> Words() { return std::vector<W>(mt(), mt() + N + 1); }
    Descriptor d{};
    alignas(16) uint8_t state[kStateAreaSize] = {};
};

using Mt32 = Mt<uint32_t, 624>;
using Mt64 = Mt<uint64_t, 312>;

// A standard engine continuing from the given state words and index.
template <class Engine, class W>
Engine EngineAt(const W* words, int n, uint64_t index) {
    // The standard engines can be restored from text: the state words in decimal, separated by
    // blanks, and here the position as the last number, which is the form libstdc++ reads.
    std::stringstream text;
    for (int i = 0; i < n; ++i) text << words[i] << ' ';
    text << index;
    Engine e;
    text >> e;
    return e;
}

// Mirrors the zero skipping of the 32-bit methods. It would never return for an all-zero engine,
// so the all-zero test does not use it.
uint32_t NonZero(std::mt19937& e) {
    uint32_t y;
    do y = static_cast<uint32_t>(e());
    while (y == 0);
    return y;
}

// kLong outputs against a standard engine started from the method's state.
void Compare32(Mt32& g, int count = kLong) {
    // The state is copied before the first draw, and from then on both sides advance on their own.
    // A million outputs pass through about 1600 blocks of 624, so the regeneration of blocks is
    // covered as well as the output step.
    std::mt19937 e = EngineAt<std::mt19937>(g.mt(), 624, g.index());
    for (int i = 0; i < count; ++i) ASSERT_EQ(g.Next(), NonZero(e)) << "output " << i;
}
void Compare64(Mt64& g, int count = kLong) {
    std::mt19937_64 e = EngineAt<std::mt19937_64>(g.mt(), 312, g.index());
    for (int i = 0; i < count; ++i) ASSERT_EQ(g.Next(), e()) << "output " << i;
}

// Values of one "# SECTION name" block of a known-answer file; empty when
// the file cannot be read.
std::vector<uint64_t> KatSection(const std::string& file, const std::string& section) {
    std::ifstream in(std::string(VAK_KAT_DIR) + "/" + file);
    std::vector<uint64_t> values;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("# SECTION ", 0) == 0) {
            // The name starts after the 10 characters of "# SECTION ". Comparing the colon as well
            // keeps "init_by_array" from matching the heading "init_by_array64:".
            inside = line.compare(10, section.size() + 1, section + ":") == 0;
            continue;
        }
        if (!inside || line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        uint64_t v;
        while (words >> v) values.push_back(v);
    }
    return values;
}

class MtTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    void TearDown() override { vak::AttachHost(nullptr); }
    vh::Host host;
};

// ---- generation and seeding ----------------------------------------------------

TEST_F(MtTest, Mt32FollowsTheStandardEngine) {
    for (uint32_t seed : {5489u, 1u, 12345u, 0xFFFFFFFFu, 8192u * 3}) {
        Mt32 g(SetupMt32);
        EXPECT_EQ(g.d.ops.seed32(g.state, seed), 2);
        std::mt19937 e(seed);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next(), NonZero(e)) << seed << " output " << i;
    }
    Mt32 g(SetupMt32);
    g.d.ops.seed32(g.state, 5489);
    // The known first output for seed 5489 is a fixed check that does not rest on the standard
    // library.
    EXPECT_EQ(g.Next(), 3499211612u);
}

TEST_F(MtTest, Mt64FollowsTheStandardEngine) {
    for (uint64_t seed : {5489ull, 1ull, 0xFEDCBA9876543210ull}) {
        Mt64 g(SetupMt64);
        EXPECT_EQ(g.d.ops.seed64(g.state, seed), 2);
        std::mt19937_64 e(seed);
        for (int i = 0; i < kLong; ++i) ASSERT_EQ(g.Next(), e()) << seed << " output " << i;
    }
    Mt64 g(SetupMt64);
    g.d.ops.seed64(g.state, 5489);
    EXPECT_EQ(g.Next(), 14514284786278117030ull);
}

TEST_F(MtTest, Seeding1998) {
    Mt32 g(SetupMt1998);
    EXPECT_EQ(g.d.ops.seed32(g.state, 4357), 2);
    uint32_t x = 4357;
    // Each word is the previous one times 69069, modulo 2^32: word 0 is 4357 and word 1 is
    // 300933633.
    for (int i = 0; i < 624; ++i, x *= 69069u) ASSERT_EQ(g.mt()[i], x) << i;
    // An index of 624 marks the block as used up, so the first draw generates a new one from the
    // seeded words.
    EXPECT_EQ(g.index(), 624u);
    Compare32(g);
}

TEST_F(MtTest, Seeding1998KnownAnswers) {
    const std::vector<uint64_t> want = KatSection("mt19937_1998_kat.txt", "sgenrand_4357");
    ASSERT_FALSE(want.empty()) << "known-answer file not found in " VAK_KAT_DIR;
    ASSERT_EQ(want.size(), 1000u);
    Mt32 g(SetupMt1998);
    g.d.ops.seed32(g.state, 4357);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(g.Next(), want[i]) << i;
}

TEST_F(MtTest, HybridChoosesTheSeedingByTheLow13Bits) {
    for (uint32_t seed : {8192u, 8193u, 0u + (5u << 13), 0xFFFFE000u, 1u}) {
        // Seeds whose low 13 bits are all zero, such as 8192 and 5 * 8192, use MT32's seeding;
        // 8193 and 1 use that of MT1998.
        Mt32 hybrid(SetupMtHybrid), other(seed & 0x1FFF ? SetupMt1998 : SetupMt32);
        hybrid.d.ops.seed32(hybrid.state, seed);
        other.d.ops.seed32(other.state, seed);
        EXPECT_EQ(hybrid.Words(), other.Words()) << seed;
    }
    // A real seed decides by the integer it normalises to.
    Mt32 hybrid(SetupMtHybrid), mt32(SetupMt32);
    // 16384 is 2 * 8192, so its low 13 bits are zero and MT32's seeding is expected.
    EXPECT_EQ(hybrid.d.ops.seedReal(hybrid.state, 16384.0), 1);
    mt32.d.ops.seed32(mt32.state, 16384);
    EXPECT_EQ(hybrid.Words(), mt32.Words());
}

// The published init_by_array, over the method's own state words.
void InitByArray(Mt32& g, const std::vector<uint32_t>& key) {
    g.d.ops.seed32(g.state, 19650218u);  // the 2002 seeding
    uint32_t* mt = g.mt();
    const int n = 624, len = static_cast<int>(key.size());
    int i = 1, j = 0;
    // The pass makes as many steps as the longer of state and key, so every word is changed and
    // every key element used. With a key of 4 elements it makes 624 steps and goes round the key
    // 156 times.
    for (int k = n > len ? n : len; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + j;
        // Updating word 1 reads word 0, so the last word is copied there before the index returns
        // to 1.
        if (++i >= n) mt[0] = mt[n - 1], i = 1;
        if (++j >= len) j = 0;
    }
    // This pass goes on from where the first one stopped. After 624 steps over words 1 to 623 that
    // is word 2, so i must not be reset.
    for (int k = n - 1; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - i;
        if (++i >= n) mt[0] = mt[n - 1], i = 1;
    }
    // The top bit of word 0 keeps the state from being all zero, whatever the key was.
    mt[0] = 0x80000000u;
}

// Takes the same steps as InitByArray over 312 words, with a shift of 62 instead of 30 and 64-bit
// multipliers. The words are rewritten after seeding and before the first draw, so the first block
// is generated from them.
void InitByArray64(Mt64& g, const std::vector<uint64_t>& key) {
    g.d.ops.seed64(g.state, 19650218u);
    uint64_t* mt = g.mt();
    const int n = 312, len = static_cast<int>(key.size());
    int i = 1, j = 0;
    for (int k = n > len ? n : len; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 3935559000370003845ull)) + key[j] + j;
        if (++i >= n) mt[0] = mt[n - 1], i = 1;
        if (++j >= len) j = 0;
    }
    for (int k = n - 1; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 62)) * 2862933555777941757ull)) - i;
        if (++i >= n) mt[0] = mt[n - 1], i = 1;
    }
    mt[0] = 1ull << 63;
}

TEST_F(MtTest, PublishedKnownAnswers) {
    const std::vector<uint64_t> byArray = KatSection("mt19937_kat.txt", "init_by_array");
    const std::vector<uint64_t> byArray64 = KatSection("mt19937_64_kat.txt", "init_by_array64");
    const std::vector<uint64_t> first10 = KatSection("mt19937_64_kat.txt", "init_genrand64_5489");
    ASSERT_FALSE(byArray.empty() || byArray64.empty() || first10.empty())
        << "known-answer files not found in " VAK_KAT_DIR;

    Mt32 g(SetupMt32);
    InitByArray(g, {0x123, 0x234, 0x345, 0x456});
    for (size_t i = 0; i < byArray.size(); ++i) ASSERT_EQ(g.Next(), byArray[i]) << i;

    Mt64 h(SetupMt64);
    InitByArray64(h, {0x12345, 0x23456, 0x34567, 0x45678});
    for (size_t i = 0; i < byArray64.size(); ++i) ASSERT_EQ(h.Next(), byArray64[i]) << i;

    h.d.ops.seed64(h.state, 5489);
    for (size_t i = 0; i < first10.size(); ++i) ASSERT_EQ(h.Next(), first10[i]) << i;
}

// ---- zero words ------------------------------------------------------------------

TEST_F(MtTest, ZeroWordsAreSkipped) {
    Mt32 g(SetupMt32);
    g.d.ops.seed32(g.state, 77);
    g.Next();  // the block is generated
    // Tempering consists only of shifts, masks and exclusive-ors, so a zero state word gives a
    // zero output.
    g.mt()[5] = 0;
    g.index() = 5;
    // The reference starts at 6, just past the zero word. Equal outputs show that word 5 was
    // skipped, and the index of 7 shows that words 5 and 6 were both used up.
    std::mt19937 e = EngineAt<std::mt19937>(g.mt(), 624, 6);
    EXPECT_EQ(g.Next(), e());
    EXPECT_EQ(g.index(), 7u);

    // At the end of a block the skip runs into the next one.
    g.mt()[623] = 0;
    g.index() = 623;
    // The reference is rebuilt from the altered words because generating the next block reads word
    // 623 as well.
    e = EngineAt<std::mt19937>(g.mt(), 624, 624);
    EXPECT_EQ(g.Next(), e());
    EXPECT_EQ(g.index(), 1u);
}

// A long run of zero words in a state that is not all zero (only the top
// bit of the used word 0 is set): every non-zero output is still found.
TEST_F(MtTest, LongZeroRunIsNotCutShort) {
    Mt32 g(SetupMt32);
    std::memset(g.mt(), 0, 624 * 4);
    g.mt()[0] = 0x80000000u;
    // Words 1 to 623 are all zero, so the very first draw has to pass 623 zeros and go on into
    // newly generated blocks.
    g.index() = 1;
    Compare32(g, 10000);
}

// An all-zero state (reachable through SeedFromBytes) stays zero: draws and
// uniforms must come back (with 0) instead of redrawing for ever.
TEST_F(MtTest, AllZeroStateDoesNotHang) {
    // 2496 bytes fill either layout completely, so the same buffer serves both methods.
    const std::vector<uint8_t> zeros(2496, 0);
    Mt32 g(SetupMtHybrid);
    g.d.ops.seed32(g.state, 3);
    EXPECT_EQ(g.d.ops.seedFromBytes(g.state, zeros.data(), 2496, 0), 2);
    EXPECT_EQ(g.Next(), 0u);
    EXPECT_EQ(g.d.ops.uniform(g.state), 0.0);
    EXPECT_EQ(g.d.ops.uniformAlt(g.state), 0.0);
    EXPECT_EQ(g.d.ops.next64(g.state), 0u);

    Mt64 h(SetupMt64);
    h.d.ops.seed64(h.state, 3);
    EXPECT_EQ(h.d.ops.seedFromBytes(h.state, zeros.data(), 2496, 0), 2);
    EXPECT_EQ(h.d.ops.uniform(h.state), 0.0);
    // The redrawing conversion is the critical one: it rejects 0 and this source yields nothing
    // else, so its redraws must be bounded.
    EXPECT_EQ(h.d.ops.uniform53[kOpenRedraw](h.state), 0.0);
    EXPECT_EQ(h.d.ops.uniformDense(h.state), 0.0);
}

TEST_F(MtTest, SeedFromBytesKeepsTheIndex) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    Mt32 g(SetupMt1998);
    g.d.ops.seed32(g.state, 3);
    // Seeding leaves the index at 624, so 17 shows that seedFromBytes keeps the position instead
    // of setting its own.
    g.index() = 17;
    EXPECT_EQ(g.d.ops.seedFromBytes(g.state, bytes.data(), 100, 0), 4);
    EXPECT_EQ(g.index(), 17u);
    EXPECT_EQ(0, std::memcmp(g.mt(), bytes.data(), 96));  // 12 whole words, then derived
    // From index 17, words 17 to 623 are read as filled; later outputs need a new block, so both
    // the filled words and the regeneration are compared.
    Compare32(g, 2000);
}

// ---- uniforms ------------------------------------------------------------------------

TEST_F(MtTest, UniformsOf32BitMethodsUseNonZeroDraws) {
    // This is the double just below 2^-32, whose own pattern is 0x3DF0000000000000. Writing the
    // bits avoids any rounding of a literal.
    const double below2m32 = std::bit_cast<double>(0x3DEFFFFFFFFFFFFFull);
    // Both generators get the same seed, and each uniform must use up exactly one reference draw;
    // an extra draw would shift all later comparisons.
    Mt32 g(SetupMt32), ref(SetupMt32);
    g.d.ops.seed32(g.state, 31);
    ref.d.ops.seed32(ref.state, 31);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(g.d.ops.uniformAlt(g.state), ref.Next() * below2m32);
        ASSERT_EQ(g.d.ops.uniform(g.state), ref.Next() * 0x1p-32);
        ASSERT_EQ(g.d.ops.uniformRaw(g.state), ref.Next() * 0x1p-32);
    }
    Mt64 h(SetupMt64), ref64(SetupMt64);
    h.d.ops.seed64(h.state, 31);
    ref64.d.ops.seed64(ref64.state, 31);
    for (int i = 0; i < 10000; ++i) {
        // One 32-bit draw takes a whole 64-bit word and returns its upper half.
        ASSERT_EQ(h.d.ops.next32(h.state), ref64.Next() >> 32);
        ASSERT_EQ(h.d.ops.uniformRaw(h.state), static_cast<double>(ref64.Next()) * 0x1p-64);
    }
}

// ---- streams ----------------------------------------------------------------------------

// Each word re-hashed with MurmurHash3 over (i, tag, w), seeded by the word.
std::vector<uint32_t> Rehashed32(std::vector<uint32_t> words, uint32_t tag, uint32_t w) {
    // The loop stops at 624, so the index, carried as the last element, passes through unchanged.
    for (uint32_t i = 0; i < 624; ++i) {
        const uint32_t key[3] = {i, tag, w};
        words[i] = MurmurHash3_x86_32(key, 12, words[i]);
    }
    return words;
}
std::vector<uint64_t> Rehashed64(std::vector<uint64_t> words, uint64_t tag, uint64_t w) {
    for (uint64_t i = 0; i < 312; ++i) {
        const uint64_t key[3] = {i, tag, w};
        words[i] = MurmurHashWords64(key, 3, words[i]);
    }
    return words;
}

enum Op { kStream32, kStream64, kStreamReal, kSub32, kSub64 };

// One call with its expected result for both word widths. Streams hash with tag 15 and substreams
// with tag 255. A number of 0 leaves the words as they are, even where the code returned is not 0.
struct StreamCase {
    Op op;
    uint64_t arg;
    double real;
    int32_t code32, code64;  // codes of the 32-bit methods and of MT64
    uint64_t tag;            // 0: nothing done
    uint64_t w32, w64;       // the number hashed in by each
};

template <class G>
int32_t Apply(G& g, const StreamCase& c) {
    // The 32-bit slots receive only the low half of arg; the default branch serves kSub64.
    switch (c.op) {
        case kStream32: return g.d.ops.setStream32(g.state, static_cast<uint32_t>(c.arg));
        case kStream64: return g.d.ops.setStream64(g.state, c.arg);
        case kStreamReal: return g.d.ops.setStreamReal(g.state, c.real);
        case kSub32: return g.d.ops.setSubstream32(g.state, static_cast<uint32_t>(c.arg));
        default: return g.d.ops.setSubstream64(g.state, c.arg);
    }
}

TEST_F(MtTest, StreamsRehashEveryWord) {
    // This pattern is a NaN; setStreamReal is expected to answer it as it does 0.0, with code 0
    // and an untouched state.
    const double missing = std::bit_cast<double>(0xFFFFD10000000000ull);
    const uint64_t high = 1ull << 32;
    // The 32-bit methods hash only the low half of a 64-bit number: 2^32 + 3 counts as 3, and 2^32
    // as 0, which changes nothing. The real 2^32 + 3.5 first loses its fraction, then MT64 hashes
    // 2^32 + 3 and the 32-bit methods 3.
    const StreamCase cases[] = {
        {kStream32, 0, 0, 0, 0, 0, 0, 0},
        {kStream32, 3, 0, 2, 1, 15, 3, 3},
        {kStream64, 0, 0, 0, 0, 0, 0, 0},
        {kStream64, high, 0, 1, 2, 15, 0, high},  // nothing for the 32-bit methods
        {kStream64, high | 3, 0, 1, 2, 15, 3, high | 3},
        {kStreamReal, 0, 0.0, 0, 0, 0, 0, 0},
        {kStreamReal, 0, missing, 0, 0, 0, 0, 0},
        {kStreamReal, 0, 0x1p32 + 3.5, 1, 1, 15, 3, high | 3},
        {kSub32, 0, 0, 2, 1, 0, 0, 0},
        {kSub32, 3, 0, 2, 1, 255, 3, 3},
        {kSub64, 0, 0, 1, 2, 0, 0, 0},
        {kSub64, high, 0, 1, 2, 255, 0, high},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << c.op << " arg " << c.arg << " real " << c.real);
        Mt32 g(SetupMt32);
        g.d.ops.seed32(g.state, 11);
        // One draw moves the index to a position that fresh seeding would not leave, so an index
        // reset by the stream call would be noticed.
        g.Next();
        std::vector<uint32_t> want = g.Words();
        if (c.tag && c.w32) want = Rehashed32(want, static_cast<uint32_t>(c.tag), static_cast<uint32_t>(c.w32));
        EXPECT_EQ(Apply(g, c), c.code32);
        EXPECT_EQ(g.Words(), want);  // the index (last word) is kept

        Mt64 h(SetupMt64);
        h.d.ops.seed64(h.state, 11);
        h.Next();
        std::vector<uint64_t> want64 = h.Words();
        if (c.tag && c.w64) want64 = Rehashed64(want64, c.tag, c.w64);
        EXPECT_EQ(Apply(h, c), c.code64);
        EXPECT_EQ(h.Words(), want64);
    }
}

TEST_F(MtTest, StreamTwiceRehashesTwice) {
    Mt32 once(SetupMtHybrid), twice(SetupMtHybrid);
    once.d.ops.seed32(once.state, 5);
    twice.d.ops.seed32(twice.state, 5);
    once.d.ops.setStream32(once.state, 3);
    // Setting a stream hashes the current words, not the original seed. Repeating the same number
    // therefore gives another state, and returning to a given stream requires seeding again first.
    twice.d.ops.setStream32(twice.state, 3);
    twice.d.ops.setStream32(twice.state, 3);
    EXPECT_NE(once.Words(), twice.Words());
    // The re-hashed block is a valid state: the engine continues from it.
    Compare32(twice);

    Mt64 h(SetupMt64);
    h.d.ops.seed64(h.state, 5);
    // Substream and stream calls build on each other in the same way, and the result must still be
    // a state from which the standard engine can continue.
    h.d.ops.setSubstream64(h.state, 1);
    h.d.ops.setStream64(h.state, 2);
    Compare64(h);
}

}  // namespace

}  // namespace test_rng_mt
