// vh_test_util.h - reaches the host the way the module does: through raw
// anchor words and entry addresses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "host/core/vh_host.h"

namespace vhtest {

inline void** Words(void* p) { return static_cast<void**>(p); }

// Entry s of vector k, read from the anchor's vector table.
template <class Fn>
Fn VectorEntry(vh::Host& host, int32_t vector, int32_t entry) {
    void** table = Words(Words(host.anchor())[0]);
    return reinterpret_cast<Fn>(Words(table[vector])[entry]);
}

// Entry of the platform table (anchor word 82).
template <class Fn>
Fn PlatformEntry(vh::Host& host, int32_t entry) {
    return reinterpret_cast<Fn>(Words(Words(host.anchor())[82])[entry]);
}

inline void* PlatformTable(vh::Host& host) { return Words(host.anchor())[82]; }

// The pool record's own entries.
inline void* RecAlloc(void* pool, int64_t size, int32_t flags) {
    auto fn = reinterpret_cast<void* (*)(void*, int64_t, int32_t)>(Words(pool)[0]);
    return fn(pool, size, flags);
}
inline void RecFree(void* pool, void* block, int64_t size, int32_t flags) {
    auto fn = reinterpret_cast<void (*)(void*, void*, int64_t, int32_t)>(Words(pool)[1]);
    fn(pool, block, size, flags);
}

inline std::string Int32Bytes(int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// A quiet host for tests that provoke errors on purpose.
struct QuietHost : vh::Host {
    QuietHost() { SetErrorPrint(false); }
};

}  // namespace vhtest
