// vh_vectors.h - the vector tables the anchor points to: every entry traps
// until the host or a test puts one in; the host's own entries, which a
// cleared entry goes back to; the usage map; and the entry failures a test
// asks for.  The entries of vectors 0, 4 and 39 and the tables' making are
// in vh_vectors.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/core/vh_trace.h"

namespace vh {

inline constexpr int32_t kVectorCount = 517;
inline constexpr int32_t kVectorEntries = 512;

class Vectors {
public:
    explicit Vectors(Trace& trace) : trace_(trace) {}
    Vectors(const Vectors&) = delete;
    Vectors& operator=(const Vectors&) = delete;

    // Tables whose entries all trap; the host then puts its own entries in
    // (vectors[v][e] = fn) and KeepDefaults remembers them.
    void BuildTraps();
    void KeepDefaults();
    void** operator[](size_t vector) { return vectors_[vector]; }
    void* table() { return vectorTable_.data(); }  // what the anchor points to

    void* Entry(int32_t vector, int32_t entry) const;
    // Null puts back the host's own entry, or the trap.
    void SetEntry(int32_t vector, int32_t entry, void* fn);

    uint8_t* usageMap() { return usage_.data(); }
    const uint8_t* usageMap() const { return usage_.data(); }
    bool VectorUsed(int32_t vector) const {
        return vector >= 0 && vector < kVectorCount && usage_[static_cast<size_t>(vector)] != 0;
    }
    void ResetUsageMap() { usage_.fill(0); }

    // The n-th call of (vector, entry) from now fails with `value` (onward:
    // that call and every later one); 0 disarms.
    void FailEntryAt(int32_t vector, int32_t entry, uint64_t n, int64_t value, bool onward = false);
    bool TakeEntryFailure(int32_t vector, int32_t entry, int64_t* value);
    uint64_t armedCalls() const { return fail_.calls; }  // since arming
    uint64_t injected() const { return injected_; }      // failures since the host was made

private:
    struct Injection {
        bool armed = false;
        int32_t vector = 0, entry = 0;
        uint64_t at = 0;     // the call that fails, counted from arming
        uint64_t calls = 0;  // calls since arming
        int64_t value = 0;
        bool onward = false;
    };
    Trace& trace_;
    std::vector<void**> vectors_;  // kVectorCount tables
    std::map<std::pair<int32_t, int32_t>, void*> defaults_;  // the host's own entries
    std::vector<std::unique_ptr<std::array<void*, kVectorEntries>>> vectorStore_;
    std::array<void*, kVectorCount> vectorTable_{};
    std::array<uint8_t, 520> usage_{};
    Injection fail_;
    uint64_t injected_ = 0;
};

}  // namespace vh
