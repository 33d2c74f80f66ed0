// vh_os.cpp - the part of the system layer both systems share: the counts
// and the injected failures.
#include "host/os/vh_os_internal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace vh::os {
namespace {

// One process-wide table of counters and rules decides whether a call of the system layer is made
// to fail. The arming and clearing functions change it and the query functions read it, all under
// one mutex. Injected counts a call, looks for a matching rule and sets errno, so that the caller
// can return its failure value at once.
constexpr size_t kKinds = static_cast<size_t>(Call::kCount);

struct Injection {
    std::mutex mutex;
    std::atomic<bool> armed{false};  // the fast path: nothing to look at
    std::array<uint64_t, kKinds> calls{};
    std::array<uint64_t, kKinds> failAt{};  // 0: none
    // Shared by failAt and every: for one kind, the later of FailAt and FailEvery sets the code
    // for both.
    std::array<int, kKinds> failCode{};
    std::array<bool, kKinds> every{};
    uint64_t injected = 0;
    Call last = Call::kAny;
};

Injection& State() {
    static Injection state;
    return state;
}

size_t Index(Call kind) { return static_cast<size_t>(kind); }

}  // namespace

const char* CallName(Call kind) {
    switch (kind) {
    case Call::kAny: return "any";
    case Call::kOpen: return "open";
    case Call::kRead: return "read";
    case Call::kWrite: return "write";
    case Call::kSeek: return "seek";
    case Call::kStat: return "stat";
    case Call::kResize: return "resize";
    case Call::kSync: return "sync";
    case Call::kClose: return "close";
    case Call::kRename: return "rename";
    case Call::kRemove: return "remove";
    case Call::kMakeDir: return "mkdir";
    case Call::kListDir: return "list";
    case Call::kPermission: return "permission";
    case Call::kMap: return "map";
    case Call::kLoad: return "load";
    case Call::kCount: break;
    }
    return "?";
}

void FailAt(Call kind, uint64_t n, int code) {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stored as an absolute call number: with 5 calls counted and n = 2 it is 7, so the second
    // call from now fails. With n = 0 that number is already past, so arming only starts the
    // counting.
    s.failAt[Index(kind)] = s.calls[Index(kind)] + n;
    s.failCode[Index(kind)] = code;
    s.armed = true;
}

void FailEvery(Call kind, int code) {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.every[Index(kind)] = true;
    s.failCode[Index(kind)] = code;
    s.armed = true;
}

void ClearFailures() {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.fill(0);
    s.failAt.fill(0);
    s.failCode.fill(0);
    s.every.fill(false);
    s.injected = 0;
    s.last = Call::kAny;
    s.armed = false;
}

uint64_t CallCount(Call kind) {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[Index(kind)];
}

uint64_t InjectedCount() {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injected;
}

Call LastInjected() {
    Injection& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last;
}

bool Injected(Call kind) {
    Injection& s = State();
    // Counting starts with the first arming: calls before it cost nothing.
    if (!s.armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    const uint64_t own = ++s.calls[Index(kind)];
    const uint64_t any = ++s.calls[Index(Call::kAny)];
    int code = 0;
    // A matching rule for the kind itself wins over one for kAny.
    if (s.every[Index(kind)] || own == s.failAt[Index(kind)]) code = s.failCode[Index(kind)];
    else if (s.every[Index(Call::kAny)] || any == s.failAt[Index(Call::kAny)]) code = s.failCode[Index(Call::kAny)];
    // Code 0 means no failure, whether no rule matched or the rule was armed with 0.
    if (code == 0) return false;
    ++s.injected;
    s.last = kind;
    errno = code;
    return true;
}

// Written once for both systems: it only loops over Write.
bool WriteAll(int fd, const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        // Write may take 4 of 10 bytes; the next round then offers the other 6. Each round is a
        // kWrite call of its own, so an injected failure can come after part of the data is
        // written.
        int64_t w = Write(fd, p, n);
        if (w == 0) errno = ENOSPC;  // nothing taken and no reason given
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace vh::os
