// Streams: method choice, seeds, stream numbers, announcements, automatic
// seeds and the message gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "frame/fn_host.h"
#include "frame/fn_stream.h"
#include "host/core/vh_host.h"
#include "random/rng_methods.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

namespace test_rng_stream {

namespace {

using namespace vak;
using namespace vak::rng;

constexpr double kTwoTo32 = 4294967296.0;

// Builds the value from its bit pattern, a NaN. The copy keeps the bits as they are, where a cast
// from the integer would convert its value.
double Missing() {
    uint64_t bits = 0xFFFFD10000000000ull;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Drops the upper byte of each unit, so it suits ASCII text only. The text must end in a zero unit
// and must not be null.
std::string Narrow(const char16_t* wide) {
    std::string out;
    for (; *wide; ++wide) out += static_cast<char>(*wide);
    return out;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        host.store().UseEnvironment(false);
        task = host.NewTask();
    }
    void TearDown() override { AttachHost(nullptr); }

    // Uses EXPECT because ASSERT needs a void function; a null stream is recorded as a failure but
    // still returned. Settings that influence creation must be stored before this call.
    Stream* Create(uint64_t seed = 12345, uint64_t streamNumber = 0) {
        Stream* s = CreateStream(task->context(), seed, streamNumber);
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Names the method for selections that bring no name of their own. It is looked up at each
    // selection, so a later call affects the streams created after it, not existing ones.
    void Method(const char16_t* name) { host.store().SetText(u"OSENV.VAK_RNG_METHOD", name); }
    void ShowAll() { host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"ALL"); }
    size_t Count(uint32_t code) { return host.messages().CountCode(code); }
    const vh::ServiceMessage* Last(uint32_t code) { return host.messages().LastIssued(code); }

    vh::Host host;
    vh::Task* task = nullptr;
};

TEST_F(StreamTest, DefaultStreamIsMtHybrid) {
    Stream* s = Create(12345);
    EXPECT_EQ(s->status, 0);
    EXPECT_EQ(s->magic, kStreamMagic);
    // The stream points into itself, here and in the state pointers below, so a byte-wise copy
    // would still refer to the original.
    EXPECT_EQ(s->descriptor, &s->embedded);
    for (void* p : s->state) EXPECT_EQ(p, s->stateArea);
    EXPECT_STREQ(s->embedded.name, "MTHYBRID");
    EXPECT_EQ(Narrow(s->methodName), "MTHYBRID");
    // Compares addresses, not text: the request now refers to the stream's own copy of the name.
    EXPECT_EQ(s->methodRequest, s->embedded.wideName);
    EXPECT_EQ(s->messages, host.platform()[26]);
    EXPECT_EQ(s->stateSize, 2500u);
    EXPECT_EQ(s->initialised, 1);
    EXPECT_EQ(s->seed, 12345u);
    EXPECT_EQ(s->seedCopy, 12345u);
    EXPECT_EQ(s->seedHash, fmix32(12345));
    EXPECT_EQ(s->requestFlags, 0u);
    uint64_t bits;
    std::memcpy(&bits, &s->cachedReal[2], 8);
    EXPECT_EQ(bits, kMinusPiBits);
    EXPECT_EQ(s->cachedInt, kCachedIntSentinel);
    EXPECT_EQ(s->defaultUniform, s->embedded.ops.uniformAlt);  // MTHYBRID has one
    EXPECT_EQ(task->pool().Find(s)->flags, 8198);
    EXPECT_EQ(Count(kMsgMethod) + Count(kMsgMethodSeed) + Count(kMsgMethodSeedStream), 0u);
}

TEST_F(StreamTest, OutOfMemoryGivesNoStream) {
    // Makes the next allocation fail. Creation must then return null and leave no block behind in
    // the pool.
    task->pool().FailAt(1);
    EXPECT_EQ(CreateStream(task->context(), 1, 0), nullptr);
    EXPECT_EQ(task->pool().LiveCount(), 0u);
}

TEST_F(StreamTest, NoStreamIsAnError) {
    EXPECT_EQ(InitStream(nullptr), kStatusMissing);
    EXPECT_EQ(ApplySeed(nullptr), kStatusMissing);
    // A missing descriptor, unlike a missing stream, is no error here: the call returns 0.
    EXPECT_EQ(SelectMethod(u"MT64", -1, nullptr, kRequestWide), 0);
}

// The method is the one expected in the end. For a name that is refused this is the default,
// MTHYBRID, and only the status tells the two outcomes apart.
struct NameCase {
    const char16_t* env;
    const char* method;
    int32_t status;
};
// Shown by its method: GoogleTest would otherwise print the raw bytes,
// padding included.
void PrintTo(const NameCase& c, std::ostream* out) { *out << (c.method ? c.method : "(none)") << " " << c.status; }

class EnvironmentNameTest : public StreamTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EnvironmentNameTest, ChoosesTheMethod) {
    Method(GetParam().env);
    Stream* s = Create();
    EXPECT_STREQ(s->embedded.name, GetParam().method);
    // The name check alone would not do: an empty setting and a bad one both end at MTHYBRID, but
    // with status 0 and kBadMethodName.
    EXPECT_EQ(s->status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EnvironmentNameTest,
    ::testing::Values(NameCase{u"threefry", "FRY4X64", 0}, NameCase{u"mt2002", "MT32", 0},
                      NameCase{u"MT", "MT64", 0}, NameCase{u"tf2", "FRY2X64", 0},
                      NameCase{u"PCG", "PCG64I", 0}, NameCase{u"xorgens", "XORGENS", 0},
                      NameCase{u"RaNuNi", "RANUNI", 0}, NameCase{u"subkey32", "SUBKEY32", 0},
                      NameCase{u"  MT64  ", "MTHYBRID", kBadMethodName},  // used as stored
                      NameCase{u"XOR", "MTHYBRID", kBadMethodName},
                      NameCase{u"MT64X", "MTHYBRID", kBadMethodName},
                      NameCase{u"QRNG", "MTHYBRID", kBadMethodName},
                      NameCase{u"", "MTHYBRID", 0}));

TEST_F(StreamTest, EveryAcceptedNameSelectsItsMethod) {
    struct Case {
        const char* name;
        const char* method;
    } cases[] = {
        {"FRY2X32", "FRY2X32"}, {"THREEFRY2X32", "FRY2X32"}, {"FRY2X64", "FRY2X64"},
        {"THREEFRY2X64", "FRY2X64"}, {"TF2", "FRY2X64"}, {"FRY4X64", "FRY4X64"},
        {"THREEFRY4X64", "FRY4X64"}, {"THREEFRY", "FRY4X64"}, {"TF", "FRY4X64"}, {"TF4", "FRY4X64"},
        {"MH3", "MH3"}, {"MT1998", "MT1998"}, {"MT2002", "MT32"}, {"MT32", "MT32"}, {"MT64", "MT64"},
        {"MT", "MT64"}, {"MTHYBRID", "MTHYBRID"}, {"PCG32I", "PCG32I"}, {"PCG64I", "PCG64I"},
        {"PCG", "PCG64I"}, {"RANUNI", "RANUNI"}, {"SUBKEY32", "SUBKEY32"}, {"SUBKEY64", "SUBKEY64"},
        {"XOR64", "XOR64"}, {"XOR128", "XOR128"}, {"XOR1024", "XOR1024"}, {"XOR4096", "XOR4096"},
        {"XORGENS", "XORGENS"},
    };
    for (const Case& c : cases) {
        // A fresh descriptor for each name, so nothing left from the previous selection can
        // satisfy the checks.
        Descriptor d{};
        // A length of -1 means that the text runs to its terminating zero, and flags of 0 that it
        // is narrow; kRequestWide goes with char16_t text.
        EXPECT_EQ(SelectMethod(c.name, -1, &d, 0), 0) << c.name;
        EXPECT_STREQ(d.name, c.method);
        EXPECT_EQ(Narrow(d.wideName), c.method);
        EXPECT_EQ(d.nameCapacity, 16);
        EXPECT_EQ(d.descriptionCapacity, 64);
    }
}

TEST_F(StreamTest, GivenNamesAreTrimmedAndCheckedForLength) {
    Descriptor d{};
    EXPECT_EQ(SelectMethod("  MT64  ", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "MT64");
    // The six units are the two blanks and the four letters, and lower case is accepted.
    EXPECT_EQ(SelectMethod(u"  mt64", 6, &d, kRequestWide), 0);
    EXPECT_STREQ(d.name, "MT64");
    // A refused name still fills the descriptor, with the default method, so the caller can go on
    // after the error.
    EXPECT_EQ(SelectMethod("XXXXXXXXXXXXXXXX", -1, &d, 0), kBadMethodName);
    EXPECT_STREQ(d.name, "MTHYBRID");
    // Only the first three characters count, and XOR by itself is not an accepted name.
    EXPECT_EQ(SelectMethod("XOR64", 3, &d, 0), kBadMethodName);  // length counts
    // Blanks only count as no name: the environment decides.
    Method(u"MH3");
    EXPECT_EQ(SelectMethod("    ", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "MH3");
}

TEST_F(StreamTest, NarrowNamesWithAndWithoutTheConverter) {
    Descriptor d{};
    EXPECT_EQ(SelectMethod("xor128", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "XOR128");
    EXPECT_EQ(host.trace().Count(vh::kTraceConverter, 0), 1u);
    // A failing conversion is reported; what it produced (nothing) is no name.
    host.ForceConverterStatus(static_cast<int32_t>(0x803FC0EEu));
    // A setting that differs from both xor128 and the default, so the result shows that the
    // environment decided.
    Method(u"MH3");
    EXPECT_EQ(SelectMethod("xor128", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "MH3");
    EXPECT_EQ(Count(0x803FC0EEu), 1u);
    // Without a converter the name is taken byte for byte.
    host.platform()[35] = nullptr;
    // A name that was dropped instead of read would end at MH3 with status 0, so the error proves
    // that the bytes are looked at.
    EXPECT_EQ(SelectMethod("bogus", -1, &d, 0), kBadMethodName);
    EXPECT_EQ(SelectMethod("xor128", -1, &d, 0), 0);
    EXPECT_STREQ(d.name, "XOR128");
}

TEST_F(StreamTest, HardwareNamesWithoutTheInstruction) {
    // Turns the instruction off for the test, so the result does not depend on the processor it
    // runs on.
    host.SetRdrand(false);
    for (const char* name : {"RDRAND", "TRNG", "HARD", "hardware"}) {
        Descriptor d{};
        // The names are recognised, so the status is kNoHardware and not kBadMethodName, but the
        // fallback is the same.
        EXPECT_EQ(SelectMethod(name, -1, &d, 0), kNoHardware) << name;
        EXPECT_STREQ(d.name, "MTHYBRID");
    }
}

TEST_F(StreamTest, DescriptorsMatchTheCatalogue) {
    struct Case {
        const char* name;
        uint32_t outputBits;
        uint64_t keyBytes;
        uint64_t maxSeed, maxStream, flags, stateBytes;
        const char* description;
    } cases[] = {
        {"FRY2X32", 32, 8, 0xFFFFFFFFull, 0xFFFFFFFFull, 0xAAF, 28, "32-bit Random123 2x32-bit Threefry"},
        {"FRY4X64", 64, 32, ~0ull, ~0ull, 0x1557, 104, "64-bit Random123 4x64-bit Threefry"},
        {"MT64", 64, 2496, ~0ull, ~0ull, 0x1157, 2504, "64-bit Mersenne Twister"},
        {"PCG32I", 32, 4, 0xFFFFFFFFull, 0x7FFFFFFFull, 0x82F, 8, "32-bit PCG32i"},
        {"RANUNI", 31, 0, 0xFFFFFFFFull, 0, 0x80A, 4, ""},
        {"XORGENS", 64, 0, ~0ull, 0, 0x1013, 528, "64-bit XORGENS*"},
    };
    // The default threshold lets only errors through, which would hide the messages examined
    // below.
    ShowAll();
    for (const Case& c : cases) {
        // Ensures that the messages found below belong to this method and not to the one before.
        host.messages().Clear();
        Descriptor d{};
        ASSERT_EQ(SelectMethod(c.name, -1, &d, 0), 0);
        EXPECT_EQ(d.outputBits, c.outputBits) << c.name;
        EXPECT_EQ(d.keyBytes, c.keyBytes);
        EXPECT_EQ(d.keyBits, c.keyBytes * 8);
        EXPECT_EQ(d.maxSeed, c.maxSeed);
        EXPECT_EQ(d.maxStream, c.maxStream);
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_STREQ(d.description, c.description);
        // The set-up announces itself by description, or by name without one.
        const vh::ServiceMessage* setUp = Last(kMsgMethodSetUp);
        ASSERT_NE(setUp, nullptr);
        EXPECT_EQ(setUp->inserts.at(0), c.description[0] ? c.description : c.name);
        ASSERT_NE(d.ops.stateSize, nullptr);
        // The size has to agree in three places: the table, the returned value and the text of the
        // message.
        EXPECT_EQ(d.ops.stateSize(), c.stateBytes);
        const vh::ServiceMessage* size = Last(kMsgStateSize);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->inserts.at(0), c.name);
        EXPECT_EQ(size->inserts.at(1), std::to_string(c.stateBytes));
    }
}

TEST_F(StreamTest, NormalizeSeed) {
    const uint64_t max32 = 0xFFFFFFFFull;
    EXPECT_EQ(NormalizeSeed(12345.0, max32), 12345.0);
    // 3.75 is 0.9375 * 2^2, and 0.9375 lies 7/8 of the way from 0.5 to 1. The result falls just
    // below 7/8 of 2^32, which is 3758096384.
    EXPECT_EQ(NormalizeSeed(3.75, max32), 3758096382.0);
    // Negative, zero and missing values all give 0, which stands for no seed and lies outside the
    // usable range from 1 up.
    EXPECT_EQ(NormalizeSeed(-2.0, max32), 0.0);
    EXPECT_EQ(NormalizeSeed(0.0, max32), 0.0);
    EXPECT_EQ(NormalizeSeed(Missing(), max32), 0.0);
    EXPECT_EQ(NormalizeSeed(std::nan(""), max32), 0.0);
    EXPECT_EQ(NormalizeSeed(kTwoTo32, max32), 1.0);  // 2^32 = 0.5 * 2^33: the bottom of the range
    // Above 2^53 the range is 1 ... 2^53.
    const double r = NormalizeSeed(1e30, ~0ull);
    EXPECT_GE(r, 1.0);
    EXPECT_LE(r, 9007199254740992.0);
    EXPECT_EQ(r, std::floor(r));
    EXPECT_EQ(Count(kMsgSeedOutOfRange), 0u);
}

TEST_F(StreamTest, NormalizeSeedOutOfRangeIsAnError) {
    const double r = NormalizeSeed(INFINITY, 0xFFFFFFFFull);
    // Written as a negated range check so that a NaN passes too, since its comparisons are false.
    EXPECT_FALSE(r >= 1 && r <= 4294967295.0);
    EXPECT_EQ(Count(kMsgSeedOutOfRange), 1u);
}

TEST_F(StreamTest, RealSeedIsNormalizedAndReported) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"WARN");
    Method(u"MT32");
    Stream* s = CreateStream(task->context(), 0, 0);
    // The real seed is set after creation and takes effect only through InitStream, where it
    // replaces the integer seed of 0.
    s->seedReal = 3.75;
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_EQ(s->seed, 3758096382u);
    const vh::ServiceMessage* m = Last(kMsgSeedChanged);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->severity, 3);
    // Inserts 2 and 3 carry the method's name and the seed that is really used.
    EXPECT_EQ(m->inserts.at(2), "MT32");
    EXPECT_EQ(m->inserts.at(3), "3758096382");
    // A whole real within range is taken silently; a missing one counts as 0.
    host.messages().Clear();
    s->seedReal = 77.0;
    InitStream(s);
    EXPECT_EQ(s->seed, 77u);
    EXPECT_EQ(Count(kMsgSeedChanged), 0u);
    s->seedReal = Missing();
    InitStream(s);
    EXPECT_EQ(s->seedReal, 0.0);
    // With the real seed reset to 0, the integer seed from the previous call stays in force.
    EXPECT_EQ(s->seed, 77u);
}

TEST_F(StreamTest, SeedOverrideAppliesToEveryMethod) {
    // The value is 2^32 + 5, so the 32-bit seed keeps only the low half, 5, while the 64-bit seed
    // keeps it all.
    host.store().SetReal(u"kwbug.RNGSEED", 4294967296.0 + 5);
    EXPECT_EQ(AutoSeed32(), 5u);
    EXPECT_EQ(AutoSeed64(), 4294967301u);
    host.store().SetReal(u"kwbug.RNGSEED", 5);
    for (const char16_t* method : {u"MTHYBRID", u"MT64", u"PCG32I", u"FRY4X64"}) {
        Method(method);
        // A seed of 0 asks for an automatic one, which is where the override comes in.
        EXPECT_EQ(Create(0)->seed, 5u) << Narrow(method);
    }
}

TEST_F(StreamTest, ClockSeeds) {
    host.SetRdrand(false);
    double readings[] = {10.0, 10.0, 10.5};
    int i = 0;
    // The clock returns 10.0 twice and then stays at 10.5. Seeding has to read on until the value
    // changes, which makes the step 0.5; 10.5 / 0.5 is 21, and the tiny factor does not carry it
    // to 22.
    host.SetClock([&] { return readings[i < 2 ? i++ : 2]; });
    // x = 10.5 * 1.0000000000000009 / 0.5
    EXPECT_EQ(AutoSeed32(), 21u);

    // Rewinds the clock so that the second seed sees the same readings as the first.
    i = 0;
    host.SetCounter([] { return uint64_t{1000}; });
    host.SetTaskIdentity(7);
    // The sum takes the clock, 10.5, scaled by 10^9, then the counter, 1000, and twice the task
    // identity plus 1, here 15.
    const uint64_t mixed = fmix64(10500000000ull + 1000 + 2 * 7 + 1);
    // Dropping 11 bits leaves at most 53, which a double holds exactly. Small values are kept as
    // they are, since the shift would turn 1000, for example, into 0.
    EXPECT_EQ(AutoSeed64(), mixed > 2048 ? mixed >> 11 : mixed);
}

TEST_F(StreamTest, ClockSeedOfZeroBecomesOne) {
    host.SetRdrand(false);
    // x = 2^32 * 1.0000000000000009 / 1: its integer part modulo 2^32 is 0.
    double readings[] = {4294967295.0, 4294967296.0};
    int i = 0;
    host.SetClock([&] { return readings[i < 1 ? i++ : 1]; });
    EXPECT_EQ(AutoSeed32(), 1u);
}

TEST_F(StreamTest, StartupSeedMinusFive) {
    // 2^64 - 5 arrives; MTHYBRID applies 2^32 - 5 with the 1998 seeding.
    Stream* s = Create(static_cast<uint64_t>(int64_t{-5}));
    // The field keeps all 64 bits; only the generator's state is cut to the low half.
    EXPECT_EQ(s->seed, 0xFFFFFFFFFFFFFFFBull);
    auto* mt = reinterpret_cast<const uint32_t*>(s->stateArea);
    EXPECT_EQ(mt[0], 0xFFFFFFFBu);
    // In the 1998 seeding each word is the one before times 69069, modulo 2^32 through the
    // unsigned product.
    EXPECT_EQ(mt[1], 0xFFFFFFFBu * 69069u);
}

TEST_F(StreamTest, SeedForAMethodThatTakesNone) {
    // Without the instruction the name would be refused and MTHYBRID chosen, which does take a
    // seed.
    if (!HardwareAvailable()) GTEST_SKIP() << "no hardware generator here";
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"WARN");
    Method(u"RDRAND");
    Stream* s = Create(9);
    EXPECT_EQ(s->status, kSeedNotTaken);
    ASSERT_NE(Last(kMsgSeedIgnored), nullptr);
    EXPECT_EQ(Last(kMsgSeedIgnored)->inserts.at(0), "9");
}

TEST_F(StreamTest, StreamNumberForAMethodThatTakesNone) {
    Method(u"XOR64");
    Stream* s = Create(1, 3);
    // The status reports the unused number, but the stream exists and has its seed.
    EXPECT_EQ(s->status, kStreamNotTaken);
    EXPECT_EQ(Count(kMsgStreamIgnored), 0u);  // a warning: below the default threshold
    uint64_t x;
    std::memcpy(&x, s->stateArea, 8);
    EXPECT_EQ(x, 1u);  // not applied
}

TEST_F(StreamTest, PackedStreamNumberLimit) {
    Method(u"PCG32I");
    // The packed number is shifted left by 21, and PCG32I takes stream numbers of up to 31 bits.
    // That leaves 10 bits, so 1023 is the largest that fits and 1024 the first that does not.
    Stream* s = Create(1, 1024);
    EXPECT_EQ(s->status, kStreamOutOfRange);
    const vh::ServiceMessage* m = Last(kMsgStreamTooLarge);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->severity, 4);
    EXPECT_EQ(m->inserts.at(0), "1024");
    EXPECT_EQ(m->inserts.at(1), "1023");
    EXPECT_EQ(m->inserts.at(2), "PCG32I");
    // (1024 << 21) keeps its low 32 bits: 2^31, so the increment is 2 * 2^31 + 1.
    uint32_t state[2];
    std::memcpy(state, s->stateArea, 8);
    // 2 * 2^31 + 1 wraps to 1 in 32 bits, the same increment as stream 0: the number is reported
    // as an error but still applied.
    EXPECT_EQ(state[1], 1u);

    Stream* t = Create(1, 3);
    EXPECT_EQ(t->status, 0);
    std::memcpy(state, t->stateArea, 8);
    // 3 << 21 is 6291456, so the increment is 12582913 and the state, seed 1 plus the increment,
    // is 12582914.
    EXPECT_EQ(state[1], 2u * (3u << 21) + 1u);
    EXPECT_EQ(state[0], 2u + 2u * (3u << 21));
}

TEST_F(StreamTest, SubkeyWithoutStreamRepeatsItsSeed) {
    Method(u"SUBKEY32");
    // Stream number 0 leaves the subtracted key at 0, so each step returns the seed unchanged.
    Stream* s = Create(10);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->embedded.ops.next32(s->stateArea), 10u);
}

TEST_F(StreamTest, StreamNumberBeyondTheMaximum) {
    Method(u"PCG32I");
    // Created with stream 0 first, so that creation adds no limit messages and the list below
    // holds only those of the InitStream call.
    Stream* s = CreateStream(task->context(), 1, 0);
    // One more than the largest PCG32I stream number, 2^31 - 1.
    s->streamNumber = 0x80000000ull;
    EXPECT_EQ(InitStream(s), kStreamOutOfRange);
    // Once against the method's maximum, once against the packing limit.
    std::vector<std::string> limits;
    for (const vh::ServiceMessage& m : host.messages().messages())
        if (m.code == kMsgStreamTooLarge) limits.push_back(m.inserts.at(1));
    EXPECT_EQ(limits, (std::vector<std::string>{"2147483647", "1023"}));
}

TEST_F(StreamTest, RealStreamNumberChecks) {
    Method(u"MT32");
    Stream* s = CreateStream(task->context(), 1, 0);
    // One value for each way to fail: negative, not whole, and one past the largest 32-bit number.
    for (double t : {-1.0, 2.5, 4294967296.0}) {
        // Each value must cause its own single message, so those of the previous round are
        // removed.
        host.messages().Clear();
        s->streamReal = t;
        EXPECT_EQ(InitStream(s), kStreamOutOfRange) << t;
        EXPECT_EQ(Count(kMsgStreamRealBad), 1u);
    }
    s->streamReal = 3.0;
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_EQ(s->streamNumber, 0u);  // validated, not copied
}

TEST_F(StreamTest, ChangedMethodIsAnnouncedOnce) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"NOTE");
    Stream* s = Create(42);
    s->methodRequest = u"mt64";
    // The request is an untyped pointer, and this flag alone says that it refers to char16_t text.
    // It must be set together with a wide name and left out for a narrow one.
    s->requestFlags |= kRequestWide;
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_STREQ(s->embedded.name, "MT64");
    EXPECT_EQ(Narrow(s->methodName), "MT64");
    // The size has to follow the method: MTHYBRID needed 2500 bytes, MT64 needs 2504.
    EXPECT_EQ(s->stateSize, 2504u);
    EXPECT_EQ(s->requestFlags & (kRequestChanged | kRequestAnnounced), kRequestChanged | kRequestAnnounced);
    const vh::ServiceMessage* m = Last(kMsgMethodSeed);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->severity, 2);
    EXPECT_EQ(m->inserts.at(0), "64-bit Mersenne Twister");
    EXPECT_EQ(m->inserts.at(1), "42");
    // Methods with 64-bit seeds keep the low half of fmix64, where MTHYBRID uses fmix32 of the
    // seed.
    EXPECT_EQ(s->seedHash, static_cast<uint32_t>(fmix64(42)));
    // The default uniform is chosen again with the method: MT64 gets the plain one, while MTHYBRID
    // had uniformAlt. A pointer kept from before would read the new state with the old method's
    // code.
    EXPECT_EQ(s->defaultUniform, s->embedded.ops.uniform);

    host.messages().Clear();
    // The method is unchanged this time, so the stream is set up again without a second
    // announcement.
    EXPECT_EQ(InitStream(s), 0);
    EXPECT_EQ(Count(kMsgMethodSeed) + Count(kMsgMethodSetUp), 0u);
}

TEST_F(StreamTest, AnnouncementForms) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"NOTE");
    // With a stream number: seed and stream number twice each.
    Stream* s = Create(42, 5);
    // A narrow name, so kRequestWide stays unset.
    s->methodRequest = "PCG64I";
    EXPECT_EQ(InitStream(s), 0);
    const vh::ServiceMessage* m = Last(kMsgMethodSeedStream);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"64-bit PCG64i", "42", "42", "5", "5"}));
    // A method without the description flag is announced by name.
    Stream* r = Create(42);
    r->methodRequest = "RANUNI";
    InitStream(r);
    ASSERT_NE(Last(kMsgMethodSeed), nullptr);
    EXPECT_EQ(Last(kMsgMethodSeed)->inserts.at(0), "RANUNI");
    EXPECT_EQ(r->defaultUniform, r->embedded.ops.uniformAlt);
}

TEST_F(StreamTest, ApplySeedReseeds) {
    Stream* s = Create(99);
    UniformFn uniform = s->defaultUniform;
    const double first = uniform(s->stateArea);
    // Moves the state on once more, so only a real reseed can bring the first value back.
    uniform(s->stateArea);
    // Puts a value other than the sentinel in the cache, so that the reset shows. A cached value
    // from before the reseed must not be handed out after it.
    s->cachedInt = 5;
    EXPECT_EQ(ApplySeed(s), 0);
    EXPECT_EQ(uniform(s->stateArea), first);
    EXPECT_EQ(s->cachedInt, kCachedIntSentinel);
}

// ---- message gate ------------------------------------------------------------

TEST_F(StreamTest, DefaultThresholdShowsErrorsOnly) {
    // A suppressed message returns 0 just as a shown one does, so only the log tells them apart.
    for (int32_t severity : {1, 2, 3}) EXPECT_EQ(RngMessage(severity, kMsgMethod, "X"), 0);
    EXPECT_TRUE(host.messages().messages().empty());
    EXPECT_EQ(RngMessage(4, kMsgMethod, "X"), 0);
    ASSERT_EQ(host.messages().messages().size(), 1u);
    EXPECT_EQ(host.messages().messages()[0].severity, 4);
}

TEST_F(StreamTest, InformationShownAsNotesUpToTheLimit) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"all");
    for (int i = 0; i < 150; ++i) RngMessage(1, kMsgMethodSetUp, "X");
    // Of the 150 messages 101 get through and the other 49 are dropped.
    EXPECT_EQ(Count(kMsgMethodSetUp), 101u);
    for (const vh::ServiceMessage& m : host.messages().messages()) {
        if (m.code == kMsgMethodSetUp) {
            // Information is sent with severity 1 but arrives as a note, severity 2.
            EXPECT_EQ(m.severity, 2);
        }
    }
    EXPECT_EQ(Count(0x8C7FE8CAu), 1u);  // the countdown reached 0 once
    // Errors count separately.
    EXPECT_EQ(RngMessage(4, kMsgMethod, "X"), 0);
    EXPECT_EQ(Count(kMsgMethod), 1u);
}

TEST_F(StreamTest, SeverityOverrideRaisesInformation) {
    host.store().SetText(u"OSENV.VAK_RNG_SEVERITY", u"error");
    // With severity 1 this would stay below the default threshold. It is shown because the
    // override is applied before the threshold is checked.
    RngMessage(1, kMsgMethodSetUp, "X");
    ASSERT_EQ(Count(kMsgMethodSetUp), 1u);
    EXPECT_EQ(Last(kMsgMethodSetUp)->severity, 4);
}

TEST_F(StreamTest, NoneSuppressesEverything) {
    host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"NONE");
    // Even an error, which the default threshold lets through, is dropped.
    RngMessage(4, kMsgMethod, "X");
    EXPECT_TRUE(host.messages().messages().empty());
}

TEST_F(StreamTest, FailingMessageServiceIsReported) {
    host.messages().FailNext(static_cast<int32_t>(0x803FC0EEu));
    // The service's failure code is returned to the caller and also logged as a message of its
    // own; the original message does not appear in the log.
    EXPECT_EQ(RngMessage(4, kMsgMethod, "X"), static_cast<int32_t>(0x803FC0EEu));
    ASSERT_EQ(host.messages().messages().size(), 1u);
    EXPECT_EQ(host.messages().messages()[0].code, 0x803FC0EEu);
}

TEST_F(StreamTest, NoMessageService) {
    // Without the service a message is dropped and counts as success, and streams are still
    // created.
    host.platform()[26] = nullptr;
    EXPECT_EQ(RngMessage(4, kMsgMethod, "X"), 0);
    Stream* s = Create(5);
    EXPECT_EQ(s->messages, nullptr);
    EXPECT_STREQ(s->embedded.name, "MTHYBRID");
}

// The frame's entry: the default stream from the task pool, stream 0.  The
// frame's own tests stand in for it and check the seed it is given.
TEST_F(StreamTest, TaskStreamForTheFrame) {
    Stream* s = CreateTaskStream(task->context(), static_cast<uint64_t>(int64_t{-5}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->magic, 123456789u);
    EXPECT_EQ(s->task, task->context());
    ASSERT_EQ(task->pool().LiveCount(), 1u);
    EXPECT_EQ(task->pool().Find(s)->size, 3512);
    EXPECT_STREQ(s->embedded.name, "MTHYBRID");
    EXPECT_EQ(s->seed, 0xFFFFFFFFFFFFFFFBull);
    EXPECT_EQ(s->streamNumber, 0u);
    // MTHYBRID applies the low 32 bits with the 1998 seeding.
    auto* mt = reinterpret_cast<const uint32_t*>(s->stateArea);
    EXPECT_EQ(mt[0] * 69069u, mt[1]);

    // The count starts anew from this call, so the next allocation fails although one has already
    // succeeded. The first stream must stay in the pool untouched.
    task->pool().FailAt(1);
    EXPECT_EQ(CreateTaskStream(task->context(), 1), nullptr);
    EXPECT_EQ(task->pool().LiveCount(), 1u);
}

}  // namespace

}  // namespace test_rng_stream
