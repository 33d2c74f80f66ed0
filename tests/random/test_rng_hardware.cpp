// The processor test, the RDRAND draws and the method RDRAND.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cmath>
#include <cstring>
#include <set>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_shared.h"

namespace test_rng_hardware {

namespace {

using namespace vak::rng;

// Checks the hardware draws against a host whose processor record each test can change, with the
// real CPUID answer (leaf 1, ECX bit 30) as the reference. Tests that need genuine random output
// skip themselves or return early when that answer is no. HardwareTest attaches a new host before
// a test and detaches it afterwards, so HardwareAvailable sees the record the test has just set.
// The method itself is reached through the Descriptor that SetupRdrand fills, and its system
// queries are counted from the host's trace.
bool ProcessorHasRdrand() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30));
}

class HardwareTest : public ::testing::Test {
protected:
    void SetUp() override { vak::AttachHost(host.anchor()); }
    void TearDown() override { vak::AttachHost(nullptr); }
    // The count runs on for the life of the host, so a test compares two readings instead of
    // expecting an absolute number.
    size_t Queries() const { return const_cast<vh::Host&>(host).trace().Count(vh::kTracePlatform, 33); }
    vh::Host host;
};

TEST(HardwareAvailable, NoHostNoHardware) {
    vak::AttachHost(nullptr);
    EXPECT_EQ(HardwareAvailable(), 0);
}

TEST_F(HardwareTest, TheHostsProcessorRecordDecides) {
    using Mode = vh::Host::ProcessorMode;
    host.SetProcessorMode(Mode::kNull);
    EXPECT_EQ(HardwareAvailable(), 0);
    host.SetProcessorMode(Mode::kInvalid);
    EXPECT_EQ(HardwareAvailable(), 0);
    host.SetProcessorMode(Mode::kReal);
    host.SetRdrand(false);
    EXPECT_EQ(HardwareAvailable(), 0);
    host.SetRdrand(true);
    // A willing record is not enough: with the flag set the answer still follows the real
    // processor.
    EXPECT_EQ(HardwareAvailable(), ProcessorHasRdrand() ? 1 : 0);
    // The RDRAND flag is still set from the step before, so a 0 here comes from the failed query
    // alone.
    host.ForceQueryStatus(static_cast<int32_t>(0x803FC002u));
    EXPECT_EQ(HardwareAvailable(), 0);  // a failed query fills no record
}

TEST_F(HardwareTest, DrawsVary) {
    if (!ProcessorHasRdrand()) GTEST_SKIP() << "no RDRAND on this processor";
    std::set<uint64_t> seen64;
    std::set<uint32_t> seen32;
    for (int i = 0; i < 64; ++i) {
        seen64.insert(HardwareDraw64());
        seen32.insert(HardwareDraw32());
    }
    // Up to three repeats among 64 draws are tolerated; a source stuck on one value would leave a
    // set of size 1.
    EXPECT_GT(seen64.size(), 60u);
    EXPECT_GT(seen32.size(), 60u);
}

struct Rdrand {
    Rdrand() { SetupRdrand(&d); }
    Descriptor d{};
    alignas(16) uint8_t state[64];
};

// Each draw runs the processor test first: one system query per draw.
TEST_F(HardwareTest, EveryDrawAsksTheProcessorTest) {
    if (!ProcessorHasRdrand()) GTEST_SKIP() << "no RDRAND on this processor";
    Rdrand g;
    size_t before = Queries();
    std::set<uint64_t> seen;
    for (int i = 0; i < 16; ++i) seen.insert(g.d.ops.next64(g.state));
    EXPECT_EQ(Queries() - before, 16u);
    EXPECT_GT(seen.size(), 14u);

    before = Queries();
    const double d32 = g.d.ops.uniform32[kClosedOpen](g.state);
    EXPECT_EQ(Queries() - before, 1u);
    EXPECT_EQ(d32 * 0x1p32, std::floor(d32 * 0x1p32));  // one 32-bit draw, scaled
    EXPECT_LT(d32, 1.0);
    const double b32 = g.d.ops.uniform32[kOpen](g.state);
    // The open interval uses (n + 0.5) / 2^32: for n = 3 the scaled value is 3.5, and both sides
    // give 3.
    EXPECT_EQ(b32 * 0x1p32 - 0.5, std::floor(b32 * 0x1p32));
    for (int i = 0; i < 1000; ++i) {
        const double u = g.d.ops.uniform(g.state);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// With the test failing every draw is 0, and no conversion may redraw for ever.
TEST_F(HardwareTest, WithoutTheInstructionEverythingIsZero) {
    host.SetRdrand(false);
    Rdrand g;
    EXPECT_EQ(g.d.ops.next32(g.state), 0u);
    EXPECT_EQ(g.d.ops.next64(g.state), 0u);
    for (int k = 0; k < 5; ++k) {
        // With n = 0, the open form gives (0 + 0.5) / 2^32 and the open-closed form (0 + 1) /
        // 2^32; the other three give 0.
        EXPECT_EQ(g.d.ops.uniform32[k](g.state), k == kOpen ? 0.5 * 0x1p-32 : k == kOpenClosed ? 0x1p-32 : 0.0) << k;
        EXPECT_EQ(g.d.ops.uniform53[k](g.state), k == kOpen || k == kOpenClosed ? 0x1p-53 : 0.0) << k;
        EXPECT_EQ(g.d.ops.uniform64[k](g.state), k == kOpen || k == kOpenClosed ? 0x1p-64 : 0.0) << k;
    }
    EXPECT_EQ(g.d.ops.uniform(g.state), 0.0);
    EXPECT_EQ(g.d.ops.uniformRaw(g.state), 0.0);
    EXPECT_EQ(g.d.ops.uniformDense(g.state), 0.0);
}

// No seed, stream, key or state: those slots return 0 and touch nothing.
TEST_F(HardwareTest, NothingToSeed) {
    Rdrand g;
    // The pattern makes a write by one of the slots below show up in the final loop.
    std::memset(g.state, 0x5A, sizeof g.state);
    const uint8_t bytes[16] = {1, 2, 3};
    EXPECT_EQ(g.d.ops.stateSize(), 0u);
    EXPECT_EQ(g.d.ops.seed32(g.state, 5), 0);
    EXPECT_EQ(g.d.ops.seed64(g.state, 5), 0);
    EXPECT_EQ(g.d.ops.seedReal(g.state, 5.0), 0);
    EXPECT_EQ(g.d.ops.seedFromBytes(g.state, bytes, 16, 0), 0);
    EXPECT_EQ(g.d.ops.setStream32(g.state, 5), 0);
    EXPECT_EQ(g.d.ops.setStream64(g.state, 5), 0);
    EXPECT_EQ(g.d.ops.setStreamReal(g.state, 5.0), 0);
    EXPECT_EQ(g.d.ops.setSubstream32(g.state, 5), 0);
    EXPECT_EQ(g.d.ops.setSubstream64(g.state, 5), 0);
    for (uint8_t b : g.state) ASSERT_EQ(b, 0x5A);

    // This returns instead of skipping, because the checks above hold on every processor and
    // should count as passed.
    if (!ProcessorHasRdrand()) return;
    Rdrand h;
    h.d.ops.seed32(h.state, 5);
    g.d.ops.seed32(g.state, 5);
    EXPECT_NE(g.d.ops.next64(g.state), h.d.ops.next64(h.state));  // same seed, unrelated outputs
}

}  // namespace

}  // namespace test_rng_hardware
