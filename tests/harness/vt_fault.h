// vt_fault.h - fault simulation: an operation run again and again, with each
// pool allocation, each call of one host entry, or each call the host makes
// of the operating system, failing in turn.
//
//   vt::FaultLoop loop;
//   loop.Prepare([](vt::World& w) { ...state the operation starts from... });
//   loop.Operation([](vt::World& w) { ...the call under test... });
//   loop.Check([](vt::World& w, const vt::FaultRun& run) { ...invariant... });
//   loop.EachAllocation();            // allocation n fails, n = 1, 2, ...
//   loop.EachAllocationFromOn();      // the task's allocations from the n-th on fail
//   loop.EachCall(39, 34, 0);         // call n of vector 39 entry 34 answers 0
//   loop.EachEntryCalled(status);     // EachCall for every entry a clean run calls
//   loop.EachEntryCalledFromOn(status);  // the same, calls n, n+1, ... all failing
//   loop.EachOsCall(EIO);             // system call n of the host fails with EIO
//
// Every run starts from a new host and task, so runs cannot leak into each
// other; the loop ends with the first run in which nothing was injected,
// i.e. once n is past the last allocation or call the operation makes.  The
// check runs after every run, that last one included.  A fatal stop ends a
// run (run.completed is false); the check still runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/fn_instance.h"
#include "host/core/vh_host.h"
#include "host/os/vh_os.h"

namespace vt {

// A fresh stand-in host with one task, attached to the module's code for the
// life of the world.
class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    vh::Host host;
    vh::Task* task = nullptr;
    void* ctx() { return task->context(); }

    // Taken when Prepare has run, before anything is armed.
    void TakeBaseline();
    // Pool blocks of the task and module pools that are live now and were not
    // live at the baseline.
    std::vector<vh::BlockInfo> NewBlocks() const;
    // Slot numbers in use now / at the baseline (none before the instance exists).
    std::vector<int32_t> ClaimedSlots();
    const std::vector<int32_t>& BaselineSlots() const { return baselineSlots_; }
    const std::map<const void*, std::string>& BaselineHandles() const { return baselineHandles_; }

private:
    std::set<const void*> baselineBlocks_;
    std::vector<int32_t> baselineSlots_;
    std::map<const void*, std::string> baselineHandles_;
};

struct FaultRun {
    enum Kind { kAllocation, kEntryCall, kOsCall };
    Kind kind;
    int32_t vector = 0;  // kEntryCall: the entry that failed
    int32_t entry = 0;
    vh::os::Call call = vh::os::Call::kAny;  // kOsCall: the kind counted (kAny: every system call)
    vh::os::Call failed = vh::os::Call::kAny;  // kOsCall: the kind of the call that failed
    int code = 0;                            // kOsCall: its errno
    uint64_t n = 0;          // the allocation or call that was made to fail
    bool onward = false;     // every later allocation of the task's pool, or call of the entry, fails too
    bool injected = false;   // false: the operation made fewer than n
    bool completed = false;  // false: a fatal stop ended the operation
    int32_t fatalMessage = 0;
    std::string Describe() const;
};

class FaultLoop {
public:
    using Setup = std::function<void(World&)>;
    using Body = std::function<void(World&)>;
    using Invariant = std::function<void(World&, const FaultRun&)>;

    FaultLoop& Prepare(Setup setup) {
        setup_ = std::move(setup);
        return *this;
    }
    FaultLoop& Operation(Body body) {
        body_ = std::move(body);
        return *this;
    }
    FaultLoop& Check(Invariant check) {
        check_ = std::move(check);
        return *this;
    }
    // Runs beyond this count fail the test (default 100000).
    FaultLoop& Limit(uint64_t runs) {
        limit_ = runs;
        return *this;
    }

    // Allocation n fails, for n = 1, 2, ...; returns the number of runs.
    uint64_t EachAllocation();
    // The task pool's allocations from the n-th on fail, for n = 1, 2, ...:
    // the pool stays empty once it has run dry.
    uint64_t EachAllocationFromOn();
    // Call n of the entry answers `value`, for n = 1, 2, ...
    uint64_t EachCall(int32_t vector, int32_t entry, int64_t value, bool onward = false);
    // One clean run with the trace, then EachCall for every entry that run
    // called (the fatal stop, pool calls and host errors excepted).
    // Returns the entries, in the order of their first call.
    std::vector<std::pair<int32_t, int32_t>> EachEntryCalled(int64_t value);
    // The same with every call of the entry from the n-th on failing.
    std::vector<std::pair<int32_t, int32_t>> EachEntryCalledFromOn(int64_t value);
    // System call n of the host (of kind `call`; kAny: of any kind) fails
    // with errno `code`, for n = 1, 2, ...  Prepare's calls are not counted.
    uint64_t EachOsCall(int code, vh::os::Call call = vh::os::Call::kAny);
    // Both: every allocation, then every entry.
    void Everything(int64_t value) {
        EachAllocation();
        EachEntryCalled(value);
    }

private:
    FaultRun RunOnce(FaultRun run);
    std::vector<std::pair<int32_t, int32_t>> EachEntry(int64_t value, bool onward);
    uint64_t Loop(FaultRun first);

    Setup setup_ = [](World&) {};
    Body body_ = [](World&) {};
    Invariant check_ = [](World&, const FaultRun&) {};
    uint64_t limit_ = 100000;
    int64_t injectValue_ = 0;
};

// ---- common parts of invariants -------------------------------------------

// The module handed the host nothing it had to complain about.
void ExpectNoHostErrors(World& w, const FaultRun& run);
// The slots in use are those of the baseline.
void ExpectNoSlotClaimed(World& w, const FaultRun& run);
// No host handle is open beyond the baseline's.
void ExpectNoHandleOpen(World& w, const FaultRun& run);
// Every block live beyond the baseline is one the operation keeps.
void ExpectOnlyKeptBlocks(World& w, const FaultRun& run, const std::set<const void*>& kept);
// The blocks the task's instance state owns (instance, status block, stream,
// the two tables, the slot array) when it exists.
std::set<const void*> InstanceBlocks(World& w);
std::set<const void*> InstanceBlocks(vh::Task* task);

}  // namespace vt
