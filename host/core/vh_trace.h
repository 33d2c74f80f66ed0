// vh_trace.h - the call trace: every call the module makes of the host, in
// order, with its main arguments.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vh {

// Pseudo vector numbers for calls that do not go through the vector table.
inline constexpr int32_t kTracePlatform = -1;  // platform table entry
inline constexpr int32_t kTracePool = -2;      // entry 0 PoolAlloc, 1 PoolFree
inline constexpr int32_t kTraceMessages = -3;  // message service: 0 format, 1 print, 2 issue
inline constexpr int32_t kTraceConverter = -4; // converter operation 0
inline constexpr int32_t kTraceError = -5;     // a host error (entry 0), text only
inline constexpr int32_t kTraceUnusedVector = -6;  // trap of a vector the module does not use

struct TraceRecord {
    int32_t vector;
    int32_t entry;
    std::array<int64_t, 4> args;  // the main arguments, as the entry documents
    std::string text;             // a short text argument, when useful
};

class Trace {
public:
    void Enable(bool on) { enabled_ = on; }
    void SetPrint(bool on) { print_ = on; }  // each call to stderr as it is added
    bool enabled() const { return enabled_; }
    void Clear() { records_.clear(); }
    const std::vector<TraceRecord>& records() const { return records_; }
    size_t Count(int32_t vector, int32_t entry) const;
    // Index of the first call of (vector, entry) at or after `from`, or -1.
    int64_t Find(int32_t vector, int32_t entry, size_t from = 0) const;
    // True when the calls occur in this order (other calls may lie between).
    bool InOrder(const std::vector<std::pair<int32_t, int32_t>>& calls) const;
    // Recorded calls of one (vector, entry).
    std::vector<TraceRecord> Calls(int32_t vector, int32_t entry) const;

    void Add(int32_t vector, int32_t entry, std::array<int64_t, 4> args = {},
             std::string text = {});

private:
    bool enabled_ = true;
    bool print_ = false;  // VAKHOST_TRACE=1
    std::mutex mutex_;    // tasks on several threads add at once
    std::vector<TraceRecord> records_;
};

}  // namespace vh
