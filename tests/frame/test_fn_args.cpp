// The argument and result layer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "frame/fn_args.h"
#include "host/core/vh_host.h"

namespace test_fn_args {

namespace {

using namespace vak;

// Spells exact NaN payloads and edge values that a decimal literal cannot express.
double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Two predicates run over the same values. IsMissing holds for the infinities and every NaN
// listed, HasMissingPattern only for the two rows whose top 16 bits are 0xFFFF. The value
// 0xFFF8000000000000 separates them: missing, yet outside the pattern.
TEST(Values, MissingIsEveryPatternWithAllExponentBits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        bool missing;  // the host's missing values
        bool pattern;  // the random-stream settings' narrower pattern
    } cases[] = {
        {MissingValue(), true, true},
        {FromBits(0xFFFF000000000000ull), true, true},  // top 16 bits
        {FromBits(0xFFF8000000000000ull), true, false},  // a NaN outside the pattern
        {std::nan(""), true, false},
        {inf, true, false},
        {-inf, true, false},
        {0.0, false, false},
        {-1.5, false, false},
        {std::numeric_limits<double>::max(), false, false},
        {FromBits(0x7FEFFFFFFFFFFFFFull), false, false},
    };
    for (const Case& c : cases) {
        // The message shows the bits, because different NaNs print alike as doubles.
        EXPECT_EQ(IsMissing(c.x), c.missing) << std::bit_cast<uint64_t>(c.x);
        EXPECT_EQ(HasMissingPattern(c.x), c.pattern) << std::bit_cast<uint64_t>(c.x);
    }
    // Compared as integers, since a NaN never equals itself.
    EXPECT_EQ(std::bit_cast<uint64_t>(MissingValue()), 0xFFFFD10000000000ull);
}

TEST(Values, DecimalFormatting) {
    struct Case {
        int64_t v;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"},
                 {INT32_MIN, "-2147483648"}, {INT64_MIN, "-9223372036854775808"},
                 {INT64_MAX, "9223372036854775807"}};
    for (const Case& c : cases) {
        // The longest result is INT64_MIN, a sign and 19 digits, so 20 characters; the returned
        // length marks the end of the text, not a terminator.
        char narrow[21];
        char16_t wide[21];
        int32_t n = FormatDecimal(c.v, narrow);
        EXPECT_EQ(std::string(narrow, static_cast<size_t>(n)), c.text);
        int32_t m = FormatDecimal(c.v, wide);
        // This has to stop the test, as the loop below trusts n as the length of both buffers.
        ASSERT_EQ(m, n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(wide[i], static_cast<char16_t>(c.text[i]));
    }
}

// A call frame with arguments as a host builds it.
class ArgsTest : public ::testing::Test {
protected:
    // The host is attached before the task is made from it. The frame starts without arguments;
    // each test adds its own with Num and Char.
    void SetUp() override {
        AttachHost(host.anchor());
        task = host.NewTask();
        frame.task = task->context();
        frame.callerKind = kCallerDataStep;
    }
    // Runs before the members are destroyed, so the attachment does not outlast the host.
    void TearDown() override { AttachHost(nullptr); }

    // The value lives in the fixture, so the frame's pointer stays good for the whole test. The
    // count only grows: Num(0) and Num(2) give 3, which leaves position 1 counted but without a
    // value.
    void Num(int32_t k, double v) {
        nums[k] = v;
        frame.args[k].value = &nums[k];
        if (frame.argCount <= k) frame.argCount = k + 1;
    }
    // The capacity is the text's size even when another length is passed in, so a test can hand
    // over a descriptor whose length disagrees with its text.
    void Char(int32_t k, const std::string& text, int64_t length = kTextLength) {
        texts[k] = text;
        chars[k] = CharValue{static_cast<int64_t>(text.size()), length == kTextLength ? static_cast<int64_t>(text.size()) : length,
                             texts[k].data()};
        frame.args[k].value = &chars[k];
        if (frame.argCount <= k) frame.argCount = k + 1;
    }

    // Negative lengths are themselves test input, so the marker is a value no test passes: -5 has
    // to reach the descriptor unchanged.
    static constexpr int64_t kTextLength = INT64_MIN;  // the text's own length
    vh::Host host;
    vh::Task* task = nullptr;
    CallFrame frame{};
    double nums[kMaxArgs] = {};
    CharValue chars[kMaxArgs] = {};
    std::string texts[kMaxArgs];
};

TEST_F(ArgsTest, PresenceNeedsPositionAndValue) {
    Num(0, 1);
    Num(2, 3);
    frame.args[1].value = nullptr;  // omitted
    EXPECT_TRUE(ArgPresent(&frame, 0));
    EXPECT_FALSE(ArgPresent(&frame, 1));
    EXPECT_TRUE(ArgPresent(&frame, 2));
    frame.argCount = 2;  // a value beyond the count does not count
    EXPECT_FALSE(ArgPresent(&frame, 2));
    EXPECT_FALSE(ArgPresent(&frame, -1));
    EXPECT_FALSE(ArgPresent(&frame, kMaxArgs));
    EXPECT_TRUE(NumArgMissing(&frame, 1));
    EXPECT_EQ(std::bit_cast<uint64_t>(NumArg(&frame, 1)), kMissingBits);
}

// The range is applied to the number before its fraction is cut off: 3.9 in 1..10 gives 3, but
// 10.99 is refused although it would truncate to 10, and -0.5 is refused for 0..5. Truncation goes
// toward zero, so -3.5 gives -3.
TEST_F(ArgsTest, IntegerArgumentsWithinARange) {
    struct Case {
        double x;
        int32_t lo, hi;
        bool ok;
        int32_t v;
    } cases[] = {
        {3.9, 1, 10, true, 3},        {1.0, 1, 10, true, 1},          {10.99, 1, 10, false, 0},
        {11.0, 1, 10, false, 0},      {0.99, 1, 10, false, 0},        {-0.5, 0, 5, false, 0},
        {-3.5, -10, 10, true, -3},    {2147483647.0, 1, INT32_MAX, true, INT32_MAX},
        {2147483647.5, 1, INT32_MAX, false, 0},  {2147483648.0, 1, INT32_MAX, false, 0},  {-2147483648.0, INT32_MIN, 0, true, INT32_MIN},
        {1e300, 1, INT32_MAX, false, 0},         {MissingValue(), 0, 10, false, 0},
        {std::numeric_limits<double>::infinity(), 0, INT32_MAX, false, 0},
    };
    for (const Case& c : cases) {
        Num(0, c.x);
        // No case expects -12345, so finding it afterwards proves that a refused argument leaves
        // the output alone.
        int32_t v = -12345;
        EXPECT_EQ(IntArg(&frame, 0, c.lo, c.hi, &v), c.ok) << c.x;
        EXPECT_EQ(v, c.ok ? c.v : -12345) << c.x;
    }
    int32_t v = 0;
    EXPECT_FALSE(IntArg(&frame, 1, 0, 10, &v));  // absent
}

TEST_F(ArgsTest, CharacterArguments) {
    Char(0, "lib.mem   ");
    TextArg raw = CharArg(&frame, 0);
    EXPECT_EQ(std::string(raw.text, static_cast<size_t>(raw.length)), "lib.mem   ");
    TextArg trimmed = TrimmedArg(&frame, 0);
    EXPECT_EQ(std::string(trimmed.text, static_cast<size_t>(trimmed.length)), "lib.mem");
    EXPECT_TRUE(CharArgGiven(&frame, 0));

    // An argument of blanks only is present, yet counts as not given and trims to length 0.
    Char(1, "    ");
    EXPECT_FALSE(CharArgGiven(&frame, 1));
    EXPECT_EQ(TrimmedArg(&frame, 1).length, 0);
    EXPECT_EQ(CharArg(&frame, 2).text, nullptr);  // absent
    EXPECT_EQ(CharArg(&frame, 2).length, 0);

    // The length is read as a 32-bit count; a negative one counts as empty.
    Char(3, "abc", (int64_t{1} << 32) + 2);
    // The low 32 bits of 2^32 + 2 are 2, so two of the three characters are seen.
    EXPECT_EQ(CharArg(&frame, 3).length, 2);
    Char(4, "abc", -5);
    EXPECT_EQ(CharArg(&frame, 4).length, 0);
    // The buffer is the caller's own storage even when the length reads as empty, so the write
    // shows up in the fixture's text.
    CharArgBuffer(&frame, 4)[0] = 'X';
    EXPECT_EQ(texts[4], "Xbc");
}

TEST_F(ArgsTest, RejectingRecordsFlagsAndReturnsTheArgumentError) {
    Num(0, 1);
    Char(1, "x");
    // The return value only says that an argument was at fault. The flag tells which one, and the
    // status passed in ends up in the task's status block as 70021.
    EXPECT_EQ(RejectArg(&frame, 1, kStatusBadIdentifier), kStatusArgError);
    EXPECT_EQ(frame.args[0].error, 0);
    EXPECT_EQ(frame.args[1].error, 1);
    EXPECT_EQ(GetStatusBlock(frame.task)->sysrc, 70021);
    EXPECT_GT(GetStatusBlock(frame.task)->messageLen, 0);
}

TEST_F(ArgsTest, IdentifiersNameOpenSlotsOfOneUse) {
    struct Open {
        bool dataSet;
        int32_t kind;  // 0: no file handle
    } opens[] = {{true, 0}, {false, kSlotFile}, {false, kSlotDirectory}, {false, kSlotMember}, {false, 0}};
    for (const Open& o : opens) {
        // The cases below name these slots by number, so the five are expected to come out as 1 to
        // 5 in this order.
        Slot* slot = SlotByNumber(frame.task, AllocSlot(frame.task));
        // The slot's own address serves as a handle, since the lookup under test only needs one
        // that is not null.
        if (o.dataSet) slot->dsHandle = slot;
        if (o.kind) slot->fileHandle = slot;
        slot->kind = o.kind;
        if (!o.dataSet && !o.kind) slot->dreadPosition = 1;  // busy, but neither
    }
    struct Case {
        double id;
        SlotUse use;
        int32_t slot;  // 0: none
    } cases[] = {
        {1, SlotUse::kDataSet, 1},   {1, SlotUse::kFile, 0},      {2, SlotUse::kFile, 2},
        {3, SlotUse::kFile, 0},      {3, SlotUse::kDirectory, 3}, {4, SlotUse::kFile, 4},
        {4, SlotUse::kDirectory, 0}, {2, SlotUse::kDataSet, 0},   {5, SlotUse::kDataSet, 0},
        {5, SlotUse::kFile, 0},      {6, SlotUse::kDataSet, 0},   {1.7, SlotUse::kDataSet, 1},
        {0.5, SlotUse::kDataSet, 0}, {MissingValue(), SlotUse::kDataSet, 0},
        {33, SlotUse::kDataSet, 0},
    };
    // A slot answers only to its own use: 3 is a directory and is refused as a file, while the
    // member in 4 counts as a file. Slot 5 is busy but answers to neither use tried. Fractions are
    // cut off, so 1.7 finds slot 1 and 0.5 finds none.
    for (const Case& c : cases) {
        Num(0, c.id);
        EXPECT_EQ(OpenSlotArg(&frame, c.use), c.slot ? SlotByNumber(frame.task, c.slot) : nullptr)
            << c.id << " " << static_cast<int>(c.use);
    }
}

TEST_F(ArgsTest, CharacterResultsStayWithinTheirCapacity) {
    struct Case {
        const char* text;
        int32_t len;
        int64_t capacity;
        int32_t stored;
        const char* area;  // the whole text area afterwards
    } cases[] = {
        {"HELLO", 5, 8, 5, "HELLO   "}, {"HELLO", 5, 3, 3, "HEL"}, {"HELLO", 0, 4, 0, "    "},
        {"HELLO", -1, 4, 0, "    "},    {"HELLO", 5, 0, 0, ""},     {"HELLO", 5, -3, 0, ""},
    };
    for (const Case& c : cases) {
        // The '#' filling shows which bytes were written: HELLO in a capacity of 8 must replace
        // the last three with blanks, and in a capacity of 3 is cut to HEL.
        std::string area(c.capacity > 0 ? static_cast<size_t>(c.capacity) : 0, '#');
        // The length starts at -1, which no case expects, so a call that forgets to set it is
        // noticed.
        CharValue result{c.capacity, -1, area.data()};
        EXPECT_EQ(PutCharResult(&result, c.text, c.len), c.stored);
        EXPECT_EQ(result.length, c.stored);
        EXPECT_EQ(area, c.area);
    }
    CharValue huge{int64_t{1} << 40, 0, nullptr};
    EXPECT_EQ(CharResultCapacity(&huge), 0);  // no text area, no room
}

// ResultFromStatus hands the status to the caller as the function's number and itself reports
// success. Fail does the opposite: it records the code in the status block and returns the failed
// status.
TEST_F(ArgsTest, ReturnCodeResults) {
    double result = -1;
    EXPECT_EQ(ResultFromStatus(&frame, &result, kStatusBadIdentifier), kStatusOk);
    EXPECT_EQ(result, 70021);
    EXPECT_EQ(ResultFromStatus(&frame, &result, 0), kStatusOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Fail(&frame, kStatusNoMemory), kStatusFailed);
    EXPECT_EQ(GetStatusBlock(frame.task)->sysrc, 10003);
}

}  // namespace

}  // namespace test_fn_args
