// Automatic seeds and the message gate at their edges: a failed clock
// reading, a clock value that masks to the reserved seed, and errors past
// their limit.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

namespace test_rng_seed_edges {

namespace {

using namespace vak;
using namespace vak::rng;

constexpr int32_t kQueryFailure = static_cast<int32_t>(0x803FC0FFu);

class SeedEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        host.store().UseEnvironment(false);
        host.SetRdrand(false);
    }
    void TearDown() override { AttachHost(nullptr); }
    vh::Host host;
};

// The clock seed is the second reading over the tick between the two; a
// failed reading counts as 0, and values that mask to 0 or 2^31 - 1 become 1.
TEST_F(SeedEdgeTest, ClockSeed32) {
    struct Case {
        double first, second;
        int32_t failures;  // queries that fail first: the processor's, then the clock's
        uint32_t want;
    } cases[] = {
        {3.0, 5.0, 0, 2},                    // 5 * (1 + 2^-50) / 2
        {3.0, 5.0, 2, 1},                    // 3 / (3 - 0)
        {2147483646.0, 2147483647.0, 0, 1},  // 2^31 - 1, reserved
        {2147483647.0, 2147483648.0, 0, 1},  // 2^31 masks to 0
        {2147483645.0, 2147483646.0, 0, 2147483646u},
    };
    for (const Case& c : cases) {
        int reads = 0;
        host.SetClock([&] { return reads++ == 0 ? c.first : c.second; });
        if (c.failures) host.ForceQueryStatus(kQueryFailure, c.failures);
        EXPECT_EQ(AutoSeed32(), c.want) << c.first << " " << c.second << " " << c.failures;
    }
}

// Errors are shown until their countdown passes 0: the limit is the number
// shown, and reaching it is noted once.
TEST_F(SeedEdgeTest, ErrorsStopAtTheirLimit) {
    host.store().SetInt(u"OSENV.VAK_RNG_ERROR_LIMIT", 3);
    int32_t shown = 0;
    for (int i = 0; i < 6; ++i) {
        const size_t before = host.messages().CountCode(kMsgMethod);
        RngMessage(kSeverityError, kMsgMethod, "X");
        shown += static_cast<int32_t>(host.messages().CountCode(kMsgMethod) - before);
    }
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(host.messages().CountCode(0x8C7FE8CAu), 1u);
    EXPECT_EQ(host.store().GetInt(u"OSENV.VAK_RNG_ERROR_LIMIT"), -1);
}

}  // namespace

}  // namespace test_rng_seed_edges
