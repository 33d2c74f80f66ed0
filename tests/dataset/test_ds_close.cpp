// CLOSE and DSNAME on identifiers set up as OPEN leaves them, against a
// scripted engine that records what it is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contract/vc_dataset.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_script.h"

namespace test_ds_close {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::World;

// The scripted engine: answers and records of its two entries.
struct Engine {
    // A negative status means failure to ScriptedClose, while zero and positive values let the
    // handle be untracked.
    int32_t closeStatus = 0;
    int32_t releaseStatus = 0;
    // Holds each handle that got past fault injection, including those answered with a failing
    // closeStatus. An injected failure leaves no entry here.
    std::vector<void*> closed;
    std::vector<void*> released;
};
// The entries are installed as plain function pointers and carry no state of their own, so they
// find their script here. It must be set before either entry runs past its injection check.
Engine* g_engine = nullptr;

// Scripted entries trace their calls and take injected failures as the
// host's own entries do.
int32_t ScriptedClose(void* ds, int32_t zero) {
    vh::Host* h = vh::Host::Active();
    // An injected answer returns before anything is recorded or untracked, so the host still
    // counts the handle as open.
    if (int32_t answer; vt::Enter(212, 11, {vt::I(ds), zero, 0, 0}, &answer)) return answer;
    EXPECT_EQ(zero, 0);
    g_engine->closed.push_back(ds);
    if (g_engine->closeStatus >= 0) h->UntrackHandle(ds);
    return g_engine->closeStatus;
}

int32_t ScriptedRelease(void* binding) {
    if (int32_t answer; vt::Enter(212, 23, {vt::I(binding), 0, 0, 0}, &answer)) return answer;
    g_engine->released.push_back(binding);
    return g_engine->releaseStatus;
}

// The engine is borrowed, not copied, so it must outlive every call made through the host. Only
// one engine can be current at a time.
void InstallEngine(vh::Host& host, Engine* engine) {
    g_engine = engine;
    host.SetEntryFn(212, 11, &ScriptedClose);
    host.SetEntryFn(212, 23, &ScriptedRelease);
}

// Fills a slot as a successful OPEN of lib.member leaves it; returns its number.
int32_t OpenedAs(vh::Host& host, void* ctx, const char* lib, const char* member, void* handle,
                 void* binding = nullptr) {
    int32_t n = AllocSlot(ctx);
    Slot* slot = SlotByNumber(ctx, n);
    slot->dsHandle = handle;
    slot->binding = binding;
    NameRecord name{};
    // The library field is blank-padded to 8 bytes with no terminator, so "WORK" is stored with
    // four trailing blanks. A longer lib would overrun the field in the next copy. The member
    // instead carries its length, and its unused bytes stay zero.
    std::memset(name.library, ' ', 8);
    std::memcpy(name.library, lib, std::strlen(lib));
    name.memberLength = static_cast<int16_t>(std::strlen(member));
    std::memcpy(name.member, member, std::strlen(member));
    std::memcpy(name.memberType, "DATA    ", 8);
    std::memcpy(slot->nameRecord, &name, sizeof name);
    // Pairs with UntrackHandle in ScriptedClose, so OpenHandles shows which handles were never
    // successfully closed.
    host.TrackHandle(handle, std::string("data set ") + lib + "." + member);
    return n;
}

class CloseTest : public ::testing::Test {
protected:
    void SetUp() override { InstallEngine(w.host, &engine); }
    void TearDown() override { g_engine = nullptr; }

    // FnClose is expected to return kStatusOk whatever happens to the data set; the outcome
    // arrives in the result. The -99 start value exposes a call that leaves the result unwritten.
    double Close(double id) {
        CallFrame frame{};
        frame.task = w.ctx();
        frame.argCount = 1;
        frame.args[0].value = &id;
        double result = -99;
        EXPECT_EQ(FnClose(&frame, &result), kStatusOk);
        return result;
    }

    World w;
    Engine engine;
    // Only the addresses matter: each element stands in as a distinct handle that the tests can
    // compare.
    int handles[4] = {};
    int bindings[4] = {};
};

TEST_F(CloseTest, IdentifiersThatNameNoOpenDataSet) {
    int32_t n = OpenedAs(w.host, w.ctx(), "WORK", "A", &handles[0]);
    ASSERT_EQ(Close(n), 0);
    // The lowest free number is handed out again, so this slot takes over n. The first id in the
    // list below therefore names a claimed slot whose dsHandle is not set.
    SlotByNumber(w.ctx(), AllocSlot(w.ctx()))->fileHandle = &handles[1];  // a file, not a data set
    for (double id : {double(n), 0.0, 5.0, 2.0, -1.0, MissingValue(), 1e10}) {
        EXPECT_EQ(Close(id), 70021) << id;
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 70021);
    }
    // The one entry comes from the first, valid CLOSE; none of the rejected identifiers reached
    // the engine.
    EXPECT_EQ(engine.closed.size(), 1u);
}

TEST_F(CloseTest, ClosesReleasesAndFreesTheSlot) {
    int32_t a = OpenedAs(w.host, w.ctx(), "WORK", "A", &handles[0], &bindings[0]);
    int32_t b = OpenedAs(w.host, w.ctx(), "WORK", "B", &handles[1]);
    // Leaves an old error behind, so the sysrc check below proves that a successful CLOSE resets
    // it to 0.
    SetStatus(w.ctx(), kStatusBadIdentifier);
    EXPECT_EQ(Close(a), 0);
    EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0);
    EXPECT_EQ(engine.released, std::vector<void*>{&bindings[0]});
    EXPECT_EQ(engine.closed, std::vector<void*>{&handles[0]});
    EXPECT_TRUE(w.host.trace().InOrder({{212, 23}, {212, 11}}));
    EXPECT_EQ(SlotByNumber(w.ctx(), b)->dsHandle, &handles[1]);
    EXPECT_EQ(AllocSlot(w.ctx()), a);  // the lowest free number again
    // Only the handle of b is still tracked.
    EXPECT_EQ(w.host.OpenHandles().size(), 1u);
}

TEST_F(CloseTest, FailedReleaseKeepsTheDataSetOpen) {
    int32_t a = OpenedAs(w.host, w.ctx(), "WORK", "A", &handles[0], &bindings[0]);
    // The value has its top bit set, so it becomes a negative int32_t, which is a failure.
    engine.releaseStatus = static_cast<int32_t>(0x8000380Fu);
    EXPECT_EQ(Close(a), SysrcOf(engine.releaseStatus));
    EXPECT_TRUE(engine.closed.empty());
    // The binding is forgotten all the same: the next CLOSE only closes.
    EXPECT_EQ(SlotByNumber(w.ctx(), a)->binding, nullptr);
    engine.releaseStatus = 0;
    // Drops the first CLOSE from the trace so that the counts below cover the second one alone.
    w.host.trace().Clear();
    EXPECT_EQ(Close(a), 0);  // still valid
    EXPECT_EQ(w.host.trace().Count(212, 23), 0u);
    EXPECT_EQ(w.host.trace().Count(212, 11), 1u);
}

TEST_F(CloseTest, FailedCloseStillFreesTheSlot) {
    int32_t a = OpenedAs(w.host, w.ctx(), "WORK", "A", &handles[0]);
    engine.closeStatus = static_cast<int32_t>(0x8000380Fu);
    EXPECT_EQ(Close(a), SysrcOf(engine.closeStatus));
    // The slot gives up its handle although the engine refused the close, so the identifier cannot
    // be used for a retry.
    EXPECT_EQ(SlotByNumber(w.ctx(), a)->dsHandle, nullptr);
    engine.closeStatus = 1;  // a warning counts as success
    a = OpenedAs(w.host, w.ctx(), "WORK", "A", &handles[1]);
    EXPECT_EQ(Close(a), 0);
}

TEST(CloseFaults, EachEntryFailing) {
    Engine engine;
    int handle = 0, binding = 0;
    int32_t id = 0;
    double result = 0;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            // The engine lives outside the World, so records and statuses from an earlier run must
            // be wiped here.
            engine = Engine{};
            InstallEngine(w.host, &engine);
            id = OpenedAs(w.host, w.ctx(), "WORK", "A", &handle, &binding);
        })
        .Operation([&](World& w) {
            double arg = id;
            CallFrame frame{};
            frame.task = w.ctx();
            frame.argCount = 1;
            frame.args[0].value = &arg;
            ASSERT_EQ(FnClose(&frame, &result), kStatusOk);
        })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            const bool releaseFailed = run.injected && run.entry == 23;
            const bool closeFailed = run.injected && run.entry == 11;
            EXPECT_EQ(result, run.injected ? SysrcOf(vh::kStatusUnexpected) : 0);
            // Only a failed release keeps the identifier.
            EXPECT_EQ(w.ClaimedSlots().size(), releaseFailed ? 1u : 0u);
            // The handle stays tracked in both cases, for different reasons: after a failed
            // release the close is never attempted, and an injected close failure returns before
            // UntrackHandle.
            EXPECT_EQ(w.host.OpenHandles().size(), releaseFailed || closeFailed ? 1u : 0u);
        });
    loop.EachAllocation();
    EXPECT_EQ(loop.EachEntryCalled(vh::kStatusUnexpected),
              (std::vector<std::pair<int32_t, int32_t>>{{212, 23}, {212, 11}}));
    // The engine is local to this test, so the pointer must not outlive it.
    g_engine = nullptr;
}

class DsnameTest : public CloseTest {
protected:
    std::string Dsname(double id, int64_t capacity, int32_t* status) {
        CallFrame frame{};
        frame.task = w.ctx();
        frame.argCount = 1;
        frame.args[0].value = &id;
        std::string text(static_cast<size_t>(capacity), '#');
        // The length starts at -1 so that a result never set reads as "(unset)", distinct from an
        // empty name of length 0.
        CharValue result{capacity, -1, text.data()};
        *status = FnDsname(&frame, &result);
        // Copied out because the frame is gone once this returns.
        flagged = frame.args[0].error;
        return result.length < 0 ? "(unset)" : text.substr(0, static_cast<size_t>(result.length));
    }
    uint8_t flagged = 0;
};

TEST_F(DsnameTest, NameAsOpened) {
    int32_t n = OpenedAs(w.host, w.ctx(), "WORK", "CLASS", &handles[0]);
    int32_t status = -1;
    // The full name is 15 characters, so 15 is an exact fit and 8 cuts it to "WORK.CLA". A short
    // or even empty buffer is no error: status and sysrc still report success.
    struct Case {
        int64_t capacity;
        const char* want;
    } cases[] = {{200, "WORK.CLASS.DATA"}, {8, "WORK.CLA"}, {15, "WORK.CLASS.DATA"}, {0, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(Dsname(n, c.capacity, &status), c.want);
        EXPECT_EQ(status, kStatusOk);
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0);
    }
    // The five blanks that pad "LIB" must not show up in the name.
    int32_t m = OpenedAs(w.host, w.ctx(), "LIB", "A_LONGER_NAME_OF_32_CHARACTERS__", &handles[1]);
    EXPECT_EQ(Dsname(m, 200, &status), "LIB.A_LONGER_NAME_OF_32_CHARACTERS__.DATA");
}

TEST_F(DsnameTest, InvalidIdentifierIsRejected) {
    int32_t status = 0;
    for (double id : {0.0, 3.0, MissingValue()}) {
        EXPECT_EQ(Dsname(id, 20, &status), "(unset)");
        EXPECT_EQ(status, kStatusArgError);
        EXPECT_EQ(flagged, 1);
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 70021);
    }
}

}  // namespace

}  // namespace test_ds_close
