// vh_traps.cpp - the trap entries: every slot of the vectors that the host
// does not fill holds one, which knows its vector and entry and reports the
// call.  Thousands of one-line functions: this file is compiled without
// optimisation, which takes seconds off every build and changes nothing.
#include "host/core/vh_traps.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "contract/vc_entries.h"
#include "host/core/vh_host.h"

namespace vh {
namespace {

// The vectors the module uses: those of the entry list, each once, in order.
constexpr int32_t kListedVectors[] = {
#define VH_ENTRY_VECTOR(Name, V, E, R, P) V,
    VAK_HOST_ENTRIES(VH_ENTRY_VECTOR)
#undef VH_ENTRY_VECTOR
};
constexpr bool ListedBefore(size_t i) {
    for (size_t j = 0; j < i; ++j) {
        if (kListedVectors[j] == kListedVectors[i]) return true;
    }
    return false;
}
constexpr size_t kUsedCount = [] {
    size_t n = 0;
    for (size_t i = 0; i < std::size(kListedVectors); ++i) n += ListedBefore(i) ? 0 : 1;
    return n;
}();
constexpr std::array<int32_t, kUsedCount> kUsedVectors = [] {
    std::array<int32_t, kUsedCount> used{};
    size_t n = 0;
    for (size_t i = 0; i < std::size(kListedVectors); ++i) {
        if (!ListedBefore(i)) used[n++] = kListedVectors[i];
    }
    std::sort(used.begin(), used.end());
    return used;
}();

using TrapFn = int32_t (*)();

template <int32_t V, int32_t S>
int32_t Trap() {
    return Unexpected(V, S);
}

template <int32_t V, size_t... S>
constexpr std::array<TrapFn, kVectorEntries> MakeTraps(std::index_sequence<S...>) {
    return {&Trap<V, static_cast<int32_t>(S)>...};
}

template <size_t... I>
constexpr std::array<std::array<TrapFn, kVectorEntries>, kUsedCount + 1> MakeAllTraps(
    std::index_sequence<I...>) {
    return {MakeTraps<kUsedVectors[I]>(std::make_index_sequence<kVectorEntries>())...,
            MakeTraps<-1>(std::make_index_sequence<kVectorEntries>())};
}

const std::array<std::array<TrapFn, kVectorEntries>, kUsedCount + 1>& Traps() {
    static const auto traps = MakeAllTraps(std::make_index_sequence<kUsedCount>());
    return traps;
}

}  // namespace

int32_t UsedVectorCount() { return static_cast<int32_t>(kUsedCount); }

int32_t UsedVector(int32_t row) { return kUsedVectors[static_cast<size_t>(row)]; }

int32_t UsedIndex(int32_t vector) {
    for (size_t i = 0; i < kUsedCount; ++i) {
        if (kUsedVectors[i] == vector) return static_cast<int32_t>(i);
    }
    return -1;
}

void* TrapAt(int32_t row, int32_t entry) {
    return reinterpret_cast<void*>(Traps()[static_cast<size_t>(row)][static_cast<size_t>(entry)]);
}

}  // namespace vh
