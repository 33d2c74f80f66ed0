// Pools: accounting, contents, failure on demand, reallocation, misuse.
#include <gtest/gtest.h>

#include "tests/host/vh_test_util.h"

namespace vh_pool_test {

namespace {

using vhtest::RecAlloc;
using vhtest::RecFree;

// An empty range counts as a match, so callers pass a length above zero and check the pointer for
// null first.
bool AllBytes(const void* p, size_t n, uint8_t v) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}

TEST(Pool, CountsLiveBlocksAndBytesThroughTheRecord) {
    vhtest::QuietHost host;
    vh::Task* task = host.NewTask();
    // Slot 5 of the context is 5 * 8 = 40 bytes in. The assertion ties the pointer found there to
    // the record the Task object reports, so the allocations below go through the same pool.
    void* pool = vhtest::Words(task->context())[5];  // offset 40
    ASSERT_EQ(pool, task->pool().record());

    void* a = RecAlloc(pool, 100, 8198);
    void* b = RecAlloc(pool, 28, 8192);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(task->pool().LiveCount(), 2u);
    // The sum is of the sizes asked for, 100 + 28 = 128, so any padding or bookkeeping of the pool
    // must stay out of it.
    EXPECT_EQ(task->pool().LiveBytes(), 128);
    auto live = task->pool().LiveBlocks();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].address, a);
    EXPECT_EQ(live[0].size, 100);
    EXPECT_EQ(live[0].flags, 8198);
    EXPECT_EQ(live[0].number, 1u);
    EXPECT_EQ(live[1].number, 2u);

    // Freed with size 0 and flag 4, which skips the size check. 128 - 100 leaves 28 live bytes, so
    // the amount taken off has to come from the pool's own note of the block. The second free
    // passes its true size with flags 0.
    RecFree(pool, a, 0, 4);
    EXPECT_EQ(task->pool().LiveCount(), 1u);
    EXPECT_EQ(task->pool().LiveBytes(), 28);
    RecFree(pool, b, 28, 0);
    EXPECT_EQ(task->pool().LiveCount(), 0u);
    EXPECT_TRUE(host.errors().empty());
}

TEST(Pool, ZeroFillOnlyForTheZeroFlags) {
    vh::Host host;
    vh::Pool& pool = host.ModulePool();
    struct Case {
        int32_t flags;
        uint8_t byte;
    };
    // 8198 is 8192 + 6 and 12294 is 8192 + 4096 + 6. Neither 8192 alone, nor 8196, nor 6 alone
    // gives zeroes here; those blocks must come filled with 0xA5, so code that relies on zeroes it
    // did not ask for shows up.
    for (Case c : {Case{8198, 0}, Case{12294, 0}, Case{8192, 0xA5}, Case{8196, 0xA5}, Case{6, 0xA5}, Case{0, 0xA5}}) {
        void* p = RecAlloc(pool.record(), 64, c.flags);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AllBytes(p, 64, c.byte)) << "flags " << c.flags;
        RecFree(pool.record(), p, 64, 0);
    }
    EXPECT_TRUE(host.errors().empty());
}

TEST(Pool, FailAtOnceFailsOnlyThatAllocation) {
    vh::Host host;
    vh::Pool& pool = host.ModulePool();
    pool.FailAt(2);
    void* first = RecAlloc(pool.record(), 8, 8198);
    void* second = RecAlloc(pool.record(), 8, 8198);
    void* third = RecAlloc(pool.record(), 8, 8198);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // A refused attempt still counts as an allocation: three attempts, one failed, two live.
    EXPECT_EQ(pool.AllocationCount(), 3u);
    EXPECT_EQ(pool.FailedCount(), 1u);
    EXPECT_EQ(pool.LiveCount(), 2u);
}

TEST(Pool, FailAtStickyFailsFromThenOnUntilCleared) {
    vh::Host host;
    vh::Pool& pool = host.ModulePool();
    // The second argument makes the failure last: the first attempt and those after it are refused
    // until ClearFailure.
    pool.FailAt(1, true);
    EXPECT_EQ(RecAlloc(pool.record(), 8, 0), nullptr);
    EXPECT_EQ(RecAlloc(pool.record(), 8, 0), nullptr);
    pool.ClearFailure();
    void* p = RecAlloc(pool.record(), 8, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(pool.LiveCount(), 1u);
}

// The loop tests use: fail the n-th allocation of an operation until the
// operation needs no more.
TEST(Pool, FailureLoopReachesEveryAllocation) {
    vh::Host host;
    vh::Pool& pool = host.ModulePool();
    // On failure the comma expressions free what was already obtained and then yield false, so a
    // failed run leaves nothing live.
    auto operation = [&]() -> bool {  // three allocations, all or nothing
        void* a = RecAlloc(pool.record(), 8, 0);
        if (!a) return false;
        void* b = RecAlloc(pool.record(), 8, 0);
        if (!b) return RecFree(pool.record(), a, 8, 0), false;
        void* c = RecAlloc(pool.record(), 8, 0);
        if (!c) return RecFree(pool.record(), a, 8, 0), RecFree(pool.record(), b, 8, 0), false;
        return true;
    };
    int failures = 0;
    // There is no upper bound; the loop ends on the first run in which the armed failure is not
    // reached. n = 1, 2, 3 fail at a, b and c, and n = 4 succeeds. This needs FailAt to count from
    // its own call, not from the start of the pool.
    for (uint64_t n = 1;; ++n) {
        pool.FailAt(n);
        // The failed count keeps growing over the runs, so a run is judged by whether it changed.
        uint64_t before = pool.FailedCount();
        bool ok = operation();
        if (pool.FailedCount() == before) {
            EXPECT_TRUE(ok);
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(pool.LiveCount(), 0u);
        ++failures;
    }
    EXPECT_EQ(failures, 3);
}

TEST(Pool, ReallocationKeepsContentsAndZeroesTheRest) {
    vhtest::QuietHost host;
    vh::Task* task = host.NewTask();
    auto realloc = vhtest::VectorEntry<void* (*)(void*, void*, int32_t, int64_t, int32_t)>(host, 39, 34);
    void* pool = task->pool().record();
    uint8_t* old = static_cast<uint8_t*>(RecAlloc(pool, 16, 8192));
    // The values run from 1 to 16, so a byte lost to zeroing cannot pass for a copied one.
    for (int i = 0; i < 16; ++i) old[i] = static_cast<uint8_t>(i + 1);

    uint8_t* grown = static_cast<uint8_t*>(realloc(pool, old, -1, 48, 6));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    // The old 16 bytes are followed by 48 - 16 = 32 new ones, which must be zero.
    EXPECT_TRUE(AllBytes(grown + 16, 32, 0));
    EXPECT_EQ(task->pool().LiveCount(), 1u);
    EXPECT_EQ(task->pool().LiveBytes(), 48);
    // The old address must no longer be known, so growing the block in place would fail this test.
    EXPECT_FALSE(task->pool().Find(old).has_value());

    // From nothing: a new zeroed block.
    uint8_t* fresh = static_cast<uint8_t*>(realloc(pool, nullptr, -1, 24, 6));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(AllBytes(fresh, 24, 0));
    EXPECT_TRUE(host.errors().empty());
}

TEST(Pool, FailedReallocationLeavesTheOldBlock) {
    vh::Host host;
    vh::Task* task = host.NewTask();
    auto realloc = vhtest::VectorEntry<void* (*)(void*, void*, int32_t, int64_t, int32_t)>(host, 39, 34);
    void* pool = task->pool().record();
    uint8_t* old = static_cast<uint8_t*>(RecAlloc(pool, 8, 8198));
    old[0] = 7;
    // Armed after the first allocation, so the reallocation is the attempt that fails. The caller
    // then still owns the old block, with its contents.
    task->pool().FailAt(1);
    EXPECT_EQ(realloc(pool, old, -1, 64, 6), nullptr);
    ASSERT_TRUE(task->pool().Find(old).has_value());
    EXPECT_EQ(old[0], 7);
    EXPECT_EQ(task->pool().LiveCount(), 1u);
}

TEST(Pool, MisuseIsRecordedNotFatal) {
    vhtest::QuietHost host;
    vh::Pool& pool = host.ModulePool();
    void* p = RecAlloc(pool.record(), 32, 8198);
    int local = 0;
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* expect;
    };
    // The order matters: the free with the wrong size is recorded but still releases p, which is
    // why the next case, with the right size, is a double free.
    std::vector<Case> cases = {
        {"wrong size", [&] { RecFree(pool.record(), p, 31, 0); }, "size 31"},
        {"double free", [&] { RecFree(pool.record(), p, 32, 0); }, "double free"},
        {"foreign block", [&] { RecFree(pool.record(), &local, 0, 4); }, "not from this pool"},
        {"negative size", [&] { EXPECT_EQ(RecAlloc(pool.record(), -1, 0), nullptr); }, "negative"},
    };
    for (const Case& c : cases) {
        size_t before = pool.Errors().size();
        c.act();
        // Exactly one new error per case; the check of back() below relies on it being the one
        // just caused.
        ASSERT_EQ(pool.Errors().size(), before + 1) << c.what;
        EXPECT_NE(pool.Errors().back().find(c.expect), std::string::npos) << pool.Errors().back();
    }
    // A null block is accepted silently; a size with flag 4 is not checked.
    size_t before = pool.Errors().size();
    RecFree(pool.record(), nullptr, 0, 4);
    void* q = RecAlloc(pool.record(), 10, 0);
    // The block has 10 bytes and the size given is far larger, yet flag 4 keeps the two from being
    // compared.
    RecFree(pool.record(), q, 0x80000000ll, 4);
    EXPECT_EQ(pool.Errors().size(), before);
    // Errors of the pool must also reach the host, one for one.
    EXPECT_EQ(host.errors().size(), pool.Errors().size());
}

TEST(Pool, EndTaskListsAndFreesWhatIsLive) {
    vhtest::QuietHost host;
    vh::Task* task = host.NewTask();
    void* pool = task->pool().record();
    void* a = RecAlloc(pool, 10, 0);
    void* b = RecAlloc(pool, 20, 8198);
    RecFree(pool, a, 10, 0);
    auto live = host.EndTask(task);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, b);
    EXPECT_EQ(live[0].size, 20);
    // The number is the block's place in the order of allocation; freeing the first block does not
    // renumber the second.
    EXPECT_EQ(live[0].number, 2u);
    EXPECT_EQ(host.FindTask(nullptr), nullptr);
}

TEST(Pool, UnknownPoolRecordIsRefused) {
    vhtest::QuietHost host;
    // The first two words are copied from a genuine record, so a record that merely looks right in
    // them must still be refused, with one error on the host.
    void* fake[3] = {vhtest::Words(host.ModulePool().record())[0],
                     vhtest::Words(host.ModulePool().record())[1], nullptr};
    EXPECT_EQ(RecAlloc(fake, 8, 0), nullptr);
    EXPECT_EQ(host.errors().size(), 1u);
}

}  // namespace

}  // namespace vh_pool_test
