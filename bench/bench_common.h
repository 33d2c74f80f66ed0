// bench_common.h - what the benchmark programs share: the stand-in host with
// the module attached to it, a task to call the functions in, and the
// best-of-n timer.
#pragma once

#include <algorithm>
#include <chrono>

#include "frame/fn_host.h"
#include "host/core/vh_host.h"

namespace vb {

// A stand-in host whose anchor the module uses for the life of the object.
struct AttachedHost {
    vh::Host host;
    AttachedHost() { vak::AttachHost(host.anchor()); }
    ~AttachedHost() { vak::AttachHost(nullptr); }
    AttachedHost(const AttachedHost&) = delete;
    AttachedHost& operator=(const AttachedHost&) = delete;
};

// The host with one task to call the functions in.  Its call trace is off
// and its errors are not printed: neither is part of what is measured.
struct Session : AttachedHost {
    vh::Task* task = nullptr;
    Session() {
        host.SetErrorPrint(false);
        task = host.NewTask();
        host.trace().Enable(false);
    }
    void* ctx() { return task->context(); }
};

// The shortest of `runs` runs of `body()`, in seconds.
template <class F>
double BestSeconds(int runs, F body) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace vb
