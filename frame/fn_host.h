// fn_host.h - the host anchor, memory pools, tasks and host service vectors.
//
// Every host service is entry s of host vector k, listed with its function
// type in contract/vc_entries.h.  A call first marks byte k of the host's
// vector-usage map, then calls the entry.  Each entry the module uses has one
// typed wrapper, named after its service (here, in dataset/ds_host.h and in
// extfile/ef_host.h); no other code casts entry addresses.
#pragma once

#include <cstdint>

#include "contract/vc_anchor.h"
#include "contract/vc_entries.h"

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

// Calls entry `Id` of contract/vc_entries.h, which gives its numbers and its
// function type; the arguments convert to that type's parameters.
template <auto Id, class... Args>
auto HostCall(Args... args) {
    using Entry = decltype(Id);
    MarkVector(Entry::vector);
    void** table = static_cast<void**>(g_host.anchor[kAnchorVectors]);
    void** vec = static_cast<void**>(table[Entry::vector]);
    return reinterpret_cast<typename Entry::Function*>(vec[Entry::entry])(args...);
}

// Inserts of the next message, given as pairs of
// (const void* address, int length).
template <class... Pairs>
void HostMsgInserts(int32_t count, Pairs... pairs) {
    HostCall<kEntryMsgInserts>(count, pairs...);
}

// Stores a word of the task's module area.
void HostSetTaskWord(void* task, int32_t word, void* value);

// Parses an integer; returns the host status.
int32_t HostParseInt(const char* text, int32_t len, int32_t* consumed, int32_t* value);

// Upper-cases text in place in the current encoding.
void HostUpperText(char* text, int32_t len);

// Padded comparison without case in the current encoding.
int32_t HostCompareText(const char* a, int64_t lenA, const char* b, int64_t lenB, int64_t fifth);

// Stops the task; never returns.
[[noreturn]] void HostFatalStop(int32_t message);
inline constexpr int32_t kMsgOutOfMemory = 1016;

// Grows a block; the added bytes are zero.
void* HostRealloc(void* pool, void* old, int64_t newSize, int32_t flags);

// The host's start-up option text (the option text entry with kind 0).
int32_t HostStartupText(int32_t item, char** text, int32_t* length, void* serviceHandle);

// A host option's raw value.
int32_t HostGetOption(const char* name, int32_t len, int32_t kind, void* out, void* task);

// Formats text; returns its length.
template <class... Args>
int32_t HostFormat(void* handle, char* buffer, int32_t capacity, const char* format, Args... args) {
    return HostCall<kEntryFormat>(handle, buffer, capacity, format, args...);
}

// Issues catalogued message `number` of `group` with
// its parameters.
template <class... Args>
void HostGroupMessage(void* task, int32_t group, int32_t number, Args... args) {
    HostCall<kEntryGroupMessage>(task, group, number, args...);
}

// Formats the message of a status; returns its length.
int32_t HostFormatStatus(void* task, char* buffer, int32_t code, int32_t capacity);

// Message-mode services of the start-up scan.
void HostMessageMode(void* task, int32_t mode);
void HostMessageSetting(void* zero, int32_t a, int32_t b);

// An 8-character text of the host's.
void HostSessionText8(char* out8);

}  // namespace vak
