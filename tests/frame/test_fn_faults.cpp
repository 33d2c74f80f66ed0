// Everything that allocates or calls the host today, with each allocation and
// then each host entry it calls failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_image.h"
#include "random/rng_stream.h"
#include "tests/harness/vt_fault.h"

namespace test_fn_faults {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::World;

// What a failing host entry answers: a failure status, or null.
const int64_t kFailure = vh::kStatusUnexpected;

InstanceState* Instance(World& w) {
    return static_cast<InstanceState*>(w.task->ModuleWord(kModuleWordInstance));
}

// The parts every invariant here shares.
void ExpectClean(World& w, const FaultRun& run) {
    vt::ExpectNoHostErrors(w, run);
    vt::ExpectNoSlotClaimed(w, run);
    vt::ExpectNoHandleOpen(w, run);
}

// A task stopped by the host loses its pool; one that goes on keeps only
// what its instance state owns.
void ExpectStoppedOrInstanceOnly(World& w, const FaultRun& run) {
    if (!run.completed) {
        EXPECT_EQ(run.fatalMessage, kMsgOutOfMemory) << run.Describe();
        return;
    }
    vt::ExpectOnlyKeptBlocks(w, run, vt::InstanceBlocks(w));
}

TEST(Faults, ProviderHandsOutWholeTablesOrStops) {
    for (int32_t mode : {kProviderCatalogue, kProviderImplementations}) {
        SCOPED_TRACE(mode);
        void* table = nullptr;
        FaultLoop loop;
        loop.Operation([&](World&) {
                table = nullptr;
                table = FunctionTableProvider(mode);
            })
            .Check([&](World& w, const FaultRun& run) {
                ExpectClean(w, run);
                if (!run.completed) {
                    EXPECT_EQ(run.fatalMessage, kMsgOutOfMemory);
                    EXPECT_TRUE(w.NewBlocks().empty()) << "a partly built table";
                    return;
                }
                ASSERT_NE(table, nullptr);
                vt::ExpectOnlyKeptBlocks(w, run, {table});  // the host owns it
                if (mode == kProviderCatalogue) {
                    EXPECT_EQ(static_cast<RegistrationRecord*>(table)->count, 67u);
                } else {
                    auto* words = static_cast<void**>(table);
                    EXPECT_EQ(words[0], nullptr);
                    for (int32_t i = 1; i <= kFunctionCount; ++i) EXPECT_NE(words[i], nullptr) << i;
                }
            });
        EXPECT_EQ(loop.EachAllocation(), 2u);  // one block: it fails, then a clean run
        loop.EachEntryCalled(kFailure);
    }
}

TEST(Faults, FirstCallOfATaskCreatesTheInstanceOrStops) {
    StatusBlock* sb = nullptr;
    FaultLoop loop;
    loop.Prepare([](World& w) {
            w.host.SetStartupOptions("RNGSEED=77");
            w.host.SetOption("YEARCUTOFF", 1940.0);
        })
        .Operation([&](World& w) {
            sb = nullptr;
            sb = GetStatusBlock(w.ctx());
        })
        .Check([&](World& w, const FaultRun& run) {
            ExpectClean(w, run);
            ExpectStoppedOrInstanceOnly(w, run);
            // Allocations in order: instance state, stream, the two tables,
            // status block.  Without the first or the last the task stops.
            if (run.kind == FaultRun::kAllocation && run.injected) {
                EXPECT_EQ(run.completed, run.n != 1 && run.n != 5);
            }
            if (!run.completed) return;
            ASSERT_NE(sb, nullptr);
            InstanceState* state = Instance(w);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->status, sb);
            // Later calls find the instance, partly filled or not, and do not
            // initialise again.
            w.host.trace().Clear();
            EXPECT_EQ(GetStatusBlock(w.ctx()), sb);
            EXPECT_EQ(w.host.trace().Count(0, 192), 0u);
        });
    // Instance state, stream, the two tables, status block: five blocks.
    EXPECT_EQ(loop.EachAllocation(), 6u);
    auto entries = loop.EachEntryCalled(kFailure);
    // The publication, the start-up text, YEARCUTOFF and the host text at least.
    for (std::pair<int32_t, int32_t> e : {std::pair{0, 192}, {39, 56}, {39, 57}, {39, 194}})
        EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end()) << e.first << "/" << e.second;
}

// SYSRC and SYSMSG are often the first calls of a task.
TEST(Faults, OutcomeFunctionsAsFirstCalls) {
    double rc = -1;
    std::string text(64, '#');
    CharValue msg{64, -1, text.data()};
    FaultLoop loop;
    loop.Operation([&](World& w) {
            CallFrame frame{};
            frame.task = w.ctx();
            frame.callerKind = kCallerDataStep;
            rc = -1;
            ASSERT_EQ(FnSysrc(&frame, &rc), kStatusOk);
            ASSERT_EQ(FnSysmsg(&frame, &msg), kStatusOk);
        })
        .Check([&](World& w, const FaultRun& run) {
            ExpectClean(w, run);
            ExpectStoppedOrInstanceOnly(w, run);
            if (!run.completed) return;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(msg.length, 0);
        });
    loop.Everything(kFailure);
}

// Recording an outcome, the module's own messages included, when the host's
// formatting and insert services fail.
TEST(Faults, RecordingAnOutcome) {
    std::string text(600, '#');
    CharValue msg{600, -1, text.data()};
    int32_t sysrc = 0;
    FaultLoop loop;
    loop.Prepare([](World& w) { GetStatusBlock(w.ctx()); })
        .Operation([&](World& w) {
            sysrc = SetOwnMessage(w.ctx(), MainServiceHandle(), "%1zInvalid data set or catalog name %*s.", 3, "a.b");
            CallFrame frame{};
            frame.task = w.ctx();
            FnSysmsg(&frame, &msg);
        })
        .Check([&](World& w, const FaultRun& run) {
            ExpectClean(w, run);
            vt::ExpectOnlyKeptBlocks(w, run, {});
            ASSERT_TRUE(run.completed);
            EXPECT_EQ(sysrc, 10005);
            EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 10005);
            EXPECT_GE(msg.length, 0);
            EXPECT_LE(msg.length, kMessageCapacity);
            if (!run.injected) {
                EXPECT_EQ(text.substr(0, 37), "Invalid data set or catalog name a.b.");
            }
        });
    loop.Everything(kFailure);
}

TEST(Faults, StreamCreation) {
    struct Case {
        const char* label;
        const char16_t* method;  // OSENV.VAK_RNG_METHOD, none when empty
    } cases[] = {{"default", u""}, {"Threefry", u"TF4X64"}, {"MT64", u"MT64"}, {"unknown", u"NOSUCH"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rng::Stream* stream = nullptr;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                if (*c.method) w.host.store().SetText(u"OSENV.VAK_RNG_METHOD", c.method);
                w.host.store().SetText(u"OSENV.VAK_RNG_MESSAGES", u"ALL");
            })
            .Operation([&](World& w) {
                stream = nullptr;
                stream = rng::CreateStream(w.ctx(), 12345, 2);
            })
            .Check([&](World& w, const FaultRun& run) {
                ExpectClean(w, run);
                ASSERT_TRUE(run.completed);
                if (!stream) {
                    EXPECT_TRUE(run.kind == FaultRun::kAllocation && run.injected);
                    vt::ExpectOnlyKeptBlocks(w, run, {});
                    return;
                }
                vt::ExpectOnlyKeptBlocks(w, run, {stream});
                EXPECT_EQ(stream->magic, rng::kStreamMagic);
                // Whatever failed, a usable method was chosen, and it draws.
                ASSERT_NE(stream->descriptor, nullptr);
                ASSERT_NE(stream->descriptor->ops.next64, nullptr);
                stream->descriptor->ops.next64(stream->stateArea);
            });
        EXPECT_EQ(loop.EachAllocation(), 2u);
        loop.EachEntryCalled(kFailure);
    }
}

// Marks a slot in use, with its number where a test can find it after the
// table has moved.
void Occupy(Slot* slot, int64_t number = 0) {
    slot->dsHandle = slot;
    slot->obsMark = number;
}

TEST(Faults, HandleTableGrowth) {
    StatusBlock* sb = nullptr;
    int32_t got = 0;
    Slot* oldSlots = nullptr;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            sb = GetStatusBlock(w.ctx());
            for (int32_t i = 1; i <= kSlotGrowth; ++i) {
                ASSERT_EQ(AllocSlot(w.ctx()), i);
                Occupy(SlotByNumber(w.ctx(), i), i);
            }
            oldSlots = sb->slots;
        })
        .Operation([&](World& w) { got = AllocSlot(w.ctx()); })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            ASSERT_TRUE(run.completed);
            vt::ExpectOnlyKeptBlocks(w, run, {sb->slots});
            if (got == -1) {
                EXPECT_EQ(sb->slotCount, kSlotGrowth);
                EXPECT_EQ(sb->slots, oldSlots);
            } else {
                EXPECT_EQ(got, kSlotGrowth + 1);
                EXPECT_EQ(sb->slotCount, 2 * kSlotGrowth);
            }
            for (int32_t i = 1; i <= kSlotGrowth; ++i)
                EXPECT_EQ(SlotByNumber(w.ctx(), i)->obsMark, i);
        });
    EXPECT_EQ(loop.EachAllocation(), 2u);
    loop.EachEntryCalled(kFailure);
}

// Note buffers: the first one (the array is made), and the 33rd (it grows).
TEST(Faults, NoteBuffers) {
    for (int32_t existing : {0, 32}) {
        SCOPED_TRACE(existing);
        Slot* slot = nullptr;
        int32_t got = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                slot = SlotByNumber(w.ctx(), AllocSlot(w.ctx()));
                Occupy(slot);
                slot->positionSize = 24;
                for (int32_t k = 0; k < existing; ++k) ASSERT_EQ(AddSlotBuffer(w.ctx(), slot), k + 1);
            })
            .Operation([&](World& w) { got = AddSlotBuffer(w.ctx(), slot); })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                ASSERT_TRUE(run.completed);
                if (got == -1) {
                    // Either the array is as it was, or it grew without a buffer.
                    EXPECT_TRUE(slot->noteCount == existing || slot->noteCount == existing + kSlotGrowth);
                    if (slot->noteCount > existing) {
                        EXPECT_EQ(slot->notes[existing], nullptr);
                    }
                } else {
                    EXPECT_EQ(got, existing + 1);
                    EXPECT_EQ(slot->noteCount, existing + kSlotGrowth);
                    EXPECT_EQ(w.task->pool().Find(slot->notes[existing])->size, 24);
                }
                std::set<const void*> kept = {slot->notes};
                for (int32_t k = 0; k < slot->noteCount; ++k) kept.insert(slot->notes[k]);
                vt::ExpectOnlyKeptBlocks(w, run, kept);
                // Closing the slot gives back everything it held.
                slot->dsHandle = nullptr;
                FreeSlot(w.ctx(), 1);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                EXPECT_TRUE(w.host.errors().empty());
            });
        EXPECT_EQ(loop.EachAllocation(), 3u);  // array, buffer, then clean
        auto entries = loop.EachEntryCalled(kFailure);
        EXPECT_NE(std::find(entries.begin(), entries.end(), std::pair{39, 34}), entries.end());
    }
}

}  // namespace

}  // namespace test_fn_faults
