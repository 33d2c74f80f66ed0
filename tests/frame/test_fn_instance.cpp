// Instance state, start-up options, handle table and outcome recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "frame/fn_host.h"
#include "frame/fn_instance.h"
#include "host/core/vh_host.h"
#include "tests/frame/fn_stream_stub.h"

namespace test_fn_instance {

namespace {

using namespace vak;

// Each test gets a fresh host, attached as the current one, and one new task. The stub's stream
// requests are shared by the whole test program, so they are cleared before and after each test;
// otherwise a count or a forced null answer would leak into the next one.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TaskStreamRequests() = {};
        AttachHost(host.anchor());
        task = host.NewTask();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the library is detached
        // while the host still exists.
        AttachHost(nullptr);
        test::TaskStreamRequests() = {};
    }
    void* ctx() { return task->context(); }
    // Reads module word 37 as it stands and creates nothing, so a test can tell whether an
    // instance has been published yet.
    InstanceState* Instance() { return static_cast<InstanceState*>(task->ModuleWord(37)); }

    vh::Host host;
    vh::Task* task = nullptr;
};

TEST_F(InstanceTest, FirstStatusBlockCreatesThePublishedInstance) {
    // Set before the first GetStatusBlock, because the cutoff is fetched while the instance is
    // being initialised and then kept in it.
    host.SetOption("YEARCUTOFF", 1926.0);
    StatusBlock* sb = GetStatusBlock(ctx());
    ASSERT_NE(sb, nullptr);
    InstanceState* state = Instance();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->status, sb);
    EXPECT_EQ(host.trace().Count(0, 192), 1u);

    auto block = task->pool().Find(state);
    ASSERT_TRUE(block);
    // The instance block and the status block are separate pool allocations. The instance's flags
    // are the status block's 8198 plus 4096, which makes 12294.
    EXPECT_EQ(block->size, 224);
    EXPECT_EQ(block->flags, 12294);
    EXPECT_EQ(task->pool().Find(sb)->size, 1048);
    EXPECT_EQ(task->pool().Find(sb)->flags, 8198);

    // One stream for this task; what it holds is the random library's
    // business (test_rng_stream).
    EXPECT_EQ(state->stream, test::StubStream());
    EXPECT_EQ(test::TaskStreamRequests().count, 1);
    EXPECT_EQ(test::TaskStreamRequests().task, ctx());

    uint64_t bits;
    // Compared as bits, so that only the exact double nearest to minus pi passes, with no
    // tolerance.
    std::memcpy(&bits, &state->minusPi, 8);
    EXPECT_EQ(bits, 0xC00921FB54442D18ull);
    double cutoff;
    std::memcpy(&cutoff, &state->yearCutoff, 8);
    EXPECT_EQ(cutoff, 1926.0);

    // These 17 characters, the leading blank among them, must have 1 in the table and the other
    // 239 entries 0. Searching a std::string keeps entry 0 at 0: the terminator is not part of the
    // string, whereas strchr would find it.
    const std::string special = " .<(+&!$*);^-/,%|";
    ASSERT_NE(state->specialTable, nullptr);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(state->specialTable[c], special.find(static_cast<char>(c)) != std::string::npos ? 1 : 0) << c;
    ASSERT_NE(state->secondTable, nullptr);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(state->secondTable[c], 0);

    // The text is eight bytes with blank padding and no promised terminator, hence the explicit
    // length. For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, the
    // length wanted.
    char text[8];
    std::memcpy(text, state->hostText, 8);
    size_t trimmed = std::string(text, 8).find_last_not_of(' ') + 1;
    EXPECT_EQ(state->hostTextLen, trimmed);

    // Later calls find it.
    host.trace().Clear();
    // The trace was cleared just above, so an empty trace proves that the second call was served
    // from the instance without asking the host anything.
    EXPECT_EQ(GetStatusBlock(ctx()), sb);
    EXPECT_TRUE(host.trace().records().empty());
}

TEST_F(InstanceTest, YearCutoffFailureEndsInitialisationWithItsStatus) {
    // The start-up text lookup comes first and takes the first forced answer.
    host.ForceOptionStatus(static_cast<int32_t>(0x8000100Bu), 2);
    // The count of 2 lets the forced status outlast the start-up text lookup and reach the
    // YEARCUTOFF request. InitInstance must hand that status back unchanged.
    EXPECT_EQ(InitInstance(ctx()), static_cast<int32_t>(0x8000100Bu));
    InstanceState* state = Instance();
    ASSERT_NE(state, nullptr);
    // A stream together with no special table pins the order of initialisation: the stream is
    // obtained first, then the cutoff, and the tables are built only after both have succeeded.
    EXPECT_NE(state->stream, nullptr);
    EXPECT_EQ(state->specialTable, nullptr);
}

// One start-up text with the number FindStartupOption must return for it. A want of 0 also stands
// for an option that is not found and so not announced to the host.
struct StartupCase {
    const char* text;
    int32_t want;
};
// Shown by its fields: GoogleTest would otherwise print the raw bytes,
// padding included.
void PrintTo(const StartupCase& c, std::ostream* out) { *out << '"' << c.text << "\" -> " << c.want; }

class StartupTest : public InstanceTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, FindsTheOption) {
    // The option is asked for as "-rngseed", with a dash and in lower case, while the texts carry
    // the bare name in either case.
    host.SetStartupOptions(GetParam().text);
    EXPECT_EQ(FindStartupOption("-rngseed"), GetParam().want);
    const bool announced = GetParam().want != 0;
    EXPECT_EQ(host.trace().Count(39, 108), announced ? 2u : 0u);
    EXPECT_EQ(host.trace().Count(39, 138), announced ? 1u : 0u);
    if (announced) {
        // A found option causes three host calls: (39, 108) with -1, then (39, 138), then (39,
        // 108) with 0. The first and last bracket the middle one, so their order matters as much
        // as their number.
        auto modes = host.trace().Calls(39, 108);
        EXPECT_EQ(modes[0].args[1], -1);
        EXPECT_EQ(modes[1].args[1], 0);
        auto setting = host.trace().Calls(39, 138)[0];
        EXPECT_EQ(setting.args[1], 28);
        EXPECT_EQ(setting.args[2], 1);
        EXPECT_TRUE(host.trace().InOrder({{39, 108}, {39, 138}, {39, 108}}));
    }
}

// The last match wins, so "RNGSEED=1 RNGSEED=2" gives 2, and the value follows the last equals
// sign, so "RNGSEED=5=6" gives 6. A name with no value, or one that is not a number, counts as 1.
// A letter, digit or underscore after the name makes it a different option, while "RNG*" still
// matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTest,
    ::testing::Values(StartupCase{"", 0}, StartupCase{"RNGSEED=5", 5}, StartupCase{"rngseed=-5", -5},
                      StartupCase{"RNGSEED", 1}, StartupCase{"NORNGSEED RNGSEED=7", 7},
                      StartupCase{"RNGSEEDX=4", 0}, StartupCase{"RNGSEED_A=4", 0},
                      StartupCase{"RNGSEED9=4", 0}, StartupCase{"RNG*=9", 9},
                      StartupCase{"RNGSEED=1 RNGSEED=2", 2}, StartupCase{"RNGSEED=5=6", 6},
                      StartupCase{" \t RNGSEED=12  OTHER=3", 12}, StartupCase{"OTHER=3", 0},
                      StartupCase{"RNGSEED=2 RNGSEEDS=3", 2}, StartupCase{"RNGSEED=abc", 1}));

TEST_F(InstanceTest, StartupSeedReachesTheStream) {
    // The 32-bit option, sign-extended to 64 bits.
    struct Case {
        const char* text;
        // The stream takes an unsigned 64-bit seed, so -5 arrives as 0xFFFFFFFFFFFFFFFB. The two
        // extreme cases are the limits of int32_t.
        uint64_t seed;
    } cases[] = {
        {"", 0},
        {"RNGSEED=5", 5},
        {"RNGSEED=-5", 0xFFFFFFFFFFFFFFFBull},
        {"RNGSEED=2147483647", 0x7FFFFFFFull},
        {"RNGSEED=-2147483648", 0xFFFFFFFF80000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host.SetStartupOptions(c.text);
        vh::Task* t = host.NewTask();  // an instance of its own
        // Cleared on each pass, so that a count of 1 speaks for this task alone and not for the
        // tasks of earlier cases.
        test::TaskStreamRequests() = {};
        ASSERT_NE(GetStatusBlock(t->context()), nullptr);
        EXPECT_EQ(test::TaskStreamRequests().count, 1);
        EXPECT_EQ(test::TaskStreamRequests().task, t->context());
        EXPECT_EQ(test::TaskStreamRequests().seed, c.seed);
        EXPECT_EQ(static_cast<InstanceState*>(t->ModuleWord(37))->stream, test::StubStream());
    }
}

TEST_F(InstanceTest, NoStreamIsNoMemoryAndEndsInitialisation) {
    // Makes the stub answer the stream request with null. The reset in TearDown takes this back.
    test::TaskStreamRequests().answerNull = true;
    EXPECT_EQ(InitInstance(ctx()), kStatusNoMemory);
    EXPECT_EQ(test::TaskStreamRequests().count, 1);
    InstanceState* state = Instance();
    ASSERT_NE(state, nullptr);  // published before the stream is asked for
    EXPECT_EQ(state->stream, nullptr);
    EXPECT_EQ(state->specialTable, nullptr);
    EXPECT_EQ(state->secondTable, nullptr);
    EXPECT_EQ(state->status, nullptr);
    // Nothing allocated or asked of the host after the stream.
    EXPECT_EQ(task->pool().AllocationCount(), 1u);
    // The one live block is the instance itself. A failed initialisation neither frees nor
    // unpublishes it.
    ASSERT_EQ(task->pool().LiveCount(), 1u);
    EXPECT_EQ(task->pool().LiveBlocks()[0].address, state);
    EXPECT_EQ(host.trace().Count(39, 57), 0u);   // YEARCUTOFF
    EXPECT_EQ(host.trace().Count(39, 194), 0u);  // session text
}

TEST_F(InstanceTest, NoStartupTextMeansNoHostMessages) {
    GetStatusBlock(ctx());
    EXPECT_EQ(host.trace().Count(39, 108), 0u);
    // Host call (39, 56) is still made once, but (39, 108), which a found option triggers twice,
    // is not made at all.
    EXPECT_EQ(host.trace().Count(39, 56), 1u);
}

// Uses its own host instead of the fixture and therefore has to attach and detach it by hand.
TEST(InstanceOutOfMemory, NoStatusBlockStopsTheTask) {
    vh::Host host;
    AttachHost(host.anchor());
    vh::Task* task = host.NewTask();
    // Let the instance come into being, then fail everything.
    InitInstance(task->context());
    // InitInstance leaves the status block to the first GetStatusBlock, so an allocation is still
    // due here. Sticky failure makes that allocation and later ones fail.
    task->pool().FailAt(1, /*sticky=*/true);
    // With no status block there is nowhere to record an error, so GetStatusBlock stops the task
    // instead of returning null. RunGuarded reports the stop as false.
    EXPECT_FALSE(host.RunGuarded([&] { GetStatusBlock(task->context()); }));
    EXPECT_EQ(host.LastFatalStop(), 1016);
    AttachHost(nullptr);
}

// The low 11 bits are the code, and the number above them is multiplied by 10000. 0x80003815 holds
// 7 and 21, giving 70021. With the top bit clear the result is negative: 0x0001D808 holds 59 and
// 8, giving -590008. 0x801 is an exception and gives -1, not -10001.
TEST_F(InstanceTest, SysrcValues) {
    struct Case {
        uint32_t code;
        int32_t sysrc;
    } cases[] = {
        {0x80003815u, 70021}, {0x80000803u, 10003}, {0x80000805u, 10005}, {0x8000200Au, 40010},
        {0x8001D84Au, 590074}, {0x8041F811u, 630017}, {0x0001D808u, -590008}, {0x801u, -1},
        {0x40000801u, -1},  // flag bits do not count
        {0x80000000u, 0},   {0x7FC00000u, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysrcOf(static_cast<int32_t>(c.code)), c.sysrc) << std::hex << c.code;
        // SetStatus must return the same number that it stores in the status block.
        EXPECT_EQ(SetStatus(ctx(), static_cast<int32_t>(c.code)), c.sysrc);
        EXPECT_EQ(GetStatusBlock(ctx())->sysrc, c.sysrc);
    }
}

TEST_F(InstanceTest, SetStatusRecordsTheHostText) {
    StatusBlock* sb = GetStatusBlock(ctx());
    EXPECT_EQ(SetStatus(ctx(), static_cast<int32_t>(0x80003815u)), 70021);
    std::string want = host.StatusText(static_cast<int32_t>(0x80003815u), {});
    ASSERT_GT(sb->messageLen, 0);
    // The message is measured by messageLen, not by a terminator, and is cut to 512 bytes when the
    // host's text is longer.
    EXPECT_EQ(std::string(sb->message, static_cast<size_t>(sb->messageLen)), want.substr(0, 512));
    auto call = host.trace().Calls(39, 104).back();
    EXPECT_EQ(call.args[1], static_cast<int32_t>(0x80003815u));
    EXPECT_EQ(call.args[2], 512);

    // Success clears the value and the length, not the text.
    EXPECT_EQ(SetStatus(ctx(), 0), 0);
    EXPECT_EQ(sb->sysrc, 0);
    EXPECT_EQ(sb->messageLen, 0);
    // messageLen is 0 by now, so the old text has to be measured by the expected string.
    EXPECT_EQ(std::string(sb->message, want.size() < 512 ? want.size() : 512), want.substr(0, 512));
}

TEST_F(InstanceTest, OwnMessageBecomesTheSingleInsert) {
    // The "%1z" at the front leaves nothing in the finished text, and "%*s" takes two arguments,
    // the length 3 and the pointer. The result 10005 is what SysrcOf gives for 0x80000805.
    EXPECT_EQ(SetOwnMessage(ctx(), MainServiceHandle(), "%1zInvalid data set or catalog name %*s.", 3,
                            "a.b"),
              10005);
    StatusBlock* sb = GetStatusBlock(ctx());
    // The formatted sentence is exactly 37 characters long. It is stored as the insert and also
    // comes back as the whole message.
    EXPECT_EQ(std::string(sb->inserts, 37), "Invalid data set or catalog name a.b.");
    EXPECT_EQ(std::string(sb->message, static_cast<size_t>(sb->messageLen)),
              "Invalid data set or catalog name a.b.");
}

// ---- handle table ----------------------------------------------------------

void Occupy(Slot* slot, uintptr_t tag) { slot->dsHandle = reinterpret_cast<void*>(tag); }

TEST_F(InstanceTest, TableGrowsBy32AndKeepsSlots) {
    StatusBlock* sb = GetStatusBlock(ctx());
    EXPECT_EQ(sb->slotCount, 0);
    EXPECT_EQ(sb->slots, nullptr);
    for (int32_t i = 1; i <= 32; ++i) {
        ASSERT_EQ(AllocSlot(ctx()), i);
        // AllocSlot writes nothing into the slot it hands out, as the zero check on slot 33 below
        // shows. The caller's handle is what makes the slot busy, so it must be set before the
        // next AllocSlot.
        Occupy(SlotByNumber(ctx(), i), 1000 + i);
        EXPECT_EQ(sb->slotCount, 32);
    }
    EXPECT_EQ(task->pool().Find(sb->slots)->flags, 8192);
    // All 32 slots are busy, so the table grows by another 32 and the first new slot is handed
    // out. Slots are looked up by number again afterwards, because growth may move the array and
    // leave older Slot pointers stale.
    EXPECT_EQ(AllocSlot(ctx()), 33);
    EXPECT_EQ(sb->slotCount, 64);
    for (int32_t i = 1; i <= 32; ++i)
        EXPECT_EQ(SlotByNumber(ctx(), i)->dsHandle, reinterpret_cast<void*>(1000 + i));
    for (int32_t i = 33; i <= 64; ++i) {
        const Slot* slot = SlotByNumber(ctx(), i);
        const auto* bytes = reinterpret_cast<const uint8_t*>(slot);
        for (size_t b = 0; b < sizeof(Slot); ++b) ASSERT_EQ(bytes[b], 0) << i;
    }
    // Only one slot array stays live.
    size_t arrays = 0;
    // The comparison adds 1 for each live block of 64 * 368 = 23552 bytes, the size of a table of
    // 64 slots.
    for (const vh::BlockInfo& b : task->pool().LiveBlocks()) arrays += b.size == 64 * 368;
    EXPECT_EQ(arrays, 1u);
    EXPECT_TRUE(task->pool().Errors().empty());
}

TEST_F(InstanceTest, FreedSlotIsReused) {
    for (int32_t i = 1; i <= 32; ++i) Occupy(SlotByNumber(ctx(), AllocSlot(ctx())), 1);
    // The other 31 slots are busy, so number 5 is the only one that can be handed out without
    // growing the table.
    FreeSlot(ctx(), 5);
    EXPECT_EQ(AllocSlot(ctx()), 5);
    // A file handle or the counted reserved words also keep a slot busy.
    FreeSlot(ctx(), 5);
    SlotByNumber(ctx(), 5)->fileHandle = &host;
    // Slot 5 now holds only a file handle, yet it counts as busy. The table is therefore full and
    // grows, giving 33.
    EXPECT_EQ(AllocSlot(ctx()), 33);
}

TEST_F(InstanceTest, AllocSlotOutOfMemoryLeavesTheTable) {
    // Fetching the status block first gets the instance's own allocations out of the way, so the
    // forced failure hits the slot array.
    StatusBlock* sb = GetStatusBlock(ctx());
    task->pool().FailAt(1);
    EXPECT_EQ(AllocSlot(ctx()), -1);
    EXPECT_EQ(sb->slotCount, 0);
    EXPECT_EQ(sb->slots, nullptr);
    // The failure was for one allocation only. A retry starts from the untouched empty table and
    // gets slot 1.
    EXPECT_EQ(AllocSlot(ctx()), 1);
}

TEST_F(InstanceTest, FreeSlotReleasesEverythingItHolds) {
    int32_t n = AllocSlot(ctx());
    Slot* slot = SlotByNumber(ctx(), n);
    // Taken after AllocSlot, so the slot array belongs to the baseline. The nine blocks added
    // below must all be gone again: three plain ones, the note array with two buffers, and three
    // member nodes.
    const size_t before = task->pool().LiveCount();
    slot->fileHandle = &host;
    // Has to be set before AddSlotBuffer, which allocates each note buffer with this size.
    slot->positionSize = 16;
    void* pool = TaskPool(ctx());
    slot->position = PoolAlloc(pool, 16, kPoolZeroed);
    slot->recordBuffer = static_cast<char*>(PoolAlloc(pool, 80, kPoolRaw));
    slot->separatorTable = static_cast<uint8_t*>(PoolAlloc(pool, 256, kPoolZeroed));
    ASSERT_EQ(AddSlotBuffer(ctx(), slot), 1);
    ASSERT_EQ(AddSlotBuffer(ctx(), slot), 2);
    MemberNode* last = nullptr;
    // Each new node points at the one before it, so the last node made is the head of the chain.
    for (int i = 0; i < 3; ++i) {
        auto* node = static_cast<MemberNode*>(PoolAlloc(pool, sizeof(MemberNode), kPoolZeroed));
        node->next = last;
        last = node;
    }
    slot->members = last;
    FreeSlot(ctx(), n);
    EXPECT_EQ(task->pool().LiveCount(), before);
    const auto* bytes = reinterpret_cast<const uint8_t*>(slot);
    // FreeSlot clears the whole slot but leaves the table in place, so the pointer is still good
    // here. Leftover bytes could make the slot look busy or be released a second time.
    for (size_t b = 0; b < sizeof(Slot); ++b) ASSERT_EQ(bytes[b], 0);
    EXPECT_TRUE(task->pool().Errors().empty());
    // Slot numbers run from 1 to slotCount, here 32. Numbers outside that range are ignored
    // without touching the pool.
    FreeSlot(ctx(), 0);
    FreeSlot(ctx(), 33);
    FreeSlot(ctx(), -7);
    EXPECT_TRUE(task->pool().Errors().empty());
}

TEST_F(InstanceTest, SlotFromArgNamesOnlyValidIdentifiers) {
    for (int i = 0; i < 3; ++i) Occupy(SlotByNumber(ctx(), AllocSlot(ctx())), 1);
    // Built from its bits because this value is a NaN with a particular payload, which no ordinary
    // literal gives.
    const double missing = [] {
        uint64_t bits = 0xFFFFD10000000000ull;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }();
    struct Case {
        double value;
        int32_t slot;  // 0: none
    } cases[] = {
        {0.5, 0}, {0, 0}, {-1, 0}, {missing, 0}, {2147483648.0, 0}, {33, 0}, {3.9, 3}, {1, 1},
        {32, 32}, {std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0}, {-0.0, 0},
    };
    // The fraction is dropped, so 3.9 names slot 3 and 0.5 names none. Only the range is checked,
    // not whether the slot is in use: 32 is accepted although three slots are occupied.
    // 2147483648.0 lies just beyond int32_t and must be refused before any conversion.
    for (const Case& c : cases) {
        vak::CallFrame frame{};
        double value = c.value;
        frame.argCount = 1;
        frame.args[0].value = &value;
        Slot* slot = SlotFromArg(ctx(), &frame);
        EXPECT_EQ(slot, c.slot ? SlotByNumber(ctx(), c.slot) : nullptr) << c.value;
    }
    vak::CallFrame omitted{};
    // The frame counts one argument but its value pointer is null, which is how an omitted
    // argument looks.
    omitted.argCount = 1;
    EXPECT_EQ(SlotFromArg(ctx(), &omitted), nullptr);
}

TEST_F(InstanceTest, SlotByHandle) {
    // Only the addresses of these two integers matter. They serve as distinct handles.
    int h1 = 0, h2 = 0;
    EXPECT_EQ(SlotByHandle(ctx(), &h1), nullptr);  // empty table
    int32_t a = AllocSlot(ctx());
    SlotByNumber(ctx(), a)->dsHandle = &h1;
    int32_t b = AllocSlot(ctx());
    SlotByNumber(ctx(), b)->fileHandle = &h2;
    EXPECT_EQ(SlotByHandle(ctx(), &h1), SlotByNumber(ctx(), a));
    EXPECT_EQ(SlotByHandle(ctx(), &h2), SlotByNumber(ctx(), b));
    // Free slots hold null in both handle fields, so a null handle has to be refused up front or
    // it would match the first free slot.
    EXPECT_EQ(SlotByHandle(ctx(), nullptr), nullptr);
}

TEST_F(InstanceTest, NoteBuffersGrowAndAreReused) {
    Slot* slot = SlotByNumber(ctx(), AllocSlot(ctx()));
    slot->positionSize = 24;
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), 1);
    EXPECT_EQ(slot->noteCount, 32);
    auto grow = host.trace().Calls(39, 34);
    ASSERT_EQ(grow.size(), 1u);
    // The note array holds 32 pointers of 8 bytes, so the first growth asks for 256 bytes.
    EXPECT_EQ(grow[0].args[2], 32 * 8);
    EXPECT_EQ(task->pool().Find(slot->notes[0])->size, 24);
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), 2);
    // FreeSlotBuffer takes an index from 0, while AddSlotBuffer returns a number from 1. Index 0
    // is therefore buffer 1, which the next call hands out again.
    FreeSlotBuffer(ctx(), slot, 0);
    EXPECT_EQ(slot->notes[0], nullptr);
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), 1);
    for (int32_t k = 3; k <= 32; ++k) ASSERT_EQ(AddSlotBuffer(ctx(), slot), k);
    // Entries 1 to 32 are all taken, so the array doubles to 64 and the new buffer lands at index
    // 32.
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), 33);
    EXPECT_EQ(slot->noteCount, 64);
    for (int32_t k = 34; k < 64; ++k) EXPECT_EQ(slot->notes[k], nullptr);
}

TEST_F(InstanceTest, NoteBufferFailures) {
    Slot* slot = SlotByNumber(ctx(), AllocSlot(ctx()));
    slot->positionSize = 8;
    task->pool().FailAt(1);  // the array cannot grow
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), -1);
    EXPECT_EQ(slot->noteCount, 0);
    EXPECT_EQ(slot->notes, nullptr);
    task->pool().FailAt(2);  // grown, but no buffer
    // The array growth succeeded and is kept, so noteCount is 32 although the call failed. The
    // next call needs only the buffer.
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), -1);
    EXPECT_EQ(slot->noteCount, 32);
    task->pool().FailAt(1);  // a free entry, but no buffer
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), -1);
    // Number 1 shows that none of the failed calls left an entry claimed.
    EXPECT_EQ(AddSlotBuffer(ctx(), slot), 1);
}

}  // namespace

}  // namespace test_fn_instance
