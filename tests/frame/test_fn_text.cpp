// Text helpers over blank-padded, unterminated text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/fn_host.h"
#include "frame/fn_text.h"
#include "host/vh_host.h"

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

}  // namespace
