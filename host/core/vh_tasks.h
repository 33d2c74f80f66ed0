// vh_tasks.h - the host's tasks and their accounted memory pools, the module
// pool, and the allocation failures a test asks for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/vc_anchor.h"

namespace vh {

class Host;

// Pool flags the host distinguishes, and the byte raw blocks are filled with.
using vak::kPoolFreeNoSize;
using vak::kPoolZeroed;
using vak::kPoolZeroedInstance;
inline constexpr uint8_t kFillByte = 0xA5;

struct BlockInfo {
    void* address;
    int64_t size;
    int32_t flags;
    uint64_t number;  // 1-based allocation number within the pool
};

// A host memory pool.  record() is what the module gets: word 0 PoolAlloc,
// word 1 PoolFree, then host data.
class Pool {
public:
    Pool(Host* host, std::string name);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void* record() { return &record_; }
    const std::string& name() const { return name_; }
    // The pool whose record this is; null for anything else.
    static Pool* FromRecord(const void* record);

    // The same operations the module reaches through the record (traced,
    // counted, failable).
    void* Alloc(int64_t size, int32_t flags);
    void Free(void* block, int64_t size, int32_t flags);
    // Vector 39 entry 34: new block with the old contents, added bytes zero.
    void* Realloc(void* old, int64_t newSize, int32_t flags);

    size_t LiveCount() const { return live_.size(); }
    int64_t LiveBytes() const { return liveBytes_; }
    std::vector<BlockInfo> LiveBlocks() const;  // in allocation order
    std::optional<BlockInfo> Find(const void* block) const;
    uint64_t AllocationCount() const { return allocations_; }  // attempts, failed ones too
    uint64_t FailedCount() const { return failed_; }

    // Make the n-th allocation from now (1 = the next) fail; sticky: that
    // one and every later one.
    void FailAt(uint64_t n, bool sticky = false);
    void ClearFailure();

    const std::vector<std::string>& Errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }

    // Frees every live block; returns what was live.
    std::vector<BlockInfo> ReleaseAll();

private:
    struct Record {
        void* (*alloc)(void*, int64_t, int32_t);
        void (*free)(void*, void*, int64_t, int32_t);
        Pool* self;
    };
    void Error(std::string text);
    bool ShouldFail();
    void* DoAlloc(int64_t size, int32_t flags, uint64_t number);
    bool DoFree(void* block, int64_t size, int32_t flags, const char* what);

    Record record_;
    Host* host_;
    std::string name_;
    std::map<uintptr_t, BlockInfo> live_;
    int64_t liveBytes_ = 0;
    uint64_t allocations_ = 0;
    uint64_t failed_ = 0;
    uint64_t failAt_ = 0;  // allocation number that fails; 0: none
    bool failSticky_ = false;
    std::vector<std::string> errors_;
    std::map<uintptr_t, uint64_t> freed_;  // address -> allocation number, for double frees
    friend struct PoolEntries;
};

inline constexpr int32_t kModuleAreaWords = 64;

class Task {
public:
    Task(Host* host, int32_t id);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void* context() { return context_.data(); }  // call frame word 0
    Pool& pool() { return *pool_; }
    int32_t id() const { return id_; }
    void** moduleArea() { return area_.data(); }
    void* ModuleWord(int32_t k) const;
    void SetModuleWord(int32_t k, void* value);

private:
    Host* host_;
    int32_t id_;
    std::unique_ptr<Pool> pool_;
    std::array<void*, 16> context_{};           // offsets 40 pool, 48 module area
    std::array<void*, kModuleAreaWords> area_{};
};

class Tasks {
public:
    explicit Tasks(Host* host);
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    Task* New();
    // Frees the task; returns what was still live in its pool.  An unknown
    // task is a host error.
    std::vector<BlockInfo> End(Task* task);
    Task* Find(const void* context) const;  // null when unknown
    void EndAll();
    Pool& modulePool() { return *modulePool_; }
    void ClearPoolErrors();  // the module pool's and every task pool's

    // The n-th allocation from now from any pool (task pools, the module
    // pool, reallocations) fails; 0 disarms.
    void FailAllocationAt(uint64_t n);
    bool TakeAllocationFailure();
    uint64_t armedAllocations() const { return calls_; }  // since arming
    uint64_t injected() const { return injected_; }       // failures since the host was made

private:
    Host* host_;
    std::unique_ptr<Pool> modulePool_;
    std::vector<std::unique_ptr<Task>> tasks_;
    int32_t nextId_ = 1;
    uint64_t failAt_ = 0;  // 0: not armed
    uint64_t calls_ = 0;
    uint64_t injected_ = 0;
};

}  // namespace vh
