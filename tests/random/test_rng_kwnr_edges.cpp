// The name-value registry at its edges: absent keys and buffers, a store that
// misreports sizes or refuses writes, tracing without a message service, and
// the built-in upper-case table against the C library's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <clocale>
#include <cwctype>
#endif

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_kwnr.h"

namespace test_rng_kwnr_edges {

namespace {

using namespace vak;
using namespace vak::rng;

constexpr int32_t kFailure = static_cast<int32_t>(0x803FC0FFu);
constexpr int32_t kWrongType = static_cast<int32_t>(0x803FC264u);
constexpr char16_t kDebugKey[] = u"OSENV.VAK_KWNR_DEBUG";
constexpr int kPlatformStoreGet = 14;
constexpr int kPlatformMessages = 26;

class RegistryEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        host.store().UseEnvironment(false);
    }
    void TearDown() override { AttachHost(nullptr); }
    vh::Store& store() { return host.store(); }
    const std::vector<vh::ServiceMessage>& Messages() { return host.messages().messages(); }
    std::vector<std::string> Printed() {
        std::vector<std::string> lines;
        for (const vh::ServiceMessage& m : Messages())
            if (m.kind == vh::ServiceMessage::kPrint) lines.push_back(m.Utf8());
        return lines;
    }
    vh::Host host;
};

// No key: every operation gives its default, reads and writes nothing, and
// traces an empty key.
TEST_F(RegistryEdgeTest, AbsentKeyGivesTheDefault) {
    for (bool tracing : {false, true}) {
        host.messages().Clear();
        store().Clear();
        if (tracing) store().SetText(kDebugKey, u"");
        char16_t buffer[4] = {u'Q', u'Q', u'Q', u'Q'};
        EXPECT_EQ(kwnrtget(nullptr, 3, buffer, 4), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(kwnrtget(nullptr, 3, nullptr, 4), 0);
        buffer[0] = u'Q';
        EXPECT_EQ(kwnrtget(nullptr, 3, buffer, 0), 0);
        EXPECT_EQ(buffer[0], u'Q');  // no room: not even the terminator
        EXPECT_EQ(kwnrlget(nullptr, 3, -5), -5);
        EXPECT_EQ(kwnrdget(nullptr, 3, 0.25), 0.25);
        EXPECT_EQ(kwnrlimit(nullptr, 3, 7), 7);
        EXPECT_EQ(kwnrlook(nullptr, 3, 6, {{u"", 1}}), 6);
        EXPECT_EQ(store().Has(u""), false);
        std::vector<std::string> want;
        if (tracing)
            want = {"kwnrtget()=''", "kwnrtget()=''", "kwnrtget()=''", "kwnrlget()=-5",
                    "kwnrdget()=                0.25", "kwnrlimit()=7", "kwnrlook()=6 ''"};
        EXPECT_EQ(Printed(), want) << tracing;
        EXPECT_EQ(Messages().size(), want.size());
    }
}

// A key but no buffer, or no room: nothing is read or written.
TEST_F(RegistryEdgeTest, TextGetWithoutRoom) {
    store().SetText(u"K", u"ABC");
    EXPECT_EQ(kwnrtget(u"K", 1, nullptr, 8), 0);
    char16_t buffer[2] = {u'Q', u'Q'};
    EXPECT_EQ(kwnrtget(u"K", 1, buffer, 0), 0);
    EXPECT_EQ(buffer[0], u'Q');
    EXPECT_EQ(kwnrtget(u"K", 1, buffer, -3), 0);
    EXPECT_EQ(buffer[0], u'Q');
    EXPECT_TRUE(Messages().empty());
    store().SetText(kDebugKey, u"");
    EXPECT_EQ(kwnrtget(u"K", 1, nullptr, 8), 0);
    EXPECT_EQ(Printed(), std::vector<std::string>{"kwnrtget(K)=''"});
}

// A store that reports more characters than there was room for, or a
// negative size: the text is cut to the room and always terminated.
int64_t g_reportedSize = 0;
int32_t MisreportingGet(void*, const char16_t*, int32_t, int32_t, void* buffer, int64_t* size) {
    const int64_t room = *size / 2;
    for (int64_t i = 0; i < room; ++i) static_cast<char16_t*>(buffer)[i] = u'X';
    *size = g_reportedSize;
    return 0;
}

TEST_F(RegistryEdgeTest, MisreportedTextSizeIsClamped) {
    host.platform()[kPlatformStoreGet] = reinterpret_cast<void*>(&MisreportingGet);
    struct Case {
        int64_t reported;
        int32_t want;
    } cases[] = {{6, 3}, {8, 4}, {10, 4}, {1 << 20, 4}, {-2, 0}, {int64_t{-1} << 40, 0}};
    for (const Case& c : cases) {
        g_reportedSize = c.reported;
        char16_t buffer[6] = {u'Q', u'Q', u'Q', u'Q', u'Q', u'Q'};
        EXPECT_EQ(kwnrtget(u"K", 1, buffer, 5), c.want) << c.reported;
        EXPECT_EQ(std::u16string(buffer), std::u16string(static_cast<size_t>(c.want), u'X')) << c.reported;
        EXPECT_EQ(buffer[5], u'Q') << c.reported;  // nothing written past the capacity
    }
    // The keyword lookup reads through the same path into its own room.
    g_reportedSize = 1 << 20;
    EXPECT_EQ(kwnrlook(u"K", 1, 6, {{u"XX", 1}}), 6);
}

// Tracing while there is no message service: the values are still right.
TEST_F(RegistryEdgeTest, TracingWithoutMessageService) {
    host.platform()[kPlatformMessages] = nullptr;
    store().SetText(kDebugKey, u"");
    store().SetText(u"T", u"12");
    store().SetInt(u"L", 1);
    store().SetInt(u"W", 5);
    store().ForceStatus(u"W", vh::Store::kSet, kWrongType);
    char16_t buffer[8];
    EXPECT_EQ(kwnrtget(u"T", 0, buffer, 8), 2);
    EXPECT_EQ(kwnrlget(u"T", 0, 0), 12);      // wrong type, read again as text
    EXPECT_EQ(kwnrlimit(u"L", 0, 100), 0);    // the count runs out
    EXPECT_EQ(store().GetInt(u"L"), 0);
    EXPECT_EQ(kwnrlimit(u"W", 0, 100), 4);    // stored as text
    EXPECT_EQ(store().GetText(u"W"), u"4");
    EXPECT_TRUE(Messages().empty());
}

// Where the store refuses an integer for its type, the integer goes in as
// text; when that fails too it is reported, and a trace shows the text.
TEST_F(RegistryEdgeTest, CountdownWhenTheTextWriteFails) {
    for (bool tracing : {false, true}) {
        host.messages().Clear();
        store().Clear();
        if (tracing) store().SetText(kDebugKey, u"");
        store().SetInt(u"L", 5);
        store().ForceStatus(u"L", vh::Store::kSet, kWrongType);
        store().ForceStatus(u"L", vh::Store::kSet, kFailure);
        EXPECT_EQ(kwnrlimit(u"L", 0, 100), 4);
        EXPECT_EQ(store().GetInt(u"L"), 5);  // neither write took
        EXPECT_EQ(host.messages().CountCode(static_cast<uint32_t>(kFailure)), 1u);
        EXPECT_EQ(host.messages().CountCode(static_cast<uint32_t>(kWrongType)), tracing ? 1u : 0u);
        std::vector<std::string> want = {"kwNameValueSet failed for L in kwnrlset"};
        if (tracing) want = {"kwNameValueSet failed for L in kwnrlset", "kwnrlset(L)='4'", "kwnrlimit(L)=4"};
        EXPECT_EQ(Printed(), want) << tracing;
    }
}

// An unknown keyword empties the key; a store that refuses that is reported.
TEST_F(RegistryEdgeTest, UnknownKeywordWhenTheKeyCannotBeEmptied) {
    store().SetText(u"M", u"some");
    store().ForceStatus(u"M", vh::Store::kSet, kFailure);
    EXPECT_EQ(kwnrlook(u"M", 0, 4, {{u"ALL", 0}}), 4);
    ASSERT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages()[0].code, kMsgNoKeyword);
    EXPECT_EQ(Messages()[1].Utf8(), "kwNameValueSet failed for M in kwnrtset");
    EXPECT_EQ(Messages()[2].code, static_cast<uint32_t>(kFailure));
    EXPECT_EQ(store().GetText(u"M"), u"some");
}

// The built-in table (used when the platform offers no upper-casing) maps
// Latin-1, Latin Extended-A, Greek and Cyrillic lower case and full-width
// Latin as the C library's UTF-8 locale does, and leaves all else alone.
TEST_F(RegistryEdgeTest, BuiltInUpperCaseTableMatchesTheCLibrary) {
#if defined(__linux__)
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    host.SetWideUpper(false);
    auto covered = [](uint32_t c) {
        return c <= 0x17F || (c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x45F) ||
               (c >= 0xFF41 && c <= 0xFF5A);
    };
    std::u16string all(0x10000, u'\0');
    for (uint32_t c = 0; c < 0x10000; ++c) all[c] = static_cast<char16_t>(c);
    UpperWide(all.data(), static_cast<int32_t>(all.size()));
    int mismatches = 0;
    for (uint32_t c = 0; c < 0x10000 && mismatches < 10; ++c) {
        const uint32_t want = covered(c) ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), utf8)) : c;
        if (all[c] != want) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "U+" << c << " gives U+" << uint32_t{all[c]} << ", want U+" << want;
        }
    }
    freelocale(utf8);
#else
    GTEST_SKIP() << "the reference is the C library's UTF-8 locale";
#endif
}

}  // namespace

}  // namespace test_rng_kwnr_edges
