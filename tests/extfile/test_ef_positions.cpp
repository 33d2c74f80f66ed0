// FREWIND and FAPPEND on a file whose position records are longer than the
// room kept on the stack: the start or end position then comes from the task
// pool, under the fault harness.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extfile/ef_common.h"
#include "frame/fn_catalog.h"
#include "tests/extfile/ef_file_script.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_world.h"

namespace test_ef_positions {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Each run opens a fresh scripted file, makes one rewind or append call with one failure injected,
// and then compares result, memory and host calls. The script pointer, identifier and result live
// outside the three lambdas because prepare, operation and check hand their state on through them.
// A record position of 600 bytes is what makes the calls under test ask the pool for memory.
constexpr int32_t kLongPosition = 600;  // above the 512 bytes kept on the stack

// An id of 0 means that no file argument is passed, so the same helper serves FOPEN, which takes
// texts alone, and calls on an open file. A result still at -99 shows that the function stored
// nothing.
double Call(World& w, int32_t (*fn)(CallFrame*, double*), std::vector<std::string> texts, double id = 0) {
    Frame f(w.ctx());
    if (id != 0) f.Num(id);
    for (const std::string& t : texts) f.Char(t);
    double result = -99;
    fn(f.get(), &result);
    return result;
}

std::set<const void*> SlotBlocks(const Slot* s) {
    // Pointers may be null here, as in a slot without notes; the loop is guarded for that and the
    // null entry is removed afterwards, leaving real blocks to compare.
    std::set<const void*> blocks{s->recordBuffer, s->separators, s->notes};
    for (int32_t k = 0; s->notes && k < s->noteCount; ++k) blocks.insert(s->notes[k]);
    blocks.erase(nullptr);
    return blocks;
}

TEST(LongPositionFaults, RewindAndAppend) {
    struct Case {
        const char* label;
        const char* mode;
        int32_t (*fn)(CallFrame*, double*);
        int32_t index;  // the record the position handed to the point names: -1 the end
    } cases[] = {
        {"FREWIND", "i", &FnFrewind, 0},
        {"FAPPEND in update mode", "u", &FnFappend, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<vt::FileScript> script;
        double id = 0, result = -99;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                script = std::make_unique<vt::FileScript>();
                script->Install(w.host);
                script->positionSize = kLongPosition;
                script->records = {"first"};
                id = Call(w, &FnFopen, {"f", c.mode});
                ASSERT_GE(id, 1);
                // Dropping what FOPEN traced leaves the tested call's own entries, so the count of
                // point calls is exact.
                w.host.trace().Clear();
            })
            .Operation([&](World& w) { result = Call(w, c.fn, {}, id); })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                vt::ExpectNoHandleOpen(w, run);
                const Slot* slot = SlotByNumber(w.ctx(), static_cast<int32_t>(id));
                vt::ExpectOnlyKeptBlocks(w, run, SlotBlocks(slot));
                EXPECT_EQ(result, vt::Sysrc(w)) << run.Describe();
                const auto points = w.host.trace().Calls(vh::kTraceFileMethod, 4);
                if (run.injected && run.kind == FaultRun::kAllocation) {
                    EXPECT_EQ(result, 10003) << run.Describe();
                    EXPECT_TRUE(points.empty()) << run.Describe();  // nothing half-done
                }
                if (!run.injected) {
                    EXPECT_EQ(result, 0) << run.Describe();
                    ASSERT_EQ(points.size(), 1u) << run.Describe();
                    EXPECT_EQ(points[0].args[2], c.index) << run.Describe();
                }
                script->Reset();
                script.reset();
            });
        // The floor of two protects the test itself: without it, a change that stopped taking the
        // position from the pool would pass with nothing exercised.
        EXPECT_GE(loop.EachAllocation(), 2u);
        loop.EachEntryCalled(vh::kStatusUnexpected);
    }
}

}  // namespace

}  // namespace test_ef_positions
