// fn_host.h - the host anchor, memory pools, tasks and host service vectors.
//
// Every host service is entry s of host vector k.  A call first marks byte k
// of the host's vector-usage map, then calls the entry.  Each entry the module
// uses has one typed wrapper here, named after its service; no other code
// casts entry addresses.
#pragma once

#include <cstdint>

#include "contract/vc_anchor.h"

namespace vak {

// The two module-wide variables; written only by mcn_main (AttachHost).
struct HostGlobals {
    void** anchor;
    void** platform;
};
extern constinit HostGlobals g_host;

void AttachHost(void* anchor);

// ---- memory pools --------------------------------------------------------

inline void* PoolAlloc(void* pool, int64_t size, int32_t flags) {
    return static_cast<PoolRecord*>(pool)->alloc(pool, size, flags);
}
inline void PoolFree(void* pool, void* block, int64_t size, int32_t flags) {
    static_cast<PoolRecord*>(pool)->free(pool, block, size, flags);
}

// ---- tasks ---------------------------------------------------------------

inline void* TaskPool(void* task) {
    return *reinterpret_cast<void**>(static_cast<char*>(task) + kTaskContextPool);
}
inline void** TaskModuleArea(void* task) {
    return *reinterpret_cast<void***>(static_cast<char*>(task) + kTaskContextModuleArea);
}

void* MainTaskRecord();
void* CurrentTaskRecord();
void* ServiceHandle(void* taskRecord);
inline void* MainServiceHandle() { return ServiceHandle(MainTaskRecord()); }
inline void* CurrentServiceHandle() { return ServiceHandle(CurrentTaskRecord()); }

void* ModulePool();
const uint8_t* UpperTable();
const uint8_t* ClassTable();

// Multi-byte encodings: upper-casing goes to the host when the encoding
// record's word 3 is set; comparisons only when, in addition, byte 72 of the
// record it designates is above 0.
bool HostUpperCases();
bool HostCompares();

// ---- vectors -------------------------------------------------------------

void MarkVector(int32_t vector);

template <class Fn>
Fn HostEntry(int32_t vector, int32_t entry) {
    MarkVector(vector);
    void** table = static_cast<void**>(g_host.anchor[kAnchorVectors]);
    void** vec = static_cast<void**>(table[vector]);
    return reinterpret_cast<Fn>(vec[entry]);
}

// Vector 0 entry 144: inserts of the next message, given as pairs of
// (const void* address, int length).
template <class... Pairs>
void HostMsgInserts(int32_t count, Pairs... pairs) {
    HostEntry<void (*)(int32_t, ...)>(0, 144)(count, pairs...);
}

// Vector 0 entry 192: stores a word of the task's module area.
void HostSetTaskWord(void* task, int32_t word, void* value);

// Vector 0 entry 320: parses an integer; returns the host status.
int32_t HostParseInt(const char* text, int32_t len, int32_t* consumed, int32_t* value);

// Vector 0 entry 331: upper-cases text in place in the current encoding.
void HostUpperText(char* text, int32_t len);

// Vector 4 entry 65: padded comparison without case in the current encoding.
int32_t HostCompareText(const char* a, int64_t lenA, const char* b, int64_t lenB, int64_t fifth);

// Vector 39 entry 4: stops the task; never returns.
[[noreturn]] void HostFatalStop(int32_t message);
inline constexpr int32_t kMsgOutOfMemory = 1016;

// Vector 39 entry 34: grows a block; the added bytes are zero.
void* HostRealloc(void* pool, void* old, int64_t newSize, int32_t flags);

// Vector 39 entry 56 with kind 0: the host's start-up option text.
int32_t HostStartupText(int32_t item, char** text, int32_t* length, void* serviceHandle);

// Vector 39 entry 57: a host option's raw value.
int32_t HostGetOption(const char* name, int32_t len, int32_t kind, void* out, void* task);

// Vector 39 entry 95: formats text; returns its length.
template <class... Args>
int32_t HostFormat(void* handle, char* buffer, int32_t capacity, const char* format, Args... args) {
    return HostEntry<int32_t (*)(void*, char*, int32_t, const char*, ...)>(39, 95)(
        handle, buffer, capacity, format, args...);
}

// Vector 39 entry 125: issues catalogued message `number` of `group` with
// its parameters.
template <class... Args>
void HostGroupMessage(void* task, int32_t group, int32_t number, Args... args) {
    HostEntry<void (*)(void*, int32_t, int32_t, ...)>(39, 125)(task, group, number, args...);
}

// Vector 39 entry 104: formats the message of a status; returns its length.
int32_t HostFormatStatus(void* task, char* buffer, int32_t code, int32_t capacity);

// Vector 39 entries 108 and 138: message-mode services of the start-up scan.
void HostMessageMode(void* task, int32_t mode);
void HostMessageSetting(void* zero, int32_t a, int32_t b);

// Vector 39 entry 194: an 8-character text of the host's.
void HostSessionText8(char* out8);

}  // namespace vak
