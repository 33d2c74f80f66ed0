// Streams at their edges: no task, a stream without its descriptor, a method
// named by its own narrow name, seeds and stream numbers for methods that
// take none, and a converter that misreports what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

namespace test_rng_stream_edges {

namespace {

using namespace vak;
using namespace vak::rng;

constexpr int kPlatformMessages = 26;
constexpr int kPlatformConverter = 35;

class StreamEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        host.store().UseEnvironment(false);
        task = host.NewTask();
    }
    void TearDown() override { AttachHost(nullptr); }
    void Method(const char16_t* name) { host.store().SetText(u"OSENV.VAK_RNG_METHOD", name); }
    const vh::ServiceMessage* Last(uint32_t code) { return host.messages().LastIssued(code); }
    vh::Host host;
    vh::Task* task = nullptr;
};

TEST_F(StreamEdgeTest, NoTaskGivesNoStream) {
    EXPECT_EQ(CreateStream(nullptr, 1, 0), nullptr);
    EXPECT_EQ(task->pool().LiveCount(), 0u);
}

TEST_F(StreamEdgeTest, InitialisingAStreamWithoutDescriptorUsesItsOwn) {
    Method(u"PCG64I");
    Stream* s = CreateStream(task->context(), 7, 0);
    ASSERT_NE(s, nullptr);
    s->descriptor = nullptr;
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_EQ(s->descriptor, &s->embedded);
    EXPECT_STREQ(s->embedded.name, "PCG64I");
    EXPECT_EQ(s->seed, 7u);
}

// A request that is the descriptor's own narrow name is no change of method:
// nothing is selected again or announced.
TEST_F(StreamEdgeTest, OwnNarrowNameKeepsTheMethod) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"NOTE");
    Method(u"PCG64I");
    Stream* s = CreateStream(task->context(), 7, 0);
    ASSERT_NE(s, nullptr);
    Method(u"MT64");  // would be chosen by a new selection
    s->methodRequest = s->embedded.name;
    host.messages().Clear();
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_STREQ(s->embedded.name, "PCG64I");
    EXPECT_EQ(s->methodRequest, static_cast<const void*>(s->embedded.name));
    EXPECT_EQ(s->requestFlags & kRequestChanged, 0u);
    EXPECT_TRUE(host.messages().messages().empty());
}

// A seed or stream number, integer or real, for a method that takes none: the
// status says so and the warning shows the value given.
TEST_F(StreamEdgeTest, ValuesForAMethodThatTakesNone) {
    struct Case {
        const char16_t* method;
        uint64_t seed, stream;
        double seedReal, streamReal;
        int32_t status;
        uint32_t message;
        const char* shown;
    } cases[] = {
        {u"RDRAND", 9, 0, 0, 0, kSeedNotTaken, kMsgSeedIgnored, "9"},
        {u"RDRAND", 0, 0, 2.5, 0, kSeedNotTaken, kMsgSeedIgnored, "2.5"},
        {u"RDRAND", 0, 0, 0, 0, 0, 0, nullptr},
        {u"XOR64", 1, 3, 0, 0, kStreamNotTaken, kMsgStreamIgnored, "3"},
        {u"XOR64", 1, 0, 0, 4, kStreamNotTaken, kMsgStreamIgnored, "4"},
        {u"XOR64", 1, 0, 0, 0, 0, 0, nullptr},
    };
    const bool hardware = HardwareAvailable() != 0;
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"WARN");
    for (const Case& c : cases) {
        if (c.method[0] == u'R' && !hardware) continue;  // RDRAND needs the instruction
        const std::string label(c.shown ? c.shown : "none");
        host.messages().Clear();
        Method(c.method);
        Stream* s = CreateStream(task->context(), 0, 0);
        ASSERT_NE(s, nullptr);
        s->seed = c.seed;
        s->streamNumber = c.stream;
        s->seedReal = c.seedReal;
        s->streamReal = c.streamReal;
        EXPECT_EQ(InitStream(s), c.status) << label;
        if (c.message == 0) {
            EXPECT_EQ(Last(kMsgSeedIgnored), nullptr) << label;
            EXPECT_EQ(Last(kMsgStreamIgnored), nullptr) << label;
            continue;
        }
        const vh::ServiceMessage* m = Last(c.message);
        ASSERT_NE(m, nullptr) << label;
        EXPECT_EQ(m->inserts.at(0), c.shown);
    }
}

// RDRAND has no seed, so a change to it is announced by its description alone.
TEST_F(StreamEdgeTest, ChangeToAMethodWithoutSeedIsAnnouncedWithoutOne) {
    if (!HardwareAvailable()) GTEST_SKIP() << "no hardware generator here";
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"NOTE");
    Stream* s = CreateStream(task->context(), 0, 0);
    ASSERT_NE(s, nullptr);
    s->methodRequest = "RDRAND";
    s->seed = 0;
    host.messages().Clear();
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_EQ(Last(kMsgMethodSeed), nullptr);
    const vh::ServiceMessage* m = Last(kMsgMethod);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->inserts.size(), 1u);
    EXPECT_EQ(m->inserts[0], s->embedded.description);
}

// A converter that writes the name it is given, widened, into the room it is
// offered and reports `g_written` bytes.
int32_t g_written = 0;
int32_t MisreportingConvert(void*, const char* src, int32_t srcLen, char16_t* dst, int32_t capacityBytes,
                            int32_t* written, int32_t) {
    for (int32_t i = 0; i < capacityBytes / 2; ++i)
        dst[i] = i < srcLen ? static_cast<char16_t>(static_cast<unsigned char>(src[i])) : u'X';
    *written = g_written;
    return 0;
}
struct Converter {
    decltype(&MisreportingConvert) convert = &MisreportingConvert;
} g_converter;

// The name's length is what the converter reports, cut to the room: the
// terminator lands inside the name field whatever it says.
TEST_F(StreamEdgeTest, ConverterLengthIsCutToTheRoom) {
    host.platform()[kPlatformConverter] = &g_converter;
    Method(u"MT64");
    struct Case {
        int32_t written;
        const char* method;
        int32_t status;
    } cases[] = {
        {12, "XOR128", 0},                  // as reported
        {8, "MTHYBRID", kBadMethodName},    // "XOR1": the length reported counts
        {-4, "MT64", 0},                    // nothing: the environment's choice
        {4096, "MTHYBRID", kBadMethodName},  // "XOR128XXXXXXXXX"
    };
    for (const Case& c : cases) {
        struct {
            Descriptor d{};
            char16_t after[4096];
        } guarded;
        std::memset(guarded.after, 0x5A, sizeof guarded.after);
        g_written = c.written;
        EXPECT_EQ(SelectMethod("xor128", -1, &guarded.d, 0), c.status) << c.written;
        EXPECT_STREQ(guarded.d.name, c.method) << c.written;
        for (char16_t w : guarded.after) ASSERT_EQ(w, 0x5A5A) << c.written;
    }
}

// A failing conversion with no message service to report it to: the
// environment's choice, and no crash.
TEST_F(StreamEdgeTest, FailingConverterWithoutMessageService) {
    host.platform()[kPlatformMessages] = nullptr;
    host.ForceConverterStatus(static_cast<int32_t>(0x803FC0EEu));
    Method(u"MH3");
    Descriptor d{};
    EXPECT_EQ(SelectMethod("xor128", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "MH3");
}

}  // namespace

}  // namespace test_rng_stream_edges
