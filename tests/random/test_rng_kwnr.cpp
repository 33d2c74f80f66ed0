// The name-value registry: typed reads, fallbacks, countdowns, keywords, traces.
#include <gtest/gtest.h>

#include <string>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"
#include "random/rng_kwnr.h"

namespace test_rng_kwnr {

namespace {

using namespace vak;
using namespace vak::rng;

// Exercises the typed reads, the countdown and the keyword lookup against the host's store and its
// list of recorded messages. RegistryTest attaches a host for each test and turns the store's use
// of the environment off, so results depend on what the test itself has stored. A test typically
// puts a value under a key, may force a status on that key, and then checks the returned value,
// what the store holds afterwards and which messages were issued. Messages pile up in one list in
// the order of issue, so the indices used in the checks depend on the order of the calls.
constexpr int32_t kFailure = static_cast<int32_t>(0x803FC0FFu);

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachHost(host.anchor());
        host.store().UseEnvironment(false);
    }
    void TearDown() override { AttachHost(nullptr); }
    const std::vector<vh::ServiceMessage>& Messages() { return host.messages().messages(); }
    std::string Line(size_t i) { return Messages().at(i).Utf8(); }
    vh::Store& store() { return host.store(); }
    vh::Host host;
};

TEST_F(RegistryTest, TextGetRespectsCapacity) {
    store().SetText(u"K", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    char16_t buffer[32];
    // The capacity includes the terminator: 15 leaves room for 14 characters, A to N.
    EXPECT_EQ(kwnrtget(u"K", 1, buffer, 15), 14);
    EXPECT_EQ(std::u16string(buffer), u"ABCDEFGHIJKLMN");
    // The marker shows that a capacity of 1 still writes the terminator.
    buffer[0] = u'Q';
    EXPECT_EQ(kwnrtget(u"K", 0, buffer, 1), 0);  // only clears
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(kwnrtget(u"ABSENT", -1, buffer, 15), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(RegistryTest, IntegerGet) {
    store().SetInt(u"N", -42);
    EXPECT_EQ(kwnrlget(u"N", 0, 7), -42);
    EXPECT_EQ(kwnrlget(u"ABSENT", 0, 7), 7);
    store().SetText(u"T", u" 12 ");  // another type: read as text
    EXPECT_EQ(kwnrlget(u"T", 0, 7), 12);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kwnrlget(nullptr, 0, 9), 9);
}

TEST_F(RegistryTest, InvalidIntegerTextGivesTheDefaultAndAnError) {
    store().SetText(u"T", u"7.5");
    EXPECT_EQ(kwnrlget(u"T", 0, 3), 3);
    ASSERT_EQ(Messages().size(), 1u);
    const vh::ServiceMessage& m = Messages()[0];
    EXPECT_EQ(m.code, 0x8C7FE8C8u);
    EXPECT_EQ(m.severity, 4);
    // Insert 0 is the default that was returned, insert 1 the rejected text and insert 3 the key.
    ASSERT_EQ(m.inserts.size(), 6u);
    EXPECT_EQ(m.inserts[0], "3");
    EXPECT_EQ(m.inserts[1], "7.5");
    EXPECT_EQ(m.inserts[2], "1");
    EXPECT_EQ(m.inserts[3], "T");
}

TEST_F(RegistryTest, RealGet) {
    store().SetReal(u"R", 2.5);
    EXPECT_EQ(kwnrdget(u"R", 0, 1.0), 2.5);
    EXPECT_EQ(kwnrdget(u"ABSENT", 0, 1.0), 1.0);
    store().SetText(u"T", u"2.5");  // no fallback for reals: a failure
    EXPECT_EQ(kwnrdget(u"T", 0, 1.0), 1.0);
    // A store failure gives two messages in this order: a line naming the key and the calling
    // function, then the status itself.
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Line(0), "kwNameValueGet failed for T in kwnrdget");
    EXPECT_EQ(Messages()[1].code, 0x803FC264u);
}

TEST_F(RegistryTest, StoreFailureIsReportedAndTheDefaultReturned) {
    store().SetInt(u"N", 5);
    // The store does hold 5, so a result of 9 shows that the default replaces a value that could
    // not be read.
    store().ForceStatus(u"N", vh::Store::kGet, kFailure);
    EXPECT_EQ(kwnrlget(u"N", 0, 9), 9);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[0].severity, 4);
    EXPECT_EQ(Line(0), "kwNameValueGet failed for N in kwnrlget");
    EXPECT_EQ(Messages()[1].code, static_cast<uint32_t>(kFailure));
    EXPECT_EQ(Messages()[1].severity, 4);
}

TEST_F(RegistryTest, FailedFailureLineIsIssuedToo) {
    store().SetInt(u"N", 5);
    store().ForceStatus(u"N", vh::Store::kGet, kFailure);
    // The line naming the key is the first message tried and is the one that fails. The store's
    // status still follows, and then the status of the failed line, so neither error is lost.
    host.messages().FailNext(static_cast<int32_t>(0x803FC0EEu));
    EXPECT_EQ(kwnrlget(u"N", 0, 9), 9);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[0].code, static_cast<uint32_t>(kFailure));
    EXPECT_EQ(Messages()[1].code, 0x803FC0EEu);
}

TEST_F(RegistryTest, NoMessageServiceStillReturnsDefaults) {
    host.platform()[26] = nullptr;
    store().SetText(u"T", u"bad");
    EXPECT_EQ(kwnrlget(u"T", 0, 4), 4);
    EXPECT_EQ(kwnrlook(u"T", 0, 6, {{u"GOOD", 1}}), 6);
    EXPECT_EQ(kwnrlimit(u"L", 0, 3), 3);
}

TEST_F(RegistryTest, IntegerTextRule) {
    // Accepted are leading blanks, one sign, at least one digit, then an optional point with only
    // zeros after it, and trailing blanks. Too large a positive number is held at 2^53. The marker
    // for invalid text is -2^53, so a negative overflow and the text of that very number both read
    // as invalid, and -(2^53 - 1) is the lowest value that can be returned.
    struct Case {
        const char16_t* text;
        int64_t want;
    } cases[] = {
        {u"7", 7}, {u"  -7", -7}, {u"+7", 7}, {u"7.000", 7}, {u"7.", 7}, {u"7 ", 7}, {u"0", 0},
        {u"7.5", kInvalidIntegerText}, {u"7x", kInvalidIntegerText}, {u"", kInvalidIntegerText},
        {u"-", kInvalidIntegerText}, {u" ", kInvalidIntegerText}, {u"7 8", kInvalidIntegerText},
        {u".5", kInvalidIntegerText}, {u"1e3", kInvalidIntegerText},
        {u"99999999999999999999", int64_t{1} << 53},
        {u"99999999999999999999junk", int64_t{1} << 53},  // the rest is ignored
        {u"-99999999999999999999", kInvalidIntegerText},
        {u"9007199254740991", 9007199254740991}, {u"-9007199254740991", -9007199254740991},
        {u"-9007199254740992", kInvalidIntegerText},  // the marker itself
    };
    for (const Case& c : cases) {
        std::u16string text(c.text);
        EXPECT_EQ(ParseIntegerText(text.data(), static_cast<int32_t>(text.size())), c.want)
            << std::string(text.begin(), text.end());
    }
}

TEST_F(RegistryTest, CountdownFromAbsent) {
    // An absent key is created with the full limit, and this first call returns it without
    // subtracting.
    EXPECT_EQ(kwnrlimit(u"L", 0, 100), 100);
    EXPECT_EQ(store().GetInt(u"L"), 100);
    // Call 2 gives 101 - 2 = 99 and call 100 gives 1, so a limit of 100 yields 100 positive
    // answers.
    for (int32_t call = 2; call <= 100; ++call) ASSERT_EQ(kwnrlimit(u"L", 0, 100), 101 - call);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kwnrlimit(u"L", 0, 100), 0);  // the 101st
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].code, 0x8C7FE8CAu);
    EXPECT_EQ(Messages()[0].severity, 2);
    EXPECT_EQ(Messages()[0].inserts.at(1), "L");
    // Zero comes back once, together with the message; later calls give -1. The stored count stays
    // at -1 instead of falling further, and the message is not repeated.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kwnrlimit(u"L", 0, 100), -1);
    EXPECT_EQ(store().GetInt(u"L"), -1);
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(RegistryTest, CountdownFromText) {
    // An existing value is lowered before it is returned, and the new count is stored as an
    // integer even where text stood before. Invalid text counts as 100 and gives 99, while an
    // absent key would give 100. The huge number is held at 2^53 and stored as 2^53 - 1, whose low
    // 32 bits are all ones, so the 32-bit result is -1.
    struct Case {
        const char16_t* text;
        int32_t want;
        int64_t stored;
        size_t errors;
    } cases[] = {
        {u"7.000", 6, 6, 0},
        {u"7.5", 99, 99, 1},  // invalid: restarts at 100
        {u"99999999999999999999", -1, (int64_t{1} << 53) - 1, 0},
        {u"1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Clearing the messages makes the error count below belong to this case alone.
        host.messages().Clear();
        store().SetText(u"L", c.text);
        EXPECT_EQ(kwnrlimit(u"L", 0, 100), c.want);
        EXPECT_EQ(store().GetInt(u"L"), c.stored);
        EXPECT_EQ(host.messages().CountCode(0x8C7FE8C8u), c.errors);
    }
}

TEST_F(RegistryTest, CountdownStoresTextWhereTheStoreInsists) {
    store().SetInt(u"L", 5);
    // The forced status meets the integer write; the text write that follows goes through. The
    // refusal is not reported, because the count was saved after all.
    store().ForceStatus(u"L", vh::Store::kSet, static_cast<int32_t>(0x803FC264u));
    EXPECT_EQ(kwnrlimit(u"L", 0, 100), 4);
    EXPECT_EQ(store().GetText(u"L"), u"4");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(RegistryTest, KeywordLookup) {
    // NO stands before NOTE so that a lookup matching only the beginning of a word would wrongly
    // give 9 for "Note". ALL maps to 0, which keeps a real match apart from the default of 4.
    const std::initializer_list<Keyword> words = {{u"NO", 9}, {u"ALL", 0}, {u"NOTE", 2}};
    struct Case {
        const char16_t* text;
        int32_t want;
    } cases[] = {{u"all", 0}, {u"ALL   ", 0}, {u"Note", 2}, {u"", 4}, {u"   ", 4}};
    for (const Case& c : cases) {
        store().SetText(u"M", c.text);
        EXPECT_EQ(kwnrlook(u"M", 0, 4, words), c.want);
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(kwnrlook(u"ABSENT", 0, 4, words), 4);
}

TEST_F(RegistryTest, UnknownKeywordIsReportedOnce) {
    // Leading blanks are part of the word, unlike trailing ones, so this text does not match ALL.
    store().SetText(u"M", u"  ALL");
    EXPECT_EQ(kwnrlook(u"M", 0, 4, {{u"ALL", 0}}), 4);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].code, 0x8C7FE8C9u);
    EXPECT_EQ(Messages()[0].inserts.at(1), "  ALL");
    // Reporting empties the key. The second lookup then finds an empty text, which gives the
    // default without a message.
    EXPECT_EQ(store().GetText(u"M"), u"");
    EXPECT_EQ(kwnrlook(u"M", 0, 4, {{u"ALL", 0}}), 4);
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(RegistryTest, KeywordLookupUpperCasesWithThePlatformOrItsOwnTable) {
    for (bool platform : {true, false}) {
        host.SetWideUpper(platform);
        // The last letter lies outside ASCII, so upper-casing only a to z would miss the match on
        // either path.
        store().SetText(u"M", u"warn\u00e9");
        EXPECT_EQ(kwnrlook(u"M", 0, 4, {{u"WARN\u00c9", 3}}), 3) << platform;
    }
}

TEST_F(RegistryTest, TracesEveryOperationWhileTheDebugKeyExists) {
    // The presence of this key turns tracing on, not its value: the next test stores an empty text
    // and is traced as well.
    store().SetText(u"OSENV.VAK_KWNR_DEBUG", u"1");
    store().SetInt(u"N", 5);
    kwnrlget(u"N", 0, 0);
    kwnrlget(u"ABSENT", 0, 3);
    kwnrdget(u"ABSENT", 0, 0.5);
    char16_t buffer[8];
    kwnrtget(u"ABSENT", 0, buffer, 8);
    std::vector<std::string> lines;
    for (const vh::ServiceMessage& m : Messages())
        if (m.kind == vh::ServiceMessage::kPrint) {
            EXPECT_EQ(m.severity, 1);
            lines.push_back(m.Utf8());
        }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "kwnrlget(N)=5");
    EXPECT_EQ(lines[1], "kwnrlget(ABSENT)=3");
    // Reals are padded with blanks on the left, so the blanks in the expected string matter.
    EXPECT_EQ(lines[2], "kwnrdget(ABSENT)=                 0.5");
    EXPECT_EQ(lines[3], "kwnrtget(ABSENT)=''");
}

TEST_F(RegistryTest, TracesKeywordTries) {
    store().SetText(u"OSENV.VAK_KWNR_DEBUG", u"");
    store().SetText(u"M", u"note");
    EXPECT_EQ(kwnrlook(u"M", 0, 4, {{u"NO", 9}, {u"NOTE", 2}}), 2);
    std::vector<std::string> lines;
    for (const vh::ServiceMessage& m : Messages()) lines.push_back(m.Utf8());
    ASSERT_EQ(lines.size(), 4u);
    // The lookup reads its text through kwnrtget, which traces first and shows the text as stored;
    // the later lines show it upper-cased. Each comparison adds a line up to the first match.
    EXPECT_EQ(lines[0], "kwnrtget(M)='note'");
    EXPECT_EQ(lines[1], "kwnrlook(M) 'NOTE' != 'NO' 9");
    EXPECT_EQ(lines[2], "kwnrlook(M) 'NOTE' == 'NOTE' 2");
    EXPECT_EQ(lines[3], "kwnrlook(M)=2 'NOTE'");
}

TEST_F(RegistryTest, TracedCountdownRestartLine) {
    store().SetText(u"OSENV.VAK_KWNR_DEBUG", u"");
    store().SetText(u"L", u"junk");
    // The key exists but holds no number, so the count restarts at 100 and this call already takes
    // one off.
    EXPECT_EQ(kwnrlimit(u"L", 0, 100), 99);
    bool restart = false;
    for (const vh::ServiceMessage& m : Messages())
        restart |= m.Utf8() ==
                   "kwNameValueGet failed for L in kwnrlimit. The existing value may not be a KWChar "
                   "string or VAKLONG.";
    EXPECT_TRUE(restart);
    // The type mismatch of the first read is issued while tracing.
    EXPECT_EQ(host.messages().CountCode(0x803FC264u), 1u);
}

}  // namespace

}  // namespace test_rng_kwnr
