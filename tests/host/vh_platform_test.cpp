// The platform services table: store, message service, wide upper-casing,
// system query, converter, task identity and the extension loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/host/vh_test_util.h"

namespace vh_platform_test {

namespace {

using vhtest::PlatformEntry;
using vhtest::PlatformTable;
using vhtest::Words;

using ExistsFn = uint8_t (*)(void*, const char16_t*, int32_t);
using GetFn = int32_t (*)(void*, const char16_t*, int32_t, int32_t, void*, int64_t*);
using SetFn = int32_t (*)(void*, const char16_t*, int32_t, int32_t, const void*, int64_t, int64_t, int64_t);

// The values have their top bit set, so they are written unsigned and cast; as int32_t they are
// negative.
constexpr int32_t kNotFound = static_cast<int32_t>(0x803FC26Au);
constexpr int32_t kWrongType = static_cast<int32_t>(0x803FC264u);

// A null value takes the variable out of the environment on either platform; an existing value is
// overwritten. The change holds for the whole process, so a test has to undo it.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Fetches the three store entries once and passes the platform table as their first argument on
// each call. Key lengths are in code units but value sizes in bytes. The host is held by reference
// and has to outlive this object.
struct StoreCalls {
    explicit StoreCalls(vh::Host& h)
        : host(h), exists(PlatformEntry<ExistsFn>(h, 13)), get(PlatformEntry<GetFn>(h, 14)),
          set(PlatformEntry<SetFn>(h, 15)) {}
    uint8_t Exists(std::u16string_view k) {
        return exists(PlatformTable(host), k.data(), static_cast<int32_t>(k.size()));
    }
    // The size goes both ways: it brings in the room in bytes and, for text, takes back the bytes
    // written.
    int32_t Get(std::u16string_view k, int32_t type, void* buf, int64_t* size) {
        return get(PlatformTable(host), k.data(), static_cast<int32_t>(k.size()), type, buf, size);
    }
    int32_t Set(std::u16string_view k, int32_t type, const void* v, int64_t size) {
        return set(PlatformTable(host), k.data(), static_cast<int32_t>(k.size()), type, v, size, 0, 0);
    }
    int32_t GetInt(std::u16string_view k, int64_t* v) {
        int64_t size = 8;
        return Get(k, 3, v, &size);
    }
    vh::Host& host;
    ExistsFn exists;
    GetFn get;
    SetFn set;
};

// Type 3 goes with an int64_t, 2 with a double and 4 with UTF-16 text. The text hello has five
// units and is therefore stored with a size of 10.
TEST(Store, TypedValuesAndTheirStatuses) {
    vh::Host host;
    StoreCalls s(host);
    int64_t i = 77;
    ASSERT_EQ(s.Set(u"K.INT", 3, &i, 8), 0);
    double r = 2.5;
    ASSERT_EQ(s.Set(u"K.REAL", 2, &r, 8), 0);
    ASSERT_EQ(s.Set(u"K.TEXT", 4, u"hello", 10), 0);

    struct Case {
        const char16_t* key;
        int32_t type;
        int32_t status;
    };
    // A value is not converted: an integer asked for as real or text is a wrong type. The key
    // k.int is not found although K.INT exists, so case matters.
    const Case cases[] = {
        {u"K.INT", 3, 0},           {u"K.INT", 2, kWrongType},  {u"K.INT", 4, kWrongType},
        {u"K.REAL", 2, 0},          {u"K.REAL", 3, kWrongType}, {u"K.TEXT", 4, 0},
        {u"K.TEXT", 3, kWrongType}, {u"K.NONE", 3, kNotFound},  {u"k.int", 3, kNotFound},
    };
    for (const Case& c : cases) {
        uint8_t buf[16] = {};
        int64_t size = 16;
        // Six units stay within the shortest key too: K.INT has five, and the terminator is the
        // sixth.
        EXPECT_EQ(s.Get(c.key, c.type, buf, &size), c.status) << std::string(c.key, c.key + 6) << " " << c.type;
    }
    int64_t got = 0;
    EXPECT_EQ(s.GetInt(u"K.INT", &got), 0);
    EXPECT_EQ(got, 77);
    EXPECT_EQ(s.Exists(u"K.REAL"), 1);
    // A longer key and a mere beginning of one are both absent, so keys are compared as a whole.
    EXPECT_EQ(s.Exists(u"K.REALX"), 0);
    EXPECT_EQ(s.Exists(u"K.REA"), 0);

    // A set replaces the value and its type.
    ASSERT_EQ(s.Set(u"K.INT", 4, u"", 0), 0);
    EXPECT_EQ(s.GetInt(u"K.INT", &got), kWrongType);
    EXPECT_EQ(host.store().GetText(u"K.INT"), std::u16string());
    // Wrong types and missing keys are ordinary answers, told by the status and not recorded as
    // host errors.
    EXPECT_TRUE(host.errors().empty());
}

// The room is in bytes and the text needs 12. A room of 7 holds three whole units, so 6 bytes are
// written, and a room of 1 holds none. A cut is not an error: the status stays 0.
TEST(Store, TextIsCutToTheRoomInWholeCodeUnits) {
    vh::Host host;
    StoreCalls s(host);
    host.store().SetText(u"T", u"abcdef");
    struct Case {
        int64_t room;
        int64_t written;
    };
    for (Case c : {Case{100, 12}, Case{12, 12}, Case{6, 6}, Case{7, 6}, Case{1, 0}, Case{0, 0}}) {
        char16_t buf[50];
        std::fill(std::begin(buf), std::end(buf), u'#');
        int64_t size = c.room;
        EXPECT_EQ(s.Get(u"T", 4, buf, &size), 0) << c.room;
        EXPECT_EQ(size, c.written) << c.room;
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(c.written / 2)), std::u16string(u"abcdef").substr(0, c.written / 2));
        // The unit after the text keeps its mark even with a room of 100, so no terminator is
        // written and a caller has to go by the size.
        EXPECT_EQ(buf[c.written / 2], u'#') << "wrote beyond the bytes reported";
    }
}

TEST(Store, EnvironmentBacksTheOsenvNamespace) {
    vh::Host host;
    StoreCalls s(host);
    SetEnv("VAKHOST_TEST_SETTING", "MT64");
    char16_t buf[16];
    int64_t size = sizeof buf;
    EXPECT_EQ(s.Exists(u"OSENV.VAKHOST_TEST_SETTING"), 1);
    ASSERT_EQ(s.Get(u"OSENV.VAKHOST_TEST_SETTING", 4, buf, &size), 0);
    EXPECT_EQ(std::u16string(buf, static_cast<size_t>(size / 2)), u"MT64");
    int64_t v = 0;
    // Values from the environment are text, so asking for an integer is refused as it is for a
    // stored text.
    EXPECT_EQ(s.GetInt(u"OSENV.VAKHOST_TEST_SETTING", &v), kWrongType);
    EXPECT_EQ(s.Exists(u"OTHER.VAKHOST_TEST_SETTING"), 0);

    // The store's own value wins; without the environment the key is absent.
    host.store().SetText(u"OSENV.VAKHOST_TEST_SETTING", u"tf4x64");
    // The first Get left 8 here, the bytes of MT64. Used as the room, it would cut tf4x64 to its
    // first four units.
    size = sizeof buf;
    ASSERT_EQ(s.Get(u"OSENV.VAKHOST_TEST_SETTING", 4, buf, &size), 0);
    EXPECT_EQ(std::u16string(buf, static_cast<size_t>(size / 2)), u"tf4x64");
    host.store().Remove(u"OSENV.VAKHOST_TEST_SETTING");
    // With the stored value removed, the environment would show through again, so it has to be
    // switched off to make the key absent.
    host.store().UseEnvironment(false);
    EXPECT_EQ(s.Exists(u"OSENV.VAKHOST_TEST_SETTING"), 0);
    SetEnv("VAKHOST_TEST_SETTING", nullptr);
}

TEST(Store, ForcedStatusesCountDown) {
    vh::Host host;
    StoreCalls s(host);
    host.store().SetInt(u"N", 5);
    // The status is returned for the next two reads. The calls below name no count and hold for
    // one use each.
    host.store().ForceStatus(u"N", vh::Store::kGet, static_cast<int32_t>(0x803FC099u), 2);
    host.store().ForceStatus(u"N", vh::Store::kSet, static_cast<int32_t>(0x803FC09Au));
    host.store().ForceStatus(u"N", vh::Store::kExists, 0);
    int64_t v = 0;
    EXPECT_EQ(s.GetInt(u"N", &v), static_cast<int32_t>(0x803FC099u));
    EXPECT_EQ(s.GetInt(u"N", &v), static_cast<int32_t>(0x803FC099u));
    // A forced failure must leave the caller's variable alone.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(s.GetInt(u"N", &v), 0);
    EXPECT_EQ(v, 5);
    int64_t six = 6;
    EXPECT_EQ(s.Set(u"N", 3, &six, 8), static_cast<int32_t>(0x803FC09Au));
    // The forced set stored nothing: the old 5 is still there until the same call is repeated
    // without a forced status.
    EXPECT_EQ(host.store().GetInt(u"N"), 5);
    EXPECT_EQ(s.Set(u"N", 3, &six, 8), 0);
    EXPECT_EQ(host.store().GetInt(u"N"), 6);
    // For this entry the forced value is the answer itself, so 0 means absent although the key has
    // a value; the next call finds it again.
    EXPECT_EQ(s.Exists(u"N"), 0);
    EXPECT_EQ(s.Exists(u"N"), 1);
}

TEST(Store, BadArgumentsAreRecorded) {
    vhtest::QuietHost host;
    StoreCalls s(host);
    int64_t v = 1;
    // The refused calls are, in order, an integer of four bytes, an unknown type, a text of an odd
    // number of bytes, a null size and a null key. Each adds one host error, and none may leave a
    // value behind.
    EXPECT_NE(s.Set(u"X", 3, &v, 4), 0);
    EXPECT_NE(s.Set(u"X", 9, &v, 8), 0);
    EXPECT_NE(s.Set(u"X", 4, u"abc", 3), 0);
    EXPECT_NE(s.Get(u"X", 3, &v, nullptr), 0);
    // Called through the bare pointer, because the wrapper takes key and length from one string
    // view and so cannot pair a null key with a length of 3.
    EXPECT_NE(s.get(PlatformTable(host), nullptr, 3, 3, &v, &v), 0);
    EXPECT_EQ(host.errors().size(), 5u);
    EXPECT_FALSE(host.store().Has(u"X"));
}

// ---- message service ----

struct Svc {
    using Format = int32_t (*)(void*, const char16_t*, char16_t*, int32_t, int32_t*, ...);
    using Print = int32_t (*)(void*, int32_t, const char16_t*, ...);
    using Issue = int32_t (*)(void*, int32_t, uint32_t, ...);
    // The functions are read straight from the first three words of the service object, with no
    // table in between. Each of them takes that object as its first argument.
    explicit Svc(vh::Host& h) : self(Words(PlatformTable(h))[26]) {
        format = reinterpret_cast<Format>(Words(self)[0]);
        print = reinterpret_cast<Print>(Words(self)[1]);
        issue = reinterpret_cast<Issue>(Words(self)[2]);
    }
    void* self;
    Format format;
    Print print;
    Issue issue;
};

TEST(MessageService, FormatDirectives) {
    vh::Host host;
    Svc svc(host);
    struct Case {
        // Arguments of a variadic call differ in number and type, so they cannot be table data;
        // each case wraps its whole call instead.
        std::function<int32_t(char16_t*, int32_t, int32_t*)> call;
        std::u16string want;
    };
    void* m = svc.self;
    auto f = svc.format;
    const char16_t name[] = u"NAMEXYZ";
    // A precision given by a star takes that many units of a text that runs on: 4 of NAMEXYZ gives
    // NAME. Null texts print as (null), an unknown directive and a lone percent sign are copied as
    // they stand, and narrow text is read as Latin-1.
    const Case cases[] = {
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%hs", b, c, w, "narrow"); }, u"narrow"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%s", b, c, w, u"wide"); }, u"wide"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"(%.*S)", b, c, w, 4, name); }, u"(NAME)"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"[%3i]", b, c, w, 7); }, u"[  7]"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"[%i]", b, c, w, -42); }, u"[-42]"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%lli", b, c, w, int64_t{-9007199254740992}); },
         u"-9007199254740992"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"[%20g]", b, c, w, 0.5); },
         u"[                 0.5]"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%8x", b, c, w, uint32_t{0xBEEF}); }, u"    beef"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%16llx", b, c, w, uint64_t{0x123456789ABCDEFull}); },
         u" 123456789abcdef"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"100%%", b, c, w); }, u"100%"},
        {[&](char16_t* b, int32_t c, int32_t* w) {
             return f(m, u"%hs(%.*S)=%lli", b, c, w, "kwnrlget", 3, name, int64_t{12});
         },
         u"kwnrlget(NAM)=12"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%hs(%.*S)='%s'", b, c, w, "t", 1, name, u"v"); },
         u"t(N)='v'"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%s|%hs", b, c, w, nullptr, nullptr); },
         u"(null)|(null)"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%q%", b, c, w); }, u"%q%"},
        {[&](char16_t* b, int32_t c, int32_t* w) { return f(m, u"%hs", b, c, w, "caf\xE9"); }, u"caf\u00E9"},
    };
    for (const Case& c : cases) {
        char16_t buf[64];
        std::fill(std::begin(buf), std::end(buf), u'#');
        int32_t written = -1;
        ASSERT_EQ(c.call(buf, 64, &written), 0);
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(written)), c.want);
        // The terminator follows the text but is not part of the reported length.
        EXPECT_EQ(buf[written], 0);
    }
}

TEST(MessageService, FormatRespectsTheCapacity) {
    vh::Host host;
    Svc svc(host);
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    int32_t written = -1;
    // Capacity 4 takes four units and leaves no place for a terminator, so the fifth unit keeps
    // its mark. Capacity 7 takes all six and the terminator. Both return 0, so a cut shows in the
    // length alone.
    EXPECT_EQ(svc.format(svc.self, u"%s", buf, 4, &written, u"abcdef"), 0);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(std::u16string(buf, 5), u"abcd#");
    EXPECT_EQ(svc.format(svc.self, u"%s", buf, 7, &written, u"abcdef"), 0);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(buf[6], 0);
}

TEST(MessageService, PrintAndIssueAreRecorded) {
    vh::Host host;
    Svc svc(host);
    EXPECT_EQ(svc.print(svc.self, 4, u"%s failed for %.*S in %hs", u"kwNameValueGet", 5, u"OSENV.X", "kwnrtget"), 0);
    // A variadic call carries no types, so the arguments have to fit what the host expects for the
    // code. A number before a text can be its length: 6 cuts OSENV.LIMITS to OSENV. and is
    // recorded as an insert itself.
    EXPECT_EQ(svc.issue(svc.self, 4, 0x8C7FE8C8u, 3, u"7.5", 6, u"OSENV.LIMITS", -9007199254740992.0,
                        9007199254740992.0),
              0);
    EXPECT_EQ(svc.issue(svc.self, 3, 0x8C7FE818u, 1.5, uint64_t{4294967295u}, u"MT64", uint64_t{77}, uint64_t{77}), 0);
    EXPECT_EQ(svc.issue(svc.self, 4, 0x803FC002u), 0);
    EXPECT_EQ(svc.issue(svc.self, 1, 0x8C7FE852u, "MTHYBRID", uint64_t{2512}), 0);

    const auto& msgs = host.messages().messages();
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0].kind, vh::ServiceMessage::kPrint);
    EXPECT_EQ(msgs[0].severity, 4);
    // Printed messages have no code of their own and are recorded with 0, which keeps them out of
    // the count by code.
    EXPECT_EQ(msgs[0].code, 0u);
    EXPECT_EQ(msgs[0].Utf8(), "kwNameValueGet failed for OSENV in kwnrtget");
    EXPECT_EQ(msgs[1].code, 0x8C7FE8C8u);
    EXPECT_EQ(msgs[1].inserts, (std::vector<std::string>{"3", "7.5", "6", "OSENV.", "-9007199254740992",
                                                         "9007199254740992"}));
    EXPECT_EQ(msgs[2].inserts, (std::vector<std::string>{"1.5", "4294967295", "MT64", "77", "77"}));
    EXPECT_TRUE(msgs[3].inserts.empty());
    EXPECT_EQ(msgs[3].severity, 4);
    EXPECT_EQ(msgs[4].inserts, (std::vector<std::string>{"MTHYBRID", "2512"}));
    EXPECT_EQ(host.messages().CountCode(0x8C7FE8C8u), 1u);
    EXPECT_EQ(host.messages().CountPrints(), 1u);
    host.messages().Clear();
    EXPECT_TRUE(host.messages().messages().empty());
}

TEST(MessageService, FailsOnRequestAndRecordsNothing) {
    vh::Host host;
    Svc svc(host);
    // The two failures are shared by all functions of the service: print and format use them up,
    // and the issue call is the first to work. It is also the single message recorded.
    host.messages().FailNext(static_cast<int32_t>(0x803FC0AAu), 2);
    char16_t buf[8];
    int32_t w = 0;
    EXPECT_EQ(svc.print(svc.self, 4, u"x"), static_cast<int32_t>(0x803FC0AAu));
    EXPECT_EQ(svc.format(svc.self, u"x", buf, 8, &w), static_cast<int32_t>(0x803FC0AAu));
    EXPECT_EQ(svc.issue(svc.self, 4, 0x8C7FE8CAu, 1, u"N"), 0);
    EXPECT_EQ(host.messages().messages().size(), 1u);
}

// ---- other entries ----

TEST(WideUpper, SimpleCaseMapping) {
    vh::Host host;
    auto up = PlatformEntry<void (*)(char16_t*, int32_t)>(host, 27);
    ASSERT_NE(up, nullptr);
    // The mapping keeps the length, one unit for one: U+00FF goes to U+0178 outside Latin-1, and
    // both sigmas share one capital. Sharp s, whose capital form would take two letters, stays, as
    // does the division sign, which has no case.
    std::u16string text = u"all \u00E9t\u00E9 \u00FF \u0101 \u017E \u03B1\u03C2 \u0436\u0451 \u00DF\u00F7 9_";
    up(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, u"ALL \u00C9T\u00C9 \u0178 \u0100 \u017D \u0391\u03A3 \u0416\u0401 \u00DF\u00F7 9_");
    std::u16string part = u"abc";
    up(part.data(), 2);
    // The length counts units and is obeyed: with 2, the c is left alone.
    EXPECT_EQ(part, u"ABc");
    host.SetWideUpper(false);
    // Switched off, the slot itself is null, so a caller can test for the service. It is looked up
    // again after each switch, since a pointer fetched earlier would not show the change.
    EXPECT_EQ(PlatformEntry<void*>(host, 27), nullptr);
    host.SetWideUpper(true);
    EXPECT_NE(PlatformEntry<void*>(host, 27), nullptr);
}

using QueryFn = int32_t (*)(int32_t, void*, uint32_t);

TEST(SystemQuery, ClockReadingIsTheDifferenceAndMoves) {
    vh::Host host;
    auto query = PlatformEntry<QueryFn>(host, 33);
    double first[2] = {}, next[2] = {};
    ASSERT_EQ(query(16, first, 0x10800000u), 0);
    bool moved = false;
    // The clock may give the same reading many times in a row, so the loop asks until it changes.
    // The bound makes a clock that stands still fail the test instead of hanging it.
    for (int i = 0; i < 100000000 && !moved; ++i) {
        ASSERT_EQ(query(16, next, 0x10800000u), 0);
        moved = next[1] - next[0] != first[1] - first[0];
    }
    EXPECT_TRUE(moved);
    EXPECT_GT(next[1] - next[0], first[1] - first[0]);

    host.SetClock([] { return 12.75; });
    ASSERT_EQ(query(16, next, 0x10800000u), 0);
    EXPECT_EQ(next[1] - next[0], 12.75);
    // The first slot is not zero, so a caller who takes the second slot for the time, without
    // subtracting, gets a wrong reading.
    EXPECT_NE(next[0], 0.0);

    uint64_t counter[1] = {};
    host.SetCounter([] { return uint64_t{123456789}; });
    // Unlike the clock, the counter is a single value of eight bytes that needs no subtraction.
    ASSERT_EQ(query(8, counter, 0x10000000u), 0);
    EXPECT_EQ(counter[0], 123456789u);
}

TEST(SystemQuery, ProcessorRecord) {
    vh::Host host;
    auto query = PlatformEntry<QueryFn>(host, 33);
    struct Rec {
        int32_t status;
        uint32_t ecx;
    };
    void* block[2] = {};
    ASSERT_EQ(query(16, block, 0x10200000u), 0);
    ASSERT_NE(block[0], nullptr);
    // Copied out of the host's record, so that later queries cannot change the values kept for
    // comparison.
    Rec real = *static_cast<Rec*>(block[0]);
    EXPECT_EQ(real.status, 0);

    host.SetRdrand(false);
    ASSERT_EQ(query(16, block, 0x10200000u), 0);
    Rec off = *static_cast<Rec*>(block[0]);
    EXPECT_EQ(off.status, 0);
    // Switching the feature off clears bit 30 and must leave the other bits as the processor
    // reports them.
    EXPECT_EQ(off.ecx, real.ecx & ~(1u << 30));
    host.SetRdrand(true);

    host.SetProcessorMode(vh::Host::ProcessorMode::kInvalid);
    ASSERT_EQ(query(16, block, 0x10200000u), 0);
    // In this mode a record is still supplied, but its status says that the contents do not count.
    EXPECT_EQ(static_cast<Rec*>(block[0])->status, 1);
    host.SetProcessorMode(vh::Host::ProcessorMode::kNull);
    // Filled with a valid pointer first, so that the null checked below has to come from the
    // query, which returns 0 even so.
    block[0] = &off;
    ASSERT_EQ(query(16, block, 0x10200000u), 0);
    EXPECT_EQ(block[0], nullptr);
}

TEST(SystemQuery, UnknownRequestsAndForcedStatuses) {
    vhtest::QuietHost host;
    auto query = PlatformEntry<QueryFn>(host, 33);
    double buf[2] = {};
    EXPECT_NE(query(16, buf, 0x10400000u), 0);
    EXPECT_NE(query(8, buf, 0x10800000u), 0);  // the clock needs 16 bytes
    EXPECT_NE(query(16, nullptr, 0x10800000u), 0);
    // The forced status applies to one query; the same request then works again.
    host.ForceQueryStatus(5);
    EXPECT_EQ(query(16, buf, 0x10800000u), 5);
    EXPECT_EQ(query(16, buf, 0x10800000u), 0);
}

TEST(Converter, Latin1ToWide) {
    vh::Host host;
    void* conv = Words(PlatformTable(host))[35];
    auto fn = reinterpret_cast<int32_t (*)(void*, const char*, int32_t, char16_t*, int32_t, int32_t*, int32_t)>(
        Words(conv)[0]);
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    int32_t written = -1;
    // The room is given in bytes, 16 for eight units. Three characters give 6 bytes, and the mark
    // in the fourth unit shows that no terminator is added.
    EXPECT_EQ(fn(conv, "Mt\xE9", 3, out, 16, &written, 0), 0);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(std::u16string(out, 4), u"Mt\u00E9#");

    std::fill(std::begin(out), std::end(out), u'#');
    // Unlike the store's text, a result that does not fit is an error, yet the two whole units
    // that had room are delivered and counted.
    EXPECT_NE(fn(conv, "abcdef", 6, out, 5, &written, 0), 0);  // room for two units
    EXPECT_EQ(written, 4);
    EXPECT_EQ(std::u16string(out, 3), u"ab#");

    host.ForceConverterStatus(9);
    EXPECT_EQ(fn(conv, "a", 1, out, 16, &written, 0), 9);
    EXPECT_EQ(fn(conv, "a", 1, out, 16, &written, 0), 0);
}

TEST(Platform, TaskIdentityAndExtensionLoader) {
    vh::Host host;
    auto identity = PlatformEntry<const void* (*)(void*)>(host, 11);
    uint64_t id = 0;
    // The entry returns the address of the identity, not its value, so the eight bytes are copied
    // from there.
    std::memcpy(&id, identity(PlatformTable(host)), 8);
    EXPECT_NE(id, 0u);
    host.SetTaskIdentity(42);
    std::memcpy(&id, identity(PlatformTable(host)), 8);
    EXPECT_EQ(id, 42u);

    auto load = PlatformEntry<void* (*)(void*, void*, int32_t, const char*)>(host, 6);
    uint8_t record[40] = {};
    EXPECT_EQ(load(PlatformTable(host), record, 0, "ZVAKDEC"), nullptr);
    // Without a loader the request is refused but still traced with the name asked for. The count
    // of one holds at this point, before the later calls are made.
    auto calls = host.trace().Calls(vh::kTracePlatform, 6);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "ZVAKDEC");
    int ext = 0;
    // The address of ext serves as a recognisable answer: the entry has to hand back the loader's
    // pointer unchanged, and null for a name the loader does not know.
    host.SetExtensionLoader([&](const char* name) -> void* { return std::string(name) == "ZVAKDEC" ? &ext : nullptr; });
    EXPECT_EQ(load(PlatformTable(host), record, 0, "ZVAKDEC"), &ext);
    EXPECT_EQ(load(PlatformTable(host), record, 0, "OTHER"), nullptr);
}

}  // namespace

}  // namespace vh_platform_test
