// Host message catalogue, formatter, notes, options and the small text
// services of vectors 0, 4 and 39.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/vh_test_util.h"

namespace vh_messages_test {

namespace {

using vhtest::Int32Bytes;
using vhtest::VectorEntry;

using InsertsFn = void (*)(int32_t, ...);
using StatusFn = int32_t (*)(void*, char*, int32_t, int32_t, int32_t, int32_t);
using FormatFn = int32_t (*)(void*, char*, int32_t, const char*, ...);

// Fetches a status text through entry 104 of vector 39 into a buffer that is eight bytes larger
// than the stated capacity and filled with '#'. The byte just after the returned length must still
// be '#', which catches an overrun and also a terminator the caller did not ask for. The extra
// bytes keep that check inside the buffer when the text fills the whole capacity, or when the
// capacity is 0.
std::string StatusVia104(vh::Host& host, uint32_t code, int32_t capacity = 512) {
    std::vector<char> buf(static_cast<size_t>(capacity) + 8, '#');
    int32_t n = VectorEntry<StatusFn>(host, 39, 104)(nullptr, buf.data(), static_cast<int32_t>(code), capacity, 0, 0);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    EXPECT_EQ(buf[static_cast<size_t>(n)], '#') << "wrote past the length it returned";
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Builds a 120-byte name record: the library blank-padded in bytes 0 to 7, the member's length as
// an int16 at offset 48, and the member from offset 50 in a 32-byte blank-padded field. The other
// bytes stay zero. Nothing is checked here, so the caller must pass a library of at most 8
// characters and a member of at most 32.
std::string NameRecord(const char* lib, const char* member) {
    std::string r(120, '\0');
    std::memset(&r[0], ' ', 8);
    std::memcpy(&r[0], lib, std::strlen(lib));
    int16_t len = static_cast<int16_t>(std::strlen(member));
    std::memcpy(&r[48], &len, 2);
    std::memset(&r[50], ' ', 32);
    std::memcpy(&r[50], member, std::strlen(member));
    return r;
}

TEST(StatusText, InsertsAreUsedOnceAndDecodedPerMessage) {
    vh::Host host;
    auto inserts = VectorEntry<InsertsFn>(host, 0, 144);
    // The count is followed by one pointer and length pair per insert. The three trailing blanks
    // belong to the insert but must not reach the text, which reads "MYLIB is".
    inserts(1, "MYLIB   ", 8);
    EXPECT_EQ(host.PendingInserts().size(), 1u);
    EXPECT_EQ(StatusVia104(host, 0x80403806u), "Library reference MYLIB is not assigned.");
    EXPECT_TRUE(host.PendingInserts().empty());
    // The first lookup consumed the insert, so the same code now yields an empty name between its
    // two blanks.
    EXPECT_EQ(StatusVia104(host, 0x80403806u), "Library reference  is not assigned.");

    // An integer insert (address of an int32, length 4) and a name record.
    char field[] = "12        ";
    std::string rec = NameRecord("WORK", "CLASS");
    inserts(2, field, 10, rec.data(), 120);
    // A 10-byte character field comes out trimmed as 12, and the 120-byte record comes out as
    // library and member joined by a dot.
    EXPECT_EQ(StatusVia104(host, 0x8001F82Du), "Variable 12 is not in data set WORK.CLASS.");
    int32_t len = 4;
    char part[34] = {};
    int16_t plen = 4;
    std::memcpy(part, &plen, 2);
    std::memcpy(part + 2, "2BAD                            ", 32);
    // Here the first insert is a binary 4 that does not appear in the text. The second is a
    // 34-byte block, an int16 length followed by 32 blank-padded characters, and it prints as
    // 2BAD.
    inserts(2, &len, 4, part, 34);
    EXPECT_EQ(StatusVia104(host, 0x8001F809u), "2BAD is not a valid variable name.");
    EXPECT_TRUE(host.errors().empty());
}

TEST(StatusText, ModuleMadeTextPassesThroughExactly) {
    vh::Host host;
    const char text[] = "Unsupported runtime environment.  ";
    // The length leaves out the terminator but keeps the two trailing blanks. Unlike the library
    // name above, this insert must come back with its blanks intact.
    VectorEntry<InsertsFn>(host, 0, 144)(1, text, static_cast<int>(sizeof text - 1));
    EXPECT_EQ(StatusVia104(host, 0x80000805u), std::string(text, sizeof text - 1));
}

TEST(StatusText, FlagBitsAreIgnoredAndUnknownCodesAreGeneric) {
    vh::Host host;
    EXPECT_EQ(StatusVia104(host, 0x80003815u | 0x00400000u), "Invalid identifier.");
    // The mask sets bits 22 to 30 and leaves the sign bit and the low 22 bits alone, so the same
    // catalogue entry must be found.
    EXPECT_EQ(StatusVia104(host, 0x80003815u | 0x7FC00000u), "Invalid identifier.");
    EXPECT_EQ(StatusVia104(host, 0x80001234u), "Status code 0x80001234.");
    EXPECT_EQ(StatusVia104(host, 0x801u), "End of data.");
    // A capacity of 6 keeps the first six characters, and a capacity of 0 must leave even the
    // first buffer byte untouched.
    EXPECT_EQ(StatusVia104(host, 0x80000803u, 6), "Out of");
    EXPECT_EQ(StatusVia104(host, 0x80000803u, 0), "");
    EXPECT_EQ(host.log().entries().back().kind, vh::LogEntry::kStatus);
    EXPECT_EQ(host.log().entries().back().number, static_cast<int32_t>(0x80000803u));
}

TEST(StatusText, EveryStatusTheModuleRecordsHasAText) {
    const uint32_t codes[] = {
        0x80000803, 0x80000805, 0x8000080B, 0x80001004, 0x8000100B, 0x8000100C, 0x8000100E, 0x8000100F,
        0x80001011, 0x80001012, 0x80001013, 0x80001017, 0x80001018, 0x80001019, 0x80001020, 0x80001021,
        0x8000200A, 0x8000200D, 0x8000380F, 0x80003815, 0x80003816, 0x80003819, 0x8000381F, 0x8001C803,
        0x8001D84A, 0x8001D84B, 0x8001D84C, 0x8001D84D, 0x8001D84E, 0x8001D84F, 0x8001F809, 0x8001F82D,
        0x8001F84B, 0x8001F857, 0x8001F860, 0x8001F86D, 0x8017210A, 0x801740DF, 0x801740E0, 0x801740E1,
        0x80403806, 0x8040380F, 0x80403812, 0x8041F80F, 0x8041F811, 0x8041F842, 0x0001D808, 0x0401F941,
        0x00000801, 0x0000380D, 0x8001D802,
    };
    // Codes with and without the sign bit are covered; a missing template is reported by its code
    // in hex.
    for (uint32_t c : codes) {
        EXPECT_FALSE(vh::Host::StatusTemplate(static_cast<int32_t>(c)).empty()) << std::hex << c;
    }
    // Two inserts where the first is the length as an integer.
    EXPECT_EQ(vh::Host::StatusText(static_cast<int32_t>(0x80003816u), {Int32Bytes(3), "XYZ"}),
              "XYZ is not a known attribute or information item.");
    EXPECT_EQ(vh::Host::StatusText(static_cast<int32_t>(0x8001F857u), {Int32Bytes(9), "LONGLIBRF"}),
              "Library reference LONGLIBRF is longer than 8 characters.");
}

TEST(StatusText, BadInsertsAreRecorded) {
    vhtest::QuietHost host;
    auto inserts = VectorEntry<InsertsFn>(host, 0, 144);
    inserts(1, nullptr, 5);
    inserts(-1);
    inserts(1, "abc", -2);
    // A null pointer with a positive length, a negative count and a negative length each add one
    // error. None may leave an insert pending, which the empty name in the next check confirms.
    EXPECT_EQ(host.errors().size(), 3u);
    EXPECT_EQ(StatusVia104(host, 0x80403806u), "Library reference  is not assigned.");
}

TEST(Formatter, DirectivesOfTheModulesFormats) {
    vh::Host host;
    auto fmt = VectorEntry<FormatFn>(host, 39, 95);
    char buf[256];
    struct Case {
        std::function<int32_t(char*, int32_t)> call;
        std::string want;
    };
    void* h = host.serviceHandle();
    // A leading %1z produces no output, while the same characters later in a format are copied as
    // they stand. The %*s directive takes a length and then a pointer, so 3 with "abcdef" gives
    // "abc". The %*b directive takes the same pair but drops trailing blanks: "PCT     " with
    // length 8 prints PCT, and three blanks print nothing.
    const Case cases[] = {
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%1zUnsupported runtime environment."); },
         "Unsupported runtime environment."},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%1zName %*s is invalid.", 3, "abcdef"); },
         "Name abc is invalid."},
        {[&](char* b, int32_t c) {
             const char padded[4] = {'a', 'b', 'c', 'd'};  // no NUL: read exactly the length
             return fmt(h, b, c, "%1z[%*s]", 4, padded);
         },
         "[abcd]"},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%*b%d.%d", 8, "PCT     ", 6, 1); }, "PCT6.1"},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%*b%d.", 3, "   ", 8); }, "8."},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%s=%d, %i%%", "x", -12, 7); }, "x=-12, 7%"},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "[%5d|%-3s|%03d]", 42, "a", 7); }, "[   42|a  |007]"},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "keep %1z when not leading"); }, "keep %1z when not leading"},
        {[&](char* b, int32_t c) { return fmt(h, b, c, "%s", static_cast<const char*>(nullptr)); }, "(null)"},
    };
    for (const Case& c : cases) {
        std::memset(buf, '#', sizeof buf);
        int32_t n = c.call(buf, 256);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.want);
        // The formatter returns the length and writes no terminator, so the byte after the text
        // keeps its fill.
        EXPECT_EQ(buf[n], '#');
    }
    // Truncated to the capacity.
    int32_t n = fmt(h, buf, 4, "%1z%s", "abcdef");
    // The result is the number of characters stored, 4, and not the 6 that the full text would
    // need as snprintf would report.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(Notes, LineNoteAndCataloguedMessageAreLogged) {
    vh::Host host;
    // The length of 6 cuts the exclamation mark off the seven-character text.
    VectorEntry<void (*)(void*, const char*, int32_t)>(host, 39, 99)(nullptr, "a line!", 6);
    // The format is taken up to its given length.
    VectorEntry<void (*)(void*, const char*, int32_t, ...)>(host, 39, 102)(
        nullptr, "%*s: %*sIGNORED", 8, 4, "NAMEXX", 5, "value...");
    const char arg[] = "much-too-long-reference";
    // This call carries no format, only the group 744, the number 221 and a mix of strings and
    // integers. The log must hold the integers as decimal text, so the 23-character length of the
    // argument appears as "23".
    VectorEntry<void (*)(void*, int32_t, int32_t, ...)>(host, 39, 125)(
        nullptr, 744, 221, "LIBREF", static_cast<int>(sizeof arg - 1), arg, 8);
    const auto& log = host.log().entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, vh::LogEntry::kLine);
    EXPECT_EQ(log[0].text, "a line");
    EXPECT_EQ(log[1].kind, vh::LogEntry::kNote);
    EXPECT_EQ(log[1].text, "NAME: value");
    EXPECT_EQ(log[2].kind, vh::LogEntry::kCatalogued);
    EXPECT_EQ(log[2].group, 744);
    EXPECT_EQ(log[2].number, 221);
    EXPECT_EQ(log[2].args, (std::vector<std::string>{"LIBREF", "23", arg, "8"}));
}

TEST(Notes, RecordedOnlyEntriesAndSessionText) {
    vh::Host host;
    VectorEntry<void (*)(void*, int32_t)>(host, 39, 108)(nullptr, -1);
    VectorEntry<void (*)(void*, int32_t, int32_t)>(host, 39, 138)(nullptr, 28, 1);
    char out[10] = "xxxxxxxxx";
    // The session text is written as 8 characters including its trailing blank, with no
    // terminator, so the ninth byte keeps its x.
    VectorEntry<void (*)(char*)>(host, 39, 194)(out);
    EXPECT_EQ(std::string(out, 9), "VAKHOST x");
    auto setting = host.trace().Calls(39, 138);
    ASSERT_EQ(setting.size(), 1u);
    // Trace arguments are indexed by parameter position, with the null first argument at index 0.
    EXPECT_EQ(setting[0].args[1], 28);
    EXPECT_EQ(setting[0].args[2], 1);
    EXPECT_EQ(host.trace().Calls(39, 108).at(0).args[1], -1);
}

using OptionTextFn = int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t*, int32_t, void*);
using OptionValueFn = int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t, void*);

TEST(Options, StartupTextIsCopiedUpToTheCapacity) {
    vh::Host host;
    auto get = VectorEntry<OptionTextFn>(host, 39, 56);
    char buf[32];
    char* p = buf;
    int32_t len = 1024;
    // The text entry gets the address of the buffer pointer, not the buffer itself, and the length
    // is both input and output: capacity going in, characters copied coming out. With no startup
    // text set, the call still succeeds and returns length 0.
    EXPECT_EQ(get(nullptr, 4163, 0, 0, 0, &p, &len, 0, host.serviceHandle()), 0);
    EXPECT_EQ(len, 0);
    host.SetStartupOptions("-rngseed=5 -nonotes");
    len = 32;
    EXPECT_EQ(get(nullptr, 4163, 0, 0, 0, &p, &len, 0, host.serviceHandle()), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "-rngseed=5 -nonotes");
    len = 5;
    // Truncation is not an error: the status stays 0 and the length comes back as 5.
    EXPECT_EQ(get(nullptr, 4163, 0, 0, 0, &p, &len, 0, host.serviceHandle()), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "-rngs");
}

TEST(Options, CharacterOptionsByNameOrNumber) {
    vh::Host host;
    auto get = VectorEntry<OptionTextFn>(host, 39, 56);
    host.SetCharOption(4291, "yes");
    host.SetCharOption("encoding", "latin1");
    char buf[8] = "-------";
    struct {
        char* text;
        int64_t capacity;
    } rec{buf, 1};
    int32_t len = -1;
    // With 1 as the fifth argument, the target is a record of a pointer and a 64-bit capacity, and
    // the length is pure output. A capacity of 1 stores only the y of "yes", leaving the dash
    // after it.
    EXPECT_EQ(get(nullptr, 4291, 0, 0, 1, &rec, &len, 0, nullptr), 0);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(std::string(buf, 2), "y-");
    rec.capacity = 8;
    // When a name is given, the second argument no longer carries an option number. A 0 there
    // still finds the option, and the upper-case name matches the lower-case one it was set under.
    EXPECT_EQ(get("ENCODING", 0, 0, 0, 1, &rec, &len, 0, nullptr), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "latin1");
    std::memcpy(buf, "-------", 8);
    // An option that was not set gives a nonzero status and leaves the buffer as it was.
    EXPECT_NE(get(nullptr, 4292, 0, 0, 1, &rec, &len, 0, nullptr), 0);
    EXPECT_EQ(std::string(buf), "-------");
}

TEST(Options, NumericOptionsAsRawBytesOrReal) {
    vh::Host host;
    auto get = VectorEntry<OptionValueFn>(host, 39, 57);
    uint8_t raw[8] = {};
    // The fifth argument selects the form of the result: 0 copies the eight raw bytes, 4 delivers
    // a double. YEARCUTOFF is present in a new host without being set, and its raw bytes are the
    // double 1940.
    ASSERT_EQ(get("YEARCUTOFF", 10, 0, 0, 0, raw, 0, nullptr), 0);
    double v = 0;
    std::memcpy(&v, raw, 8);
    EXPECT_EQ(v, 1940.0);
    host.SetOption(4218, 1.0);
    double d = 0;
    EXPECT_EQ(get(nullptr, 4218, 0, 0, 4, &d, 0, nullptr), 0);
    EXPECT_EQ(d, 1.0);
    // The name is taken to its length; case does not matter.
    host.SetOptionRaw("yearcutoff", {1, 2, 3, 4, 5, 6, 7, 8});
    // A length of 10 hides the trailing XX. The raw bytes set under the lower-case name have
    // replaced the default value.
    EXPECT_EQ(get("YearCutoffXX", 10, 0, 0, 0, raw, 0, nullptr), 0);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[7], 8);

    double untouched = 3.5;
    // A failed lookup must not write to the output, so the caller's 3.5 survives.
    EXPECT_NE(get("NOSUCH", 6, 0, 0, 4, &untouched, 0, nullptr), 0);
    EXPECT_EQ(untouched, 3.5);
    host.RemoveOption("YEARCUTOFF");
    EXPECT_NE(get("YEARCUTOFF", 10, 0, 0, 0, raw, 0, nullptr), 0);
}

TEST(Options, ForcedStatusAppliesToTheNextLookups) {
    vh::Host host;
    auto get = VectorEntry<OptionValueFn>(host, 39, 57);
    double d = 0;
    // The count of 2 covers the next two lookups, which fail without writing a value even though
    // the option exists. The third lookup works normally again, so the forced status does not
    // linger.
    host.ForceOptionStatus(static_cast<int32_t>(0x8000100Bu), 2);
    EXPECT_EQ(get("YEARCUTOFF", 10, 0, 0, 4, &d, 0, nullptr), static_cast<int32_t>(0x8000100Bu));
    EXPECT_EQ(get("YEARCUTOFF", 10, 0, 0, 4, &d, 0, nullptr), static_cast<int32_t>(0x8000100Bu));
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(get("YEARCUTOFF", 10, 0, 0, 4, &d, 0, nullptr), 0);
    EXPECT_EQ(d, 1940.0);
}

TEST(ParseInt, SignAndDigitsFromTheStart) {
    vh::Host host;
    auto parse = VectorEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t*, int32_t*)>(host, 0, 320);
    struct Case {
        const char* text;
        int32_t len;
        bool ok;
        int32_t consumed, value;
    };
    // Parsing starts at the first character, so a leading blank fails, and it stops at the first
    // non-digit or at the given length: "+7 x" consumes 2 characters including the sign. A value
    // outside the int32 range is an error and is not clamped, which is why -2147483648 passes and
    // 2147483648 fails.
    const Case cases[] = {
        {"123abc", 6, true, 3, 123},      {"-45", 3, true, 3, -45},
        {"+7 x", 4, true, 2, 7},          {"12", 1, true, 1, 1},
        {"0", 1, true, 1, 0},             {"2147483647", 10, true, 10, 2147483647},
        {"-2147483648", 11, true, 11, INT32_MIN},
        {" 5", 2, false, 0, 0},           {"x1", 2, false, 0, 0},
        {"-", 1, false, 0, 0},            {"", 0, false, 0, 0},
        {"99999999999", 11, false, 0, 0}, {"2147483648", 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t consumed = -9, value = -9;
        int32_t status = parse(c.text, c.len, 0, &consumed, &value);
        EXPECT_EQ(status == 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(consumed, c.consumed) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            // On failure the caller's value must stay at its -9 marker. The consumed count is not
            // checked in that case.
            EXPECT_EQ(value, -9) << c.text;
        }
    }
}

TEST(TextServices, UpperCasingAndPaddedComparison) {
    vh::Host host;
    auto upper = VectorEntry<void (*)(char*, int32_t)>(host, 0, 331);
    char text[] = "abc\xE9\xF7\xFFz";
    // The length of 6 stops before the final z, which must stay lower case. Casing follows
    // Latin-1: E9 becomes C9, while F7 is the division sign and FF has no upper-case form in that
    // set, so both are unchanged.
    upper(text, 6);
    EXPECT_EQ(std::string(text), "ABC\xC9\xF7\xFFz");
    EXPECT_EQ(host.trace().Count(0, 331), 1u);

    auto cmp = VectorEntry<int32_t (*)(const char*, int64_t, const char*, int64_t, int64_t)>(host, 4, 65);
    struct Case {
        const char* a;
        const char* b;
        int32_t want;
    };
    // The result is the one-based position of the first difference, negative when the first text
    // sorts lower. Case is ignored and the shorter text is treated as blank-padded, so "ab" equals
    // "ab  ", while "ab" against "abc" compares a blank with c at position 3 and gives -3.
    const Case cases[] = {
        {"abc", "ABC", 0}, {"abc", "abd", -3}, {"abd", "abc", 3}, {"ab", "ab  ", 0},
        {"ab  ", "ab", 0}, {"ab", "abc", -3},  {"abc", "ab", 3},  {"\xE9t\xE9", "\xC9T\xC9", 0},
        {"", "", 0},       {"", "a", -1},      {"b", "a", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmp(c.a, static_cast<int64_t>(std::strlen(c.a)), c.b, static_cast<int64_t>(std::strlen(c.b)), 0),
                  c.want)
            << c.a << " vs " << c.b;
    }
}

}  // namespace

}  // namespace vh_messages_test
