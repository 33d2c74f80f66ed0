// vt_fault.cpp - the fault-simulation loop.
#include "tests/harness/vt_fault.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "frame/fn_host.h"
#include "host/dataset/vh_engine.h"
#include "host/files/vh_files.h"

namespace vt {

World::World() {
    host.SetErrorPrint(false);  // the checks report them
    vak::AttachHost(host.anchor());
    task = host.NewTask();
}

World::~World() { vak::AttachHost(nullptr); }

void World::TakeBaseline() {
    baselineBlocks_.clear();
    for (const vh::BlockInfo& b : task->pool().LiveBlocks()) baselineBlocks_.insert(b.address);
    for (const vh::BlockInfo& b : host.ModulePool().LiveBlocks()) baselineBlocks_.insert(b.address);
    baselineSlots_ = ClaimedSlots();
    baselineHandles_ = host.OpenHandles();
}

std::vector<vh::BlockInfo> World::NewBlocks() const {
    std::vector<vh::BlockInfo> out;
    for (vh::Pool* pool : {&task->pool(), &const_cast<vh::Host&>(host).ModulePool()})
        for (const vh::BlockInfo& b : pool->LiveBlocks())
            if (!baselineBlocks_.count(b.address)) out.push_back(b);
    return out;
}

std::vector<int32_t> World::ClaimedSlots() {
    std::vector<int32_t> out;
    auto* state = static_cast<vak::InstanceState*>(task->ModuleWord(vak::kModuleWordInstance));
    if (!state || !state->status) return out;
    const vak::StatusBlock* sb = state->status;
    for (int32_t i = 0; i < sb->slotCount; ++i) {
        const vak::Slot& s = sb->slots[i];
        if (s.dsHandle || s.fileHandle || s.dreadNode || s.dreadPosition) out.push_back(i + 1);
    }
    return out;
}

std::string FaultRun::Describe() const {
    std::string what;
    switch (kind) {
    case kAllocation: what = "allocation " + std::to_string(n) + (onward ? " on" : ""); break;
    case kEntryCall:
        what = "call " + std::to_string(n) + (onward ? " on" : "") + " of entry " + std::to_string(vector) + "/" +
               std::to_string(entry);
        break;
    case kOsCall:
        what = "system call " + std::to_string(n) + " (" + vh::os::CallName(call) + ")";
        if (injected) what += std::string(", a ") + vh::os::CallName(failed) + ", errno " + std::to_string(code) + ",";
        break;
    }
    what += injected ? " failed" : " (none injected)";
    if (!completed) what += ", fatal stop " + std::to_string(fatalMessage);
    return what;
}

FaultRun FaultLoop::RunOnce(FaultRun run) {
    World w;
    setup_(w);
    w.TakeBaseline();
    w.host.ClearErrors();
    w.host.trace().Clear();
    const uint64_t before = w.host.InjectedCount();
    const uint64_t failedBefore = w.task->pool().FailedCount();
    vh::os::ClearFailures();
    switch (run.kind) {
    case FaultRun::kAllocation:
        if (run.onward)
            w.task->pool().FailAt(run.n, true);
        else
            w.host.FailAllocationAt(run.n);
        break;
    case FaultRun::kEntryCall:
        if (run.onward)
            w.host.FailEntryFrom(run.vector, run.entry, run.n, injectValue_);
        else
            w.host.FailEntryAt(run.vector, run.entry, run.n, injectValue_);
        break;
    case FaultRun::kOsCall: vh::os::FailAt(run.call, run.n, run.code); break;
    }
    run.completed = w.host.RunGuarded([&] { body_(w); });
    run.injected = run.kind == FaultRun::kOsCall ? vh::os::InjectedCount() != 0
                   : run.onward && run.kind == FaultRun::kAllocation ? w.task->pool().FailedCount() != failedBefore
                                                  : w.host.InjectedCount() != before;
    run.failed = vh::os::LastInjected();
    run.fatalMessage = run.completed ? 0 : w.host.LastFatalStop();
    w.host.ClearInjection();
    w.task->pool().ClearFailure();
    vh::os::ClearFailures();  // the check and the world's end see the system as it is
    SCOPED_TRACE(run.Describe());
    check_(w, run);
    return run;
}

uint64_t FaultLoop::Loop(FaultRun run) {
    for (run.n = 1;; ++run.n) {
        if (run.n > limit_) {
            ADD_FAILURE() << "fault loop did not end within " << limit_ << " runs";
            return run.n - 1;
        }
        if (!RunOnce(run).injected) return run.n;
        if (::testing::Test::HasFatalFailure()) return run.n;
    }
}

uint64_t FaultLoop::EachAllocation() { return Loop(FaultRun{FaultRun::kAllocation}); }

uint64_t FaultLoop::EachAllocationFromOn() {
    FaultRun run{FaultRun::kAllocation};
    run.onward = true;
    return Loop(run);
}

uint64_t FaultLoop::EachCall(int32_t vector, int32_t entry, int64_t value, bool onward) {
    injectValue_ = value;
    FaultRun run{FaultRun::kEntryCall};
    run.vector = vector;
    run.entry = entry;
    run.onward = onward;
    return Loop(run);
}

uint64_t FaultLoop::EachOsCall(int code, vh::os::Call call) {
    FaultRun run{FaultRun::kOsCall};
    run.call = call;
    run.code = code;
    return Loop(run);
}

std::vector<std::pair<int32_t, int32_t>> FaultLoop::EachEntryCalled(int64_t value) {
    return EachEntry(value, false);
}

std::vector<std::pair<int32_t, int32_t>> FaultLoop::EachEntryCalledFromOn(int64_t value) {
    return EachEntry(value, true);
}

std::vector<std::pair<int32_t, int32_t>> FaultLoop::EachEntry(int64_t value, bool onward) {
    std::vector<std::pair<int32_t, int32_t>> entries;
    {
        World w;
        setup_(w);
        w.host.trace().Clear();
        w.host.RunGuarded([&] { body_(w); });
        for (const vh::TraceRecord& r : w.host.trace().records()) {
            // Engine methods, copy routines and file operations count as entries
            // (kTraceEngineMethod, kTraceFileMethod).
            const bool service = r.vector >= 0 || r.vector == vh::kTracePlatform ||
                                 r.vector == vh::kTraceMessages || r.vector == vh::kTraceConverter ||
                                 r.vector == vh::kTraceEngineMethod || r.vector == vh::kTraceFileMethod;
            if (!service || (r.vector == 39 && r.entry == 4)) continue;
            std::pair<int32_t, int32_t> e{r.vector, r.entry};
            if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
        }
    }
    for (const auto& [vector, entry] : entries) {
        SCOPED_TRACE("entry " + std::to_string(vector) + "/" + std::to_string(entry));
        EachCall(vector, entry, value, onward);
    }
    return entries;
}

// ---- invariants -------------------------------------------------------------

void ExpectNoHostErrors(World& w, const FaultRun& run) {
    EXPECT_TRUE(w.host.errors().empty()) << run.Describe() << ": " << w.host.errors().front();
}

void ExpectNoSlotClaimed(World& w, const FaultRun& run) {
    EXPECT_EQ(w.ClaimedSlots(), w.BaselineSlots()) << run.Describe();
}

void ExpectNoHandleOpen(World& w, const FaultRun& run) {
    EXPECT_EQ(w.host.OpenHandles(), w.BaselineHandles()) << run.Describe();
}

void ExpectOnlyKeptBlocks(World& w, const FaultRun& run, const std::set<const void*>& kept) {
    for (const vh::BlockInfo& b : w.NewBlocks())
        EXPECT_TRUE(kept.count(b.address)) << run.Describe() << ": block of " << b.size
                                           << " bytes (allocation " << b.number << ") left live";
}

std::set<const void*> InstanceBlocks(World& w) { return InstanceBlocks(w.task); }

std::set<const void*> InstanceBlocks(vh::Task* task) {
    auto* state = static_cast<vak::InstanceState*>(task->ModuleWord(vak::kModuleWordInstance));
    if (!state) return {};
    std::set<const void*> owned = {state, state->stream, state->specialTable, state->secondTable};
    if (state->status) {
        owned.insert(state->status);
        owned.insert(state->status->slots);
    }
    owned.erase(nullptr);
    return owned;
}

}  // namespace vt
