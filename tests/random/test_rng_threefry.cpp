// FRY2X32, FRY2X64 and FRY4X64 against the Random123 block functions and a
// reference counter/buffer built on them.
#include <gtest/gtest.h>

#include <Random123/threefry.h>

#include <bit>
#include <cstring>
#include <vector>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_shared.h"

namespace test_rng_threefry {

namespace {

using namespace vak::rng;

// One method under test: its descriptor and state area.  State words of the
// method's width: counter [0, N), key [N, 2N), block [2N, 3N), index 3N.
template <class W, int N>
struct Fry {
    // Setup fills in the descriptor with the method's operations and does not seed. The state
    // starts as zeros, so a test must call a seed operation or write counter and key itself before
    // its outputs mean anything.
    explicit Fry(void (*setup)(Descriptor*)) { setup(&d); }
    // Views the byte area as words of the method's width. The alignment of 16 on the state is what
    // makes this cast valid for 32-bit and 64-bit words alike.
    W* words() { return reinterpret_cast<W*>(state); }
    W& counter(int i) { return words()[i]; }
    W& key(int i) { return words()[N + i]; }
    // Word 6 for the two-word methods, word 12 for the four-word one. An index of 0 means that the
    // block is not computed yet and the next output computes it from counter and key.
    W& index() { return words()[3 * N]; }
    // Draws through the operation of the method's own width, so one call consumes exactly one word
    // of the block. Tests of the other width call the operations directly.
    W Next() {
        if constexpr (sizeof(W) == 4)
            return d.ops.next32(state);
        else
            return d.ops.next64(state);
    }
    Descriptor d{};
    alignas(16) uint8_t state[kStateAreaSize] = {};
};

using Fry2x32 = Fry<uint32_t, 2>;
using Fry2x64 = Fry<uint64_t, 2>;
using Fry4x64 = Fry<uint64_t, 4>;

// Random123's generator with our serving rule: B words per block in order,
// then the counter's incr().
template <class G>
struct Reference {
    using Ctr = typename G::ctr_type;
    using Key = typename G::key_type;
    using Word = typename Ctr::value_type;
    static constexpr int kN = Ctr::static_size;
    // Next computes a block only at index 0, so a start in the middle of a block has to compute it
    // here. Output 5 of a four-word method, for example, is counter 1 with index 1.
    Reference(const Key& k, const Ctr& c, int i = 0) : key(k), ctr(c), index(i) {
        if (index) block = G()(ctr, key);
    }
    Word Next() {
        // The block is computed late, from the counter as it stands, and the counter moves on only
        // after the last word was served. With two words and counter 1, two draws leave counter 2
        // and index 0.
        if (index == 0) block = G()(ctr, key);
        Word w = block[index];
        if (++index == kN) {
            index = 0;
            ctr.incr();
        }
        return w;
    }
    Key key;
    Ctr ctr;
    Ctr block{};
    int index;
};

// Two overloads, so that the templates below can write F for either width; the argument's type
// picks the mixer.
uint32_t F(uint32_t h) { return fmix32(h); }
uint64_t F(uint64_t k) { return fmix64(k); }

// The key a seed s gives: s, then fmix of s + j.
template <class G>
typename G::key_type SeededKey(typename G::key_type::value_type s) {
    typename G::key_type k;
    k[0] = s;
    // The cast does two things: it selects the overload of F and it wraps s + j to the word's
    // width. The 32-bit seed 0xFFFFFFFF gives key words 0xFFFFFFFF and F(0), not F(2^32).
    for (size_t j = 1; j < k.size(); ++j) k[j] = F(static_cast<typename G::key_type::value_type>(s + j));
    return k;
}

template <class G>
typename G::ctr_type CounterOne() {
    // Seeding starts at counter 1, not 0. Block 0 is reached by skipping to one of the first N
    // positions.
    typename G::ctr_type c{};
    c[0] = 1;
    return c;
}

class FryTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    // Detaches before the fixture's host member is destroyed, so the library is not left attached
    // to a host that is gone.
    void TearDown() override { vak::AttachHost(nullptr); }
    vh::Host host;
};

// ---- block functions ---------------------------------------------------------

// Random123's known-answer vectors, put through the methods by writing
// counter and key into the state with the index at 0.
TEST_F(FryTest, KnownAnswers) {
    struct Case32 {
        uint32_t ctr[2], key[2], want[2];
    } cases32[] = {
        {{0, 0}, {0, 0}, {0x6b200159, 0x99ba4efe}},
        {{0xffffffff, 0xffffffff}, {0xffffffff, 0xffffffff}, {0x1cb996fc, 0xbb002be7}},
        {{0x243f6a88, 0x85a308d3}, {0x13198a2e, 0x03707344}, {0xc4923a9c, 0x483df7a0}},
    };
    for (const Case32& c : cases32) {
        Fry2x32 g(SetupFry2x32);
        // The state is fresh and its index is 0, so the first draw has to compute the block from
        // the words written here.
        for (int i = 0; i < 2; ++i) g.counter(i) = c.ctr[i], g.key(i) = c.key[i];
        EXPECT_EQ(g.Next(), c.want[0]);
        EXPECT_EQ(g.Next(), c.want[1]);
    }
    struct Case2x64 {
        uint64_t ctr[2], key[2], want[2];
    } cases2x64[] = {
        {{0, 0}, {0, 0}, {0xc2b6e3a8c2c69865, 0x6f81ed42f350084d}},
        {{~0ull, ~0ull}, {~0ull, ~0ull}, {0xe02cb7c4d95d277a, 0xd06633d0893b8b68}},
        {{0x243f6a8885a308d3, 0x13198a2e03707344},
         {0xa4093822299f31d0, 0x082efa98ec4e6c89},
         {0x263c7d30bb0f0af1, 0x56be8361d3311526}},
    };
    for (const Case2x64& c : cases2x64) {
        Fry2x64 g(SetupFry2x64);
        for (int i = 0; i < 2; ++i) g.counter(i) = c.ctr[i], g.key(i) = c.key[i];
        EXPECT_EQ(g.Next(), c.want[0]);
        EXPECT_EQ(g.Next(), c.want[1]);
    }
    struct Case4x64 {
        uint64_t ctr[4], key[4], want[4];
    } cases4x64[] = {
        {{0, 0, 0, 0},
         {0, 0, 0, 0},
         {0x09218ebde6c85537, 0x55941f5266d86105, 0x4bd25e16282434dc, 0xee29ec846bd2e40b}},
        {{~0ull, ~0ull, ~0ull, ~0ull},
         {~0ull, ~0ull, ~0ull, ~0ull},
         {0x29c24097942bba1b, 0x0371bbfb0f6f4e11, 0x3c231ffa33f83a1c, 0xcd29113fde32d168}},
        {{0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89},
         {0x452821e638d01377, 0xbe5466cf34e90c6c, 0xbe5466cf34e90c6c, 0xc0ac29b7c97c50dd},
         {0xa7e8fde591651bd9, 0xbaafd0c30138319b, 0x84a5c1a729e685b9, 0x901d406ccebc1ba4}},
    };
    for (const Case4x64& c : cases4x64) {
        Fry4x64 g(SetupFry4x64);
        for (int i = 0; i < 4; ++i) g.counter(i) = c.ctr[i], g.key(i) = c.key[i];
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Next(), c.want[i]) << i;
    }
}

// ---- long sequences ----------------------------------------------------------

constexpr int kLong = 1000000;

// Seed, then stream and substream as the framework applies them (substream
// first), against Random123 with the key and counter those imply.
template <class G, class W, int N>
void CompareSeeded(void (*setup)(Descriptor*), W seed, W stream, W substream) {
    Fry<W, N> g(setup);
    // The two setters change different words: the stream goes to key word 1, the substream to
    // counter word 1 or key word 2. RunStreamCase checks each of them alone.
    if constexpr (sizeof(W) == 4) {
        g.d.ops.seed32(g.state, seed);
        g.d.ops.setSubstream32(g.state, substream);
        g.d.ops.setStream32(g.state, stream);
    } else {
        g.d.ops.seed64(g.state, seed);
        g.d.ops.setSubstream64(g.state, substream);
        g.d.ops.setStream64(g.state, stream);
    }
    auto key = SeededKey<G>(seed);
    auto ctr = CounterOne<G>();
    // A stream or substream of zero leaves the state as seeding left it, so the reference is
    // changed for non-zero numbers alone.
    if (stream) key[1] ^= F(stream);
    if (substream) {
        // A two-word key has no third word, so there the substream becomes the counter's high
        // word. It is assigned and not XORed, which makes no difference while that word is still 0
        // after seeding.
        if (N == 2)
            ctr[1] = F(substream);
        else
            key[2] ^= F(substream);
    }
    // A million outputs are 500,000 blocks of two words or 250,000 of four. The assertion leaves
    // this helper at the first difference, but the caller goes on with its other comparisons.
    Reference<G> ref(key, ctr);
    for (int i = 0; i < kLong; ++i)
        ASSERT_EQ(g.Next(), ref.Next()) << "seed " << seed << " stream " << stream << " output " << i;
}

TEST_F(FryTest, LongSequencesMatchRandom123) {
    // The last seed is the largest a 32-bit method can take: its s + 1 wraps to 0 there, while on
    // the 64-bit methods it becomes 2^32.
    const uint64_t seeds[] = {1, 12345, 0xFFFFFFFFull};
    for (uint64_t s : seeds) {
        CompareSeeded<r123::Threefry2x32, uint32_t, 2>(SetupFry2x32, s, 0, 0);
        CompareSeeded<r123::Threefry2x64, uint64_t, 2>(SetupFry2x64, s, 0, 0);
        CompareSeeded<r123::Threefry4x64, uint64_t, 4>(SetupFry4x64, s, 0, 0);
    }
    CompareSeeded<r123::Threefry2x32, uint32_t, 2>(SetupFry2x32, 99, 7, 3);
    CompareSeeded<r123::Threefry2x64, uint64_t, 2>(SetupFry2x64, 0xFEDCBA9876543210ull, 7, 3);
    // Uses a stream of all ones and a substream above 32 bits, so a method that dropped the upper
    // half of either would differ from the reference.
    CompareSeeded<r123::Threefry4x64, uint64_t, 4>(SetupFry4x64, 99, ~0ull, 1ull << 40);
}

// The other width: FRY2X32's Next64 pairs two outputs (first high); the
// 64-bit methods' Next32 is the high half of one output.
TEST_F(FryTest, OtherWidthOutputs) {
    Fry2x32 a(SetupFry2x32);
    a.d.ops.seed32(a.state, 5);
    Reference<r123::Threefry2x32> ra(SeededKey<r123::Threefry2x32>(5), CounterOne<r123::Threefry2x32>());
    // One Next32 first, so that Next64 straddles two blocks.
    EXPECT_EQ(a.d.ops.next32(a.state), ra.Next());
    for (int i = 0; i < 100001; ++i) {
        // Drawn in a statement of its own because C++ does not fix the order in which the operands
        // of | are evaluated; two draws in one expression could swap the halves.
        uint64_t high = ra.Next();
        ASSERT_EQ(a.d.ops.next64(a.state), (high << 32) | ra.Next()) << i;
    }

    Fry4x64 b(SetupFry4x64);
    b.d.ops.seed64(b.state, 5);
    Reference<r123::Threefry4x64> rb(SeededKey<r123::Threefry4x64>(5), CounterOne<r123::Threefry4x64>());
    // Each Next32 uses up a whole 64-bit output and drops its low half, so both sides advance by
    // one output per call.
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(b.d.ops.next32(b.state), rb.Next() >> 32) << i;
}

// ---- positioning ---------------------------------------------------------------

template <class G, class W, int N>
void CompareSkips(void (*setup)(Descriptor*)) {
    Fry<W, N> g(setup);
    // The last two positions are at the top of the word's range. For the largest 64-bit position
    // on four words the block is 2^62 - 1 and the index 3.
    const W positions[] = {0, 1, 2, 3, 4, 5, 12345, static_cast<W>(~W{0} - 2), static_cast<W>(~W{0})};
    for (W highCounter : {W{0}, W{77}}) {
        for (W n : positions) {
            // Seeds again for each position, so that no case depends on where the last one
            // stopped. On the 32-bit method the 64-bit seed is folded, and 42 stays 42 because its
            // high half is 0.
            g.d.ops.seed64(g.state, 42);
            // Gives the high counter word a non-zero value that the skip must keep. On four words
            // the substream would change the key instead, and the reference key below would no
            // longer fit.
            if constexpr (N == 2) g.d.ops.setSubstream64(g.state, highCounter);
            const W c1 = g.counter(1);
            if constexpr (sizeof(W) == 4)
                g.d.ops.skip32(g.state, n);
            else
                g.d.ops.skip64(g.state, n);
            // Positions count from block 0, not from the first output after seeding. Position
            // 12345 is block 6172, word 1 with two words per block, and block 3086, word 1 with
            // four.
            EXPECT_EQ(g.counter(0), n / N);
            EXPECT_EQ(g.counter(1), c1);  // the higher words keep their values
            EXPECT_EQ(g.index(), n % N);
            auto ctr = CounterOne<G>();
            ctr[0] = n / N;
            ctr[1] = c1;
            Reference<G> ref(SeededKey<G>(static_cast<W>(42)), ctr, static_cast<int>(n % N));
            // Three blocks' worth of outputs, so the comparison also crosses block boundaries
            // after the skip.
            for (int i = 0; i < 3 * N; ++i) ASSERT_EQ(g.Next(), ref.Next()) << n << " " << i;
        }
    }
}

TEST_F(FryTest, SkipPositionsAtAnyOutput) {
    CompareSkips<r123::Threefry2x32, uint32_t, 2>(SetupFry2x32);
    CompareSkips<r123::Threefry2x64, uint64_t, 2>(SetupFry2x64);
    CompareSkips<r123::Threefry4x64, uint64_t, 4>(SetupFry4x64);
}

TEST_F(FryTest, SkipFiveOnFourWordsComputesBlockOneAtOnce) {
    Fry4x64 g(SetupFry4x64);
    g.d.ops.seed64(g.state, 9);
    g.d.ops.skip64(g.state, 5);
    EXPECT_EQ(g.counter(0), 1u);
    EXPECT_EQ(g.index(), 1u);
    const auto block = r123::Threefry4x64()(CounterOne<r123::Threefry4x64>(), SeededKey<r123::Threefry4x64>(9));
    // Words 8 to 11 are the block buffer for N = 4. The skip has to fill it, since the index is 1
    // and a draw computes a block at index 0 alone.
    EXPECT_EQ(0, std::memcmp(&g.words()[8], block.data(), 32));  // already in the buffer
    EXPECT_EQ(g.Next(), block[1]);
}

TEST_F(FryTest, SkipZeroRestartsAtBlockZero) {
    Fry2x32 g(SetupFry2x32);
    g.d.ops.seed32(g.state, 9);
    g.Next();
    g.d.ops.skip32(g.state, 0);
    // Seeding left counter 1, so position 0 lies one block before the first output after seeding;
    // a skip to 2 would return to that output.
    EXPECT_EQ(g.counter(0), 0u);
    EXPECT_EQ(g.index(), 0u);
    EXPECT_EQ(g.Next(), r123::Threefry2x32()({{0, 0}}, SeededKey<r123::Threefry2x32>(9))[0]);
}

// ---- seeding ---------------------------------------------------------------------

TEST_F(FryTest, SeedOneOnTwoWords) {
    Fry2x64 g(SetupFry2x64);
    // In these tests a seed operation returns 2 for the method's own integer width and 1 for the
    // other width or a real.
    EXPECT_EQ(g.d.ops.seed64(g.state, 1), 2);
    EXPECT_EQ(g.key(0), 1u);
    EXPECT_EQ(g.key(1), 0x3ABF2A20650683E7ull);
    EXPECT_EQ(g.counter(0), 1u);
    EXPECT_EQ(g.Next(), 0xA6091ABD7B1BB83Full);
    EXPECT_EQ(g.Next(), 0x30171C4DEF4B4450ull);
    // Two words used up the block of counter 1, so the third output is the first word of the block
    // for counter 2.
    EXPECT_EQ(g.Next(), r123::Threefry2x64()({{2, 0}}, {{1, 0x3ABF2A20650683E7ull}})[0]);
}

TEST_F(FryTest, SeedingResetsCounterBufferAndIndex) {
    Fry4x64 g(SetupFry4x64);
    // Garbage in the whole area shows that seeding writes all 13 words itself: four of counter,
    // four of key, four of block and the index.
    std::memset(g.state, 0xAB, sizeof g.state);
    EXPECT_EQ(g.d.ops.seed32(g.state, 3), 1);
    const uint64_t want[13] = {1, 0, 0, 0, 3, fmix64(4), fmix64(5), fmix64(6), 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(g.words(), want, sizeof want));

    Fry2x32 h(SetupFry2x32);
    EXPECT_EQ(h.d.ops.seed64(h.state, (3ull << 32) | 5), 1);  // folded: 5 XOR 3
    EXPECT_EQ(h.key(0), 6u);
    EXPECT_EQ(h.key(1), fmix32(7));
}

// A real seed's automatic seed passes through a real on the 64-bit methods:
// 2^64 - 3 (from a seed override of -3) becomes 2^64, which wraps to 0.
TEST_F(FryTest, AutomaticSeedOfARealSeedPassesThroughAReal) {
    host.store().SetReal(u"kwbug.RNGSEED", -3.0);
    Fry2x64 g(SetupFry2x64);
    EXPECT_EQ(g.d.ops.seed64(g.state, 0), 2);
    EXPECT_EQ(g.key(0), ~0ull - 2);
    // A seed of -1.0 asks for the automatic seed, here the override. Near 2^64 doubles lie 2048
    // apart, so 2^64 - 3 rounds up to 2^64.
    EXPECT_EQ(g.d.ops.seedReal(g.state, -1.0), 1);
    EXPECT_EQ(g.key(0), 0u);
    // A positive real seed is used as given; the override does not replace it.
    EXPECT_EQ(g.d.ops.seedReal(g.state, 12345.0), 1);
    EXPECT_EQ(g.key(0), 12345u);
}

TEST_F(FryTest, CounterWrapsSilently) {
    Fry2x64 g(SetupFry2x64);
    g.d.ops.seed64(g.state, 8);
    // The first draw computes the block for the all-ones counter. The second uses its last word,
    // and the increment then carries through both words to zero.
    g.counter(0) = ~0ull;
    g.counter(1) = ~0ull;
    g.Next();
    g.Next();
    EXPECT_EQ(g.counter(0), 0u);
    EXPECT_EQ(g.counter(1), 0u);
    EXPECT_EQ(g.index(), 0u);
}

// ---- stream and substream codes ---------------------------------------------------

enum Op { kStream32, kStream64, kStreamReal, kSub32, kSub64 };
// Which state word the number reaches. The key words are XORed with its mix, whereas the counter
// word is replaced by it.
enum Effect { kNone, kKey1, kCounter1, kKey2 };

// One call and its expected outcome. Here w is the number after reduction to the method's width
// and before mixing: 2^32 + 9 on the 32-bit method counts as 9, so it is cut, not folded as a seed
// is.
struct StreamCase {
    int method;  // 0: 2x32, 1: 2x64, 2: 4x64
    Op op;
    uint64_t arg;
    double real;
    int32_t code;
    Effect effect;
    uint64_t w;  // the number mixed in
};

template <class W, int N>
void RunStreamCase(void (*setup)(Descriptor*), const StreamCase& c) {
    Fry<W, N> g(setup);
    g.d.ops.seed64(g.state, 1234);
    // Copies all 3N + 1 words, 7 or 13 of them, so that the final comparison also catches a change
    // to a word the case does not name, such as the index or the block.
    std::vector<W> before(g.words(), g.words() + 3 * N + 1);
    int32_t code = 0;
    switch (c.op) {
        case kStream32: code = g.d.ops.setStream32(g.state, static_cast<uint32_t>(c.arg)); break;
        case kStream64: code = g.d.ops.setStream64(g.state, c.arg); break;
        case kStreamReal: code = g.d.ops.setStreamReal(g.state, c.real); break;
        case kSub32: code = g.d.ops.setSubstream32(g.state, static_cast<uint32_t>(c.arg)); break;
        case kSub64: code = g.d.ops.setSubstream64(g.state, c.arg); break;
    }
    EXPECT_EQ(code, c.code);
    std::vector<W> want = before;
    const W f = F(static_cast<W>(c.w));
    switch (c.effect) {
        case kNone: break;
        case kKey1: want[N + 1] ^= f; break;
        case kCounter1: want[1] = f; break;
        case kKey2: want[N + 2] ^= f; break;
    }
    EXPECT_EQ(std::vector<W>(g.words(), g.words() + 3 * N + 1), want);
}

TEST_F(FryTest, StreamAndSubstreamCodes) {
    const double missing = std::bit_cast<double>(0xFFFFD10000000000ull);
    const uint64_t high = 1ull << 32;
    // Reals lose their fraction and then wrap: 2^32 + 9.75 gives 9 on 32 bits, and -1.0 gives
    // 0xFFFFFFFF. A stream of 0 or missing returns 0, but one that only becomes 0 by reduction
    // returns 1. Substreams return 2 for the method's own width and 1 for the other, even when the
    // number is 0.
    const StreamCase cases[] = {
        {0, kStream32, 0, 0, 0, kNone, 0},
        {0, kStream32, 9, 0, 2, kKey1, 9},
        {0, kStream64, 0, 0, 0, kNone, 0},
        {0, kStream64, high, 0, 1, kNone, 0},
        {0, kStream64, high | 9, 0, 1, kKey1, 9},
        {0, kStreamReal, 0, 0.0, 0, kNone, 0},
        {0, kStreamReal, 0, missing, 0, kNone, 0},
        {0, kStreamReal, 0, 0x1p32, 1, kNone, 0},
        {0, kStreamReal, 0, 0x1p32 + 9.75, 1, kKey1, 9},
        {0, kStreamReal, 0, -1.0, 1, kKey1, 0xFFFFFFFF},
        {0, kSub32, 0, 0, 2, kNone, 0},
        {0, kSub32, 9, 0, 2, kCounter1, 9},
        {0, kSub64, high, 0, 1, kNone, 0},
        {0, kSub64, high | 9, 0, 1, kCounter1, 9},
        {1, kStream32, 0, 0, 0, kNone, 0},
        {1, kStream32, 9, 0, 1, kKey1, 9},
        {1, kStream64, high, 0, 2, kKey1, high},
        {1, kStreamReal, 0, 0x1p64, 1, kNone, 0},
        {1, kStreamReal, 0, 0x1p40 + 3.5, 1, kKey1, (1ull << 40) + 3},
        {1, kSub32, 0, 0, 1, kNone, 0},
        {1, kSub32, 9, 0, 1, kCounter1, 9},
        {1, kSub64, 0, 0, 2, kNone, 0},
        {1, kSub64, high, 0, 2, kCounter1, high},
        {2, kStream64, 9, 0, 2, kKey1, 9},
        {2, kStreamReal, 0, 9.0, 1, kKey1, 9},
        {2, kSub32, 0, 0, 1, kNone, 0},
        {2, kSub32, 9, 0, 1, kKey2, 9},
        {2, kSub64, 0, 0, 2, kNone, 0},
        {2, kSub64, high, 0, 2, kKey2, high},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method << " op " << c.op << " arg " << c.arg
                                          << " real " << c.real);
        switch (c.method) {
            case 0: RunStreamCase<uint32_t, 2>(SetupFry2x32, c); break;
            case 1: RunStreamCase<uint64_t, 2>(SetupFry2x64, c); break;
            default: RunStreamCase<uint64_t, 4>(SetupFry4x64, c); break;
        }
    }
}

}  // namespace

}  // namespace test_rng_threefry
