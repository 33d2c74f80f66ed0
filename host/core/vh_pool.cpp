// vh_pool.cpp - memory pools that account for every block.
//
// Blocks come from malloc, one per allocation, so that the sanitizers see
// overruns of the module's records.  Contents: zero for the zero-fill flags,
// 0xA5 otherwise, so that reliance on undefined contents shows.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Hands out malloc blocks through a record of function pointers and keeps books on them, so that
// wrong frees and size mismatches are reported and leaks can be listed. PoolEntries turns a record
// back into its Pool through the set of live records. The Pool then numbers each allocation, may
// fail it on demand, and moves a block's entry from live_ to freed_ on release. Reallocation
// shares the same counter and helpers.
constexpr int64_t kMaxBlock = int64_t{1} << 34;
constexpr size_t kMaxFreedRemembered = 1u << 20;

std::set<const void*>& LivePools() {
    static std::set<const void*> pools;
    return pools;
}

bool ZeroFill(int32_t flags) { return flags == kPoolZeroed || flags == kPoolZeroedInstance; }

}  // namespace

// Exceptions stop here, since the module calls these functions through plain pointers: a throw
// inside the pool becomes a recorded error, and for Alloc a null block.
struct PoolEntries {
    static void* Alloc(void* record, int64_t size, int32_t flags) {
        Pool* pool = Pool::FromRecord(record);
        if (pool == nullptr) {
            if (Host* h = ActiveHost()) {
                h->trace().Add(kTracePool, 0, {I(record), size, flags, 0}, "unknown pool");
                h->Error("PoolAlloc with an unknown pool " + Ptr(record));
            }
            return nullptr;
        }
        try {
            return pool->Alloc(size, flags);
        } catch (...) {
            pool->Error("PoolAlloc failed inside the host");
            return nullptr;
        }
    }
    static void Free(void* record, void* block, int64_t size, int32_t flags) {
        Pool* pool = Pool::FromRecord(record);
        if (pool == nullptr) {
            if (Host* h = ActiveHost()) {
                h->trace().Add(kTracePool, 1, {I(record), I(block), size, flags}, "unknown pool");
                h->Error("PoolFree with an unknown pool " + Ptr(record));
            }
            return;
        }
        try {
            pool->Free(block, size, flags);
        } catch (...) {
            pool->Error("PoolFree failed inside the host");
        }
    }
};

Pool::Pool(Host* host, std::string name) : host_(host), name_(std::move(name)) {
    record_.alloc = &PoolEntries::Alloc;
    record_.free = &PoolEntries::Free;
    record_.self = this;
    LivePools().insert(&record_);
}

// Frees what is still live without reporting it; a caller that wants to know of leaks must ask
// LiveBlocks first.
Pool::~Pool() {
    LivePools().erase(&record_);
    for (auto& [address, info] : live_) std::free(info.address);
}

Pool* Pool::FromRecord(const void* record) {
    // The address is looked up before anything is read through it, so an unregistered record
    // pointer is not dereferenced.
    if (record == nullptr || LivePools().count(record) == 0) return nullptr;
    return static_cast<const Record*>(record)->self;
}

void Pool::Error(std::string text) {
    errors_.push_back(text);
    if (host_ != nullptr) host_->Error(name_ + ": " + text);
}

// Every attempt takes a number, failed ones too, so this must run once per request and before the
// number is read.
bool Pool::ShouldFail() {
    uint64_t n = ++allocations_;
    bool fail = failAt_ != 0 && (n == failAt_ || (failSticky_ && n > failAt_));
    if (host_ != nullptr && host_->tasks().TakeAllocationFailure()) fail = true;
    if (fail) ++failed_;
    return fail;
}

void Pool::FailAt(uint64_t n, bool sticky) {
    // n counts from now: with 10 allocations made, FailAt(3) stores 13, and the third attempt from
    // here fails.
    failAt_ = n == 0 ? 0 : allocations_ + n;
    failSticky_ = sticky;
}

void Pool::ClearFailure() {
    failAt_ = 0;
    failSticky_ = false;
}

void* Pool::DoAlloc(int64_t size, int32_t flags, uint64_t number) {
    // A size of 0 still gets one byte, so the caller receives a real address while the entry keeps
    // size 0.
    void* block = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
    if (block == nullptr) return nullptr;
    std::memset(block, ZeroFill(flags) ? 0 : kFillByte, static_cast<size_t>(size > 0 ? size : 1));
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    live_[key] = BlockInfo{block, size, flags, number};
    // malloc may return an address freed earlier; erasing it keeps a live address out of freed_.
    freed_.erase(key);
    liveBytes_ += size;
    return block;
}

void* Pool::Alloc(int64_t size, int32_t flags) {
    bool fail = ShouldFail();
    uint64_t number = allocations_;
    void* block = nullptr;
    // A negative size is reported, while one above 16 GiB just yields null; both have used up a
    // number.
    if (size < 0) {
        Error("PoolAlloc of a negative size " + std::to_string(size));
    } else if (!fail && size <= kMaxBlock) {
        block = DoAlloc(size, flags, number);
    }
    if (host_ != nullptr) {
        host_->trace().Add(kTracePool, 0, {size, flags, I(block), static_cast<int64_t>(number)},
                           fail ? name_ + " (failed on request)" : name_);
    }
    return block;
}

bool Pool::DoFree(void* block, int64_t size, int32_t flags, const char* what) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    auto it = live_.find(key);
    if (it == live_.end()) {
        auto was = freed_.find(key);
        if (was != freed_.end()) {
            Error(std::string(what) + ": double free of block " + Ptr(block) + " (allocation " +
                  std::to_string(was->second) + ")");
        } else {
            Error(std::string(what) + ": free of a block not from this pool " + Ptr(block));
        }
        return false;
    }
    // Copied because the entry is erased before its last use here.
    BlockInfo info = it->second;
    // A size of 0 or the no-size flag skips the check. A mismatch is reported, yet the block is
    // still released.
    if (size != 0 && (flags & kPoolFreeNoSize) == 0 && size != info.size) {
        Error(std::string(what) + ": size " + std::to_string(size) + " given for block " +
              Ptr(block) + " of size " + std::to_string(info.size) + " (allocation " +
              std::to_string(info.number) + ")");
    }
    live_.erase(it);
    liveBytes_ -= info.size;
    // Bounds the memory spent here; after the clear, a second free of an older block is reported
    // as not from this pool.
    if (freed_.size() >= kMaxFreedRemembered) freed_.clear();
    freed_[key] = info.number;
    std::free(block);
    return true;
}

void Pool::Free(void* block, int64_t size, int32_t flags) {
    if (host_ != nullptr) host_->trace().Add(kTracePool, 1, {I(block), size, flags, 0}, name_);
    if (block == nullptr) return;
    DoFree(block, size, flags, "PoolFree");
}

void* Pool::Realloc(void* old, int64_t newSize, int32_t flags) {
    if (host_ != nullptr) {
        host_->trace().Add(kTracePool, 2, {I(old), newSize, flags, 0}, name_);
    }
    if (newSize < 0) {
        Error("reallocation to a negative size " + std::to_string(newSize));
        return nullptr;
    }
    int64_t oldSize = 0;
    if (old != nullptr) {
        auto it = live_.find(reinterpret_cast<uintptr_t>(old));
        if (it == live_.end()) {
            Error("reallocation of a block not live in this pool " + Ptr(old));
            return nullptr;
        }
        oldSize = it->second.size;
    }
    bool fail = ShouldFail();
    // The old block stays live and unchanged, as with a failed realloc.
    if (fail || newSize > kMaxBlock) return nullptr;
    // Zero-filled, whatever the flags: the added bytes must read as zero.
    void* block = DoAlloc(newSize, kPoolZeroed, allocations_);
    if (block == nullptr) return nullptr;
    live_[reinterpret_cast<uintptr_t>(block)].flags = flags;
    if (old != nullptr) {
        // Growing 100 bytes to 160 copies 100 and leaves 60 zero; shrinking copies only newSize.
        // The old block is freed after the copy, with its size check switched off.
        std::memcpy(block, old, static_cast<size_t>(oldSize < newSize ? oldSize : newSize));
        DoFree(old, 0, kPoolFreeNoSize, "reallocation");
    }
    return block;
}

std::vector<BlockInfo> Pool::LiveBlocks() const {
    std::vector<BlockInfo> out;
    out.reserve(live_.size());
    for (const auto& [address, info] : live_) out.push_back(info);
    std::sort(out.begin(), out.end(),
              [](const BlockInfo& a, const BlockInfo& b) { return a.number < b.number; });
    return out;
}

std::optional<BlockInfo> Pool::Find(const void* block) const {
    auto it = live_.find(reinterpret_cast<uintptr_t>(block));
    if (it == live_.end()) return std::nullopt;
    return it->second;
}

std::vector<BlockInfo> Pool::ReleaseAll() {
    std::vector<BlockInfo> out = LiveBlocks();
    for (const BlockInfo& info : out) {
        // Remembered as freed, so that a late free by the module can be told as a double free. The
        // addresses in the returned list are already released and serve only for reports.
        freed_[reinterpret_cast<uintptr_t>(info.address)] = info.number;
        std::free(info.address);
    }
    live_.clear();
    liveBytes_ = 0;
    return out;
}

}  // namespace vh
