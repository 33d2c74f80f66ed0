// The fault loop itself: it reaches every allocation and call, and its
// invariants catch what they are meant to catch.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "frame/fn_host.h"
#include "tests/harness/vt_fault.h"

namespace test_vt_fault {

namespace {

using vt::FaultLoop;
using vt::FaultRun;
using vt::World;

// Runs small operations under FaultLoop, which repeats each one with a different allocation or
// host call failing and ends with a run where nothing fails. Check is called after every run with
// a FaultRun telling what was injected. The counts expected here therefore include that last clean
// run. Later tests plant mistakes on purpose and expect the invariant helpers to report them.
TEST(FaultLoop, FailsEachAllocationOnceThenRunsClean) {
    std::vector<bool> got;
    FaultLoop loop;
    loop.Operation([&](World& w) {
            // The operation is repeated, so results of the previous run must go first.
            got.clear();
            void* pool = vak::TaskPool(w.ctx());
            for (int i = 0; i < 3; ++i) {
                void* block = vak::PoolAlloc(pool, 16, vak::kPoolZeroed);
                got.push_back(block != nullptr);
                vak::PoolFree(pool, block, 0, vak::kPoolFreeNoSize);
            }
        })
        .Check([&](World&, const FaultRun& run) {
            // run.n counts from 1: when allocation 2 fails, got is true, false, true.
            for (uint64_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], !run.injected || i + 1 != run.n);
        });
    // Three runs with a failure and one clean run.
    EXPECT_EQ(loop.EachAllocation(), 4u);
}

TEST(FaultLoop, FailsEachCallOfAnEntryWithTheChosenAnswer) {
    std::vector<int32_t> answers;
    FaultLoop loop;
    loop.Operation([&](World& w) {
            answers.clear();
            for (int i = 0; i < 2; ++i) {
                int32_t consumed = 0, value = 0;
                answers.push_back(vak::HostParseInt("12", 2, &consumed, &value));
            }
            vak::HostSetTaskWord(w.ctx(), 40, w.ctx());
        })
        .Check([&](World& w, const FaultRun& run) {
            const bool parse = run.injected && run.vector == 0 && run.entry == 320;
            // 77 is the injected answer, seen only by the call that was failed.
            EXPECT_EQ(answers[0], parse && run.n == 1 ? 77 : 0);
            EXPECT_EQ(answers[1], parse && run.n == 2 ? 77 : 0);
            const bool publish = run.injected && run.vector == 0 && run.entry == 192;
            // This holds in both loops below: the word is missing only when entry 0/192 itself was
            // failed.
            EXPECT_EQ(w.task->ModuleWord(40), publish ? nullptr : w.ctx());
        });
    // Two calls of 0/320 and the clean run.
    EXPECT_EQ(loop.EachCall(0, 320, 77), 3u);
    auto entries = loop.EachEntryCalled(77);
    // An entry is listed once, in order of first call, though 0/320 is called twice.
    EXPECT_EQ(entries, (std::vector<std::pair<int32_t, int32_t>>{{0, 320}, {0, 192}}));
}

TEST(FaultLoop, EveryRunStartsFromItsOwnHost) {
    std::vector<const void*> hosts;
    FaultLoop loop;
    loop.Prepare([&](World& w) { hosts.push_back(&w.host); })
        .Operation([](World& w) { vak::PoolAlloc(vak::TaskPool(w.ctx()), 8, vak::kPoolZeroed); });
    loop.EachAllocation();
    // One failed allocation and the clean run, each with its own Prepare.
    ASSERT_EQ(hosts.size(), 2u);
}

TEST(FaultLoop, InvariantsCatchLeaksClaimsAndHostErrors) {
    FaultLoop leaky;
    leaky.Operation([](World& w) {
             void* pool = vak::TaskPool(w.ctx());
             void* a = vak::PoolAlloc(pool, 16, vak::kPoolZeroed);
             void* b = vak::PoolAlloc(pool, 16, vak::kPoolZeroed);
             // Reached with a still held only when the second allocation fails, so that run alone
             // leaks.
             if (!b) return;  // forgets a
             vak::PoolFree(pool, a, 0, vak::kPoolFreeNoSize);
             vak::PoolFree(pool, b, 0, vak::kPoolFreeNoSize);
         })
        .Check([](World& w, const FaultRun& run) { vt::ExpectOnlyKeptBlocks(w, run, {}); });
    // The macro demands exactly one failure, so the other runs must pass the check.
    EXPECT_NONFATAL_FAILURE(leaky.EachAllocation(), "allocation 2 failed: block of 16 bytes");

    FaultLoop misuse;
    // The address of w is no pool block. Nothing is allocated, so there is just the clean run and
    // one report.
    misuse.Operation([](World& w) { vak::PoolFree(vak::TaskPool(w.ctx()), &w, 0, 0); })
        .Check([](World& w, const FaultRun& run) { vt::ExpectNoHostErrors(w, run); });
    EXPECT_NONFATAL_FAILURE(misuse.EachAllocation(), "not from this pool");

    FaultLoop handles;
    // The handle is registered and never released; its text must show up in the report.
    handles.Operation([](World& w) { w.host.TrackHandle(&w, "a data set"); })
        .Check([](World& w, const FaultRun& run) { vt::ExpectNoHandleOpen(w, run); });
    EXPECT_NONFATAL_FAILURE(handles.EachAllocation(), "a data set");
}

TEST(FaultLoop, AFatalStopEndsTheRunAndTheCheckStillRuns) {
    int checks = 0;
    FaultLoop loop;
    loop.Operation([](World& w) {
            // The stop leaves the operation early but not the loop: Check still sees the message
            // number, with completed false.
            if (!vak::PoolAlloc(vak::TaskPool(w.ctx()), 8, vak::kPoolZeroed)) vak::HostFatalStop(1016);
        })
        .Check([&](World&, const FaultRun& run) {
            ++checks;
            EXPECT_EQ(run.completed, !run.injected);
            EXPECT_EQ(run.fatalMessage, run.injected ? 1016 : 0);
        });
    loop.EachAllocation();
    // One stopped run and one clean run.
    EXPECT_EQ(checks, 2);
}

}  // namespace

}  // namespace test_vt_fault
