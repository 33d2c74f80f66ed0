// Text helpers over blank-padded, unterminated text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/fn_host.h"
#include "frame/fn_text.h"
#include "host/core/vh_host.h"

namespace test_fn_text {

namespace {

using namespace vak;

class TextTest : public ::testing::Test {
protected:
    void SetUp() override { AttachHost(host.anchor()); }
    void TearDown() override { AttachHost(nullptr); }
    vh::Host host;
};

std::string Field(const char* text, size_t n) { return std::string(text, n); }

TEST_F(TextTest, CopyPaddedCutsAndPads) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    CopyPadded("ABCDE", 5, out, 3);
    EXPECT_EQ(Field(out, 8), "ABCxxxxx");
    CopyPadded("ABCDE", 5, out, 8);
    EXPECT_EQ(Field(out, 8), "ABCDE   ");
    CopyPadded("ABCDE", 0, out, 8);
    EXPECT_EQ(Field(out, 8), "        ");
    CopyPadded(nullptr, 4, out, 2);
    EXPECT_EQ(Field(out, 2), "  ");
}

TEST_F(TextTest, CopyPaddedHandlesOverlapBothWays) {
    char buf[12];
    std::memcpy(buf, "ABCDEFGHIJKL", 12);
    CopyPadded(buf, 6, buf + 2, 8);  // forward overlap
    EXPECT_EQ(Field(buf, 12), "ABABCDEF  KL");
    std::memcpy(buf, "ABCDEFGHIJKL", 12);
    CopyPadded(buf + 2, 6, buf, 8);  // backward overlap
    EXPECT_EQ(Field(buf, 12), "CDEFGH  IJKL");
}

TEST_F(TextTest, CopyPaddedIgnoresNegativeWidthAndLength) {
    char out[4] = {'q', 'q', 'q', 'q'};
    CopyPadded("AB", 2, out, -3);
    EXPECT_EQ(Field(out, 4), "qqqq");
    CopyPadded("AB", -2, out, 4);
    EXPECT_EQ(Field(out, 4), "    ");
}

TEST_F(TextTest, TrimmedLength) {
    struct Case {
        const char* text;
        uint64_t len;
        uint64_t want;
    } cases[] = {
        {"AB  ", 4, 2},
        {"        ", 8, 0},
        {"", 0, 0},
        {"A\0  ", 4, 2},             // NUL is not trailing space
        {"A\t ", 3, 2},              // nor is tab
        {"X                   ", 20, 1},  // crosses several eight-byte steps
        {"ABCDEFGHIJKLMNOP        Q", 25, 25},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimmedLength(c.text, c.len), c.want) << c.text;
    EXPECT_EQ(TrimmedLength(nullptr, 9), 0u);
}

TEST_F(TextTest, ComparePadded) {
    struct Case {
        const char* a;
        int64_t lenA;
        const char* b;
        int64_t lenB;
        int64_t want;
    } cases[] = {
        {"ABC", 3, "ABC  ", 5, 0},
        {"AB", 2, "ABC", 3, -3},
        {"ABD", 3, "ABC", 3, 3},
        {"ABC", 3, "AB", 2, 3},
        {"AB\t", 3, "AB", 2, -3},     // a tab is below the blank
        {"AB", 2, "AB\t", 3, 3},
        {"AB!", 3, "AB", 2, 3},       // '!' is above it
        {"AB", 2, "AB!", 3, -3},
        {"ABCDEFGHIJ", 10, "ABCDEFGHIK", 10, -10},  // past the eight-byte step
        {"\xE9", 1, "e", 1, 1},       // unsigned bytes
        {nullptr, 5, "   ", 3, 0},    // null is empty and equals blanks
        {"", 0, "", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComparePadded(c.a, c.lenA, c.b, c.lenB), c.want)
            << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST_F(TextTest, ComparePaddedNoCaseUsesTheUpperCaseTable) {
    EXPECT_EQ(ComparePaddedNoCase("work", 4, "WORK    ", 8, 0), 0);
    EXPECT_EQ(ComparePaddedNoCase("worl", 4, "WORK", 4, 0), 4);
    EXPECT_EQ(ComparePaddedNoCase("wor", 3, "WORK", 4, 0), -4);
    EXPECT_EQ(ComparePaddedNoCase(nullptr, 3, "  ", 2, 0), 0);
    EXPECT_EQ(host.trace().Count(4, 65), 0u);
}

TEST_F(TextTest, MultiByteEncodingDefersToTheHost) {
    host.SetMultiByte(/*compareToo=*/false);
    char text[] = "abc";
    UpperInPlace(text, 3);
    EXPECT_STREQ(text, "ABC");
    EXPECT_EQ(host.trace().Count(0, 331), 1u);
    EXPECT_TRUE(host.VectorUsed(0));
    // Upper-casing goes to the host, comparisons stay local.
    EXPECT_EQ(ComparePaddedNoCase("a", 1, "A", 1, 0), 0);
    EXPECT_EQ(host.trace().Count(4, 65), 0u);

    host.SetMultiByte(/*compareToo=*/true);
    EXPECT_EQ(ComparePaddedNoCase("ab", 2, "AB  ", 4, 7), 0);
    ASSERT_EQ(host.trace().Count(4, 65), 1u);
    EXPECT_TRUE(host.VectorUsed(4));
}

TEST_F(TextTest, UpperInPlaceSingleByte) {
    char text[] = "lib.mem_1";
    UpperInPlace(text, 9);
    EXPECT_STREQ(text, "LIB.MEM_1");
    EXPECT_EQ(host.trace().Count(0, 331), 0u);
}

TEST_F(TextTest, FormatInt) {
    struct Case {
        int32_t value;
        const char* want;
    } cases[] = {{0, "0"}, {7, "7"}, {-5, "-5"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        char out[16];
        int32_t n = FormatInt(c.value, out);
        EXPECT_EQ(Field(out, static_cast<size_t>(n)), c.want);
    }
}

TEST_F(TextTest, FormatIntField) {
    struct Case {
        int32_t value;
        int32_t width;
        const char* want;
        int32_t status;
    } cases[] = {
        {12345, 4, "****", kStatusFieldOverflow},
        {-5, 2, "-5", 0},
        {-5, 1, "*", kStatusFieldOverflow},
        {0, 3, "  0", 0},
        {42, 6, "    42", 0},
        {INT32_MIN, 11, "-2147483648", 0},
    };
    for (const Case& c : cases) {
        char out[16];
        EXPECT_EQ(FormatIntField(c.value, out, c.width), c.status);
        EXPECT_EQ(Field(out, static_cast<size_t>(c.width)), c.want);
    }
}

TEST_F(TextTest, JoinParts) {
    char out[260];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(JoinParts(out, 256, '.', {{"WORK", 4}, {"CLASS", 5}, {"DATA", 4}}), 15);
    EXPECT_EQ(Field(out, 15), "WORK.CLASS.DATA");
    EXPECT_EQ(Field(out + 15, 241), std::string(241, ' '));
    EXPECT_EQ(out[256], 'x');

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(JoinParts(out, 7, '.', {{"WORK", 4}, {"CLASS", 5}, {"DATA", 4}}), 7);
    EXPECT_EQ(Field(out, 8), "WORK.CLx");

    // The separator is written even when no room is left for the next part.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(JoinParts(out, 5, '.', {{"WORK", 4}, {"CLASS", 5}}), 5);
    EXPECT_EQ(Field(out, 6), "WORK.x");

    // No separator when negative; a negative width ends the text with a NUL.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(JoinParts(out, -11, -1, {{"AB", 2}, {"CD", 2}}), 4);
    EXPECT_EQ(Field(out, 6), std::string("ABCD\0x", 6));

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(JoinParts(out, -4, '/', {{"AB", 2}, {"CD", 2}}), 3);
    EXPECT_EQ(Field(out, 5), std::string("AB/\0x", 5));
}

TEST_F(TextTest, AlignInField) {
    struct Case {
        const char* field;
        char code;
        const char* want;
        int32_t len;
        int32_t start;
    } cases[] = {
        {"  AB      ", 'C', "    AB    ", 2, 4},
        {"  AB      ", 'c', "    AB    ", 2, 4},
        {"  ABC     ", 'C', "   ABC    ", 3, 3},  // odd leftover blank goes right
        {"  A B     ", 'L', "A B       ", 3, 0},
        {"  A B     ", 'R', "       A B", 3, 7},
        {"ABCDEFGHIJ", 'R', "ABCDEFGHIJ", 10, 0},
        {"  AB      ", 'X', "  AB      ", 2, 2},  // unknown code: no move
        {"          ", 'L', "          ", 0, 0},
    };
    for (const Case& c : cases) {
        char field[11];
        std::memcpy(field, c.field, 11);
        int32_t len = -1, start = -1;
        AlignInField(field, 10, c.code, &len, &start);
        EXPECT_EQ(Field(field, 10), c.want) << c.field << " " << c.code;
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(start, c.start);
    }
    char field[4] = {'A', ' ', ' ', ' '};
    int32_t len = -1, start = -1;
    AlignInField(field, 0, 'L', &len, &start);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(start, 0);
    AlignInField(field, 4, 'R', nullptr, nullptr);
    EXPECT_EQ(Field(field, 4), "   A");
    char number[6] = {' ', ' ', ' ', '4', '2', 0};
    EXPECT_EQ(AlignInFieldLength(number, 5, 'L'), 2);
    EXPECT_EQ(Field(number, 5), "42   ");
}

TEST_F(TextTest, FindText) {
    EXPECT_EQ(FindText("NOSET,XYZ", 9, "XYZ", 3), 6);
    EXPECT_EQ(FindText("NOSET,XYZ", 9, "XYZ", -1), 6);  // NUL-terminated pattern
    EXPECT_EQ(FindText("NOSET,XYZ", 9, "XYZW", 4), -1);
    EXPECT_EQ(FindText("NOSET,XYZ", 9, "", 0), 0);
    EXPECT_EQ(FindText("NOSET", 9, nullptr, -1), 0);
    EXPECT_EQ(FindText("", 0, "A", 1), -1);
    EXPECT_EQ(FindText("AAB", 3, "AB", 2), 1);
    EXPECT_EQ(FindText("AB", 2, "ABC", 3), -1);
}

TEST_F(TextTest, FindSkipAndTable) {
    EXPECT_EQ(FindChar("A=B", 3, '='), 1);
    EXPECT_EQ(FindChar("A=B", 1, '='), -1);
    EXPECT_EQ(FindChar(nullptr, 3, '='), -1);
    EXPECT_EQ(FindChar("A=B", 0, 'A'), -1);
    EXPECT_EQ(SkipChar("  X", 3, ' '), 2);
    EXPECT_EQ(SkipChar("   ", 3, ' '), -1);
    EXPECT_EQ(SkipChar("X", -1, ' '), -1);
    uint8_t table[256] = {};
    table[','] = 1;
    table[0xFF] = 1;
    EXPECT_EQ(FindInTable("a b,c", 5, table), 3);
    EXPECT_EQ(FindInTable("ab\xFF", 3, table), 2);
    EXPECT_EQ(FindInTable("abc", 3, table), -1);
    EXPECT_EQ(FindInTable("abc", 0, table), -1);
}

// ---- the five helpers against byte loops of their definitions --------------
//
// Random texts of every length up to 80 and a few long ones, at every
// alignment, each in a heap block that ends where the text ends, so that a
// read past the end trips AddressSanitizer.

using Table = std::array<uint8_t, 256>;

uint64_t TrimmedByBytes(const char* t, uint64_t n) {
    if (!t) return 0;
    while (n > 0 && t[n - 1] == ' ') --n;
    return n;
}

// Compares as if the shorter text went on with blanks, mapping every byte
// (the padding too) through `map` when there is one.
int64_t ComparedByBytes(const char* a, int64_t lenA, const char* b, int64_t lenB, const uint8_t* map) {
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    auto at = [map](const char* t, int64_t len, int64_t i) {
        uint8_t c = i < len ? static_cast<uint8_t>(t[i]) : ' ';
        return map ? map[c] : c;
    };
    for (int64_t i = 0; i < std::max(lenA, lenB); ++i) {
        uint8_t ca = at(a, lenA, i), cb = at(b, lenB, i);
        if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
    }
    return 0;
}

int32_t FoundByBytes(const char* text, int32_t textLen, const char* pattern, int32_t patternLen) {
    if (patternLen < 0) patternLen = pattern ? static_cast<int32_t>(std::strlen(pattern)) : 0;
    if (patternLen == 0) return 0;
    for (int32_t s = 0; text && s + patternLen <= textLen; ++s) {
        int32_t k = 0;
        while (k < patternLen && text[s + k] == pattern[k]) ++k;
        if (k == patternLen) return s;
    }
    return -1;
}

std::vector<int32_t> TextLengths() {
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (int32_t n : {127, 128, 129, 200, 1000, 4099}) lengths.push_back(n);
    return lengths;
}

// A text at `offset` bytes into a block that ends with it; the bytes before
// it are a guard that nothing may write.
class Placed {
public:
    Placed(const std::string& text, size_t offset)
        : block_(new char[offset + text.size()]), offset_(offset), size_(text.size()) {
        std::memset(block_.get(), kGuard, offset);
        if (!text.empty()) std::memcpy(data(), text.data(), text.size());
    }
    char* data() { return block_.get() + offset_; }
    std::string text() { return std::string(data(), size_); }
    bool GuardIntact() const {
        for (size_t i = 0; i < offset_; ++i)
            if (block_[i] != kGuard) return false;
        return true;
    }

private:
    static constexpr char kGuard = 0x5A;
    std::unique_ptr<char[]> block_;
    size_t offset_;
    size_t size_;
};

class Texts {
public:
    explicit Texts(uint32_t seed) : rng_(seed) {}
    int32_t Below(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(n)); }

    // Blanks, both cases, bytes below and just above the blank, and bytes
    // above 0x80, among them those the odd table below remaps.
    char Byte() {
        static constexpr char kOthers[] = {'\0', '\t', '\x1F', '!', '0', '_', '\x7F', '@', '[', '`', '{'};
        static constexpr uint8_t kHigh[] = {0x80, 0xA0, 0xC9, 0xE9, 0xF7, 0xFF};
        switch (Below(10)) {
            case 0: case 1: case 2: return ' ';
            case 3: case 4: return static_cast<char>('a' + Below(26));
            case 5: case 6: return static_cast<char>('A' + Below(26));
            case 7: return kOthers[Below(sizeof kOthers)];
            case 8: return static_cast<char>(kHigh[Below(sizeof kHigh)]);
            default: return static_cast<char>(0x80 + Below(128));
        }
    }
    // Mostly ASCII letters; a share of texts has no byte above 0x7F at all.
    std::string Text(int32_t n) {
        const bool ascii = Below(3) == 0;
        std::string s(static_cast<size_t>(n), ' ');
        for (char& c : s)
            do c = Byte(); while (ascii && static_cast<uint8_t>(c) >= 0x80);
        return s;
    }
    // Flips the case of ASCII letters at random.
    std::string Recased(std::string s) {
        for (char& c : s)
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' && Below(2)) c = static_cast<char>(c ^ 0x20);
        return s;
    }

private:
    std::mt19937 rng_;
};

// Upper-case tables to run the table-driven helpers with.  Only the host's
// and "odd high half" upper-case ASCII exactly; the others must not take a
// shortcut that assumes it.
std::vector<std::pair<const char*, Table>> UpperTables(const uint8_t* hostTable) {
    Table host;
    std::memcpy(host.data(), hostTable, 256);
    std::vector<std::pair<const char*, Table>> tables;
    tables.push_back({"host", host});
    Table t = host;
    t['a'] = '#';
    tables.push_back({"'a' to '#'", t});
    t = host;
    t['z'] = 'z';
    tables.push_back({"'z' unchanged", t});
    t = host;
    t[0x7F] = ' ';
    tables.push_back({"0x7F to blank", t});
    t = host;
    t[' '] = '_';
    tables.push_back({"blank to '_'", t});
    t = host;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    tables.push_back({"no upper-casing", t});
    // ASCII upper-casing below 0x80; above it entries that give a blank, a
    // lower-case letter and bytes on both sides of the blank.
    t = host;
    t[0xA0] = ' ';
    t[0xE9] = 'e';
    t[0xC9] = 'e';
    t[0xFF] = 0x01;
    t[0x80] = 0xFF;
    tables.push_back({"odd high half", t});
    return tables;
}

// Puts `table` in anchor word 6 for the life of the object.
class UpperTableSwap {
public:
    UpperTableSwap(vh::Host& host, const Table& table)
        : slot_(host.anchorWords()[kAnchorUpperTable]), saved_(slot_) {
        slot_ = const_cast<uint8_t*>(table.data());
    }
    ~UpperTableSwap() { slot_ = saved_; }

private:
    void*& slot_;
    void* saved_;
};

TEST_F(TextTest, TrimmedLengthMatchesByteLoop) {
    Texts texts(1);
    for (int32_t len : TextLengths()) {
        for (int32_t run = 0; run <= len; run += (len <= 80 ? 1 : 1 + texts.Below(40))) {
            std::string s = texts.Text(len);
            std::fill(s.end() - run, s.end(), ' ');
            const size_t offset = static_cast<size_t>(texts.Below(16));
            Placed p(s, offset);
            uint64_t want = TrimmedByBytes(s.data(), s.size());
            ASSERT_EQ(TrimmedLength(p.data(), s.size()), want) << "length " << len << " run " << run
                                                                << " offset " << offset;
        }
    }
}

// Pairs of texts for the comparisons: the shorter one equal to the start of
// the longer (through `recase` for comparisons without case), the rest of
// the longer one blank, then each of those with one byte changed at every
// position of the longer, its padding included.
template <class Check>
void ForEachPair(Texts& texts, bool recase, Check check) {
    for (int32_t lenA : TextLengths()) {
        const int32_t lenBs[] = {lenA, lenA + 1, lenA + 17, lenA - 1, lenA - 16, texts.Below(lenA + 40)};
        for (int32_t lenB : lenBs) {
            if (lenB < 0) continue;
            const int32_t common = std::min(lenA, lenB), longer = std::max(lenA, lenB);
            std::string a = texts.Text(lenA);
            std::string b = a.substr(0, static_cast<size_t>(common));
            if (recase) b = texts.Recased(b);
            b.resize(static_cast<size_t>(lenB), ' ');
            if (lenA > lenB) std::fill(a.begin() + common, a.end(), ' ');
            const size_t offA = static_cast<size_t>(texts.Below(16));
            const size_t offB = static_cast<size_t>(texts.Below(16));
            const int32_t step = longer <= 80 ? 1 : 1 + texts.Below(20);
            for (int32_t d = -1; d < longer; d += step) {
                std::string x = a, y = b;
                if (d >= 0) {
                    // Change the byte at d in a text that has it (the longer
                    // one past the common part).
                    std::string& t = d >= lenA ? y : d >= lenB ? x : texts.Below(2) ? x : y;
                    char c;
                    do c = texts.Byte(); while (c == t[static_cast<size_t>(d)]);
                    t[static_cast<size_t>(d)] = c;
                }
                Placed px(x, offA), py(y, offB);
                if (!check(px.data(), lenA, py.data(), lenB)) return;
            }
        }
    }
}

TEST_F(TextTest, ComparePaddedMatchesByteLoop) {
    Texts texts(2);
    ForEachPair(texts, false, [](const char* a, int32_t lenA, const char* b, int32_t lenB) {
        int64_t want = ComparedByBytes(a, lenA, b, lenB, nullptr);
        int64_t got = ComparePadded(a, lenA, b, lenB);
        EXPECT_EQ(got, want) << Field(a, lenA) << "|" << Field(b, lenB) << "|";
        return got == want;
    });
}

TEST_F(TextTest, ComparePaddedNoCaseMatchesByteLoopForAnyTable) {
    for (const auto& [name, table] : UpperTables(host.upperTable())) {
        UpperTableSwap swap(host, table);
        Texts texts(3);
        ForEachPair(texts, true, [&](const char* a, int32_t lenA, const char* b, int32_t lenB) {
            int64_t want = ComparedByBytes(a, lenA, b, lenB, table.data());
            int32_t got = ComparePaddedNoCase(a, lenA, b, lenB, 0);
            EXPECT_EQ(got, want) << name << ": " << Field(a, lenA) << "|" << Field(b, lenB) << "|";
            return got == want;
        });
    }
    EXPECT_EQ(host.trace().Count(4, 65), 0u);
}

TEST_F(TextTest, NullAndNegativeLengthsAreEmpty) {
    const std::string blanks(40, ' ');
    const std::string word = "Word" + std::string(36, ' ');
    const std::string tab = std::string(39, ' ') + "\t";
    struct Case {
        const char* a;
        int32_t lenA;
        const char* b;
        int32_t lenB;
        int32_t want;
    } cases[] = {
        {nullptr, 40, blanks.data(), 40, 0},
        {word.data(), -1, blanks.data(), 40, 0},
        {nullptr, 3, word.data(), 40, -1},
        {word.data(), 40, nullptr, 40, 1},
        {word.data(), 40, word.data(), -40, 1},
        {nullptr, -1, tab.data(), 40, 40},
        {tab.data(), 40, tab.data(), -2, -40},
        {nullptr, 2, "a", 1, -1},
        {"a", -5, nullptr, 9, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComparePadded(c.a, c.lenA, c.b, c.lenB), c.want) << c.lenA << " " << c.lenB;
        EXPECT_EQ(ComparePaddedNoCase(c.a, c.lenA, c.b, c.lenB, 0), c.want) << c.lenA << " " << c.lenB;
    }
}

TEST_F(TextTest, UpperInPlaceMatchesByteLoopForAnyTable) {
    for (const auto& [name, table] : UpperTables(host.upperTable())) {
        UpperTableSwap swap(host, table);
        Texts texts(4);
        for (int32_t len : TextLengths()) {
            for (size_t offset = 0; offset < 16; ++offset) {
                std::string s = texts.Text(len), want = s;
                for (char& c : want) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
                Placed p(s, offset);
                UpperInPlace(p.data(), len);
                ASSERT_EQ(p.text(), want) << name << " length " << len << " offset " << offset;
                ASSERT_TRUE(p.GuardIntact()) << name << " length " << len << " offset " << offset;
            }
        }
    }
    EXPECT_EQ(host.trace().Count(0, 331), 0u);
}

TEST_F(TextTest, UpperInPlaceUpperCasesEachByteOnce) {
    // An entry above 0x80 that gives a lower-case letter, in bytes that the
    // last 16 of a 40-byte text share with the 16 before them.
    Table table;
    std::memcpy(table.data(), host.upperTable(), 256);
    table[0xE9] = 'e';
    UpperTableSwap swap(host, table);
    std::string text = "abcdefghijklmnopqrstuvwxyz0123456789abcd";
    text[26] = '\xE9';
    UpperInPlace(text.data(), 40);
    EXPECT_EQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZe123456789ABCD");
}

TEST_F(TextTest, FindTextMatchesByteLoop) {
    Texts texts(5);
    const char kAlphabet[] = {'A', 'B', ' ', 'a', '\xE9'};  // few letters: many near misses
    for (int32_t len : TextLengths()) {
        for (int32_t round = 0; round < 24; ++round) {
            std::string s(static_cast<size_t>(len), ' ');
            for (char& c : s) c = kAlphabet[texts.Below(5)];
            std::string pattern;
            const int32_t m = round < 20 ? 1 + round : 1 + texts.Below(len + 3);
            if (round % 3 != 2 && m <= len) {
                // A piece of the text (near its end every other time), or
                // that piece with its last byte or a middle one changed.
                const int32_t at = round % 2 ? len - m - texts.Below(std::min(len - m, 3) + 1)
                                             : texts.Below(len - m + 1);
                pattern = s.substr(static_cast<size_t>(at), static_cast<size_t>(m));
                if (round % 3 == 1) pattern[static_cast<size_t>(round % 4 ? m - 1 : m / 2)] = 'b';
            } else {
                for (int32_t k = 0; k < m; ++k) pattern += kAlphabet[texts.Below(5)];
            }
            const size_t offset = static_cast<size_t>(texts.Below(16));
            Placed pt(s, offset), pp(pattern, static_cast<size_t>(texts.Below(16)));
            const int32_t plen = static_cast<int32_t>(pattern.size());
            const int32_t want = FoundByBytes(s.data(), len, pattern.data(), plen);
            ASSERT_EQ(FindText(pt.data(), len, pp.data(), plen), want)
                << Field(s.data(), s.size()) << "|" << pattern << "| offset " << offset;
            ASSERT_EQ(FindText(pt.data(), len, pattern.c_str(), -1), want) << "NUL-terminated";
        }
    }
}

}  // namespace

}  // namespace test_fn_text
