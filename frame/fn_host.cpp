// fn_host.cpp - anchor access and the host entry wrappers.
#include "frame/fn_host.h"

#include <atomic>

namespace vak {

// Reaches the host through a single anchor, an array of pointers from which this code takes its
// task records, pool, character tables and service vectors. AttachHost must run first, because the
// accessors index the anchor without testing it. The service wrappers go through HostCall, which
// marks the vector as used and then calls the entry, and they fill in the fixed arguments their
// callers need not know. Constant initialisation keeps these variables from needing any code at
// load time.
constinit HostGlobals g_host = {nullptr, nullptr};

void AttachHost(void* anchor) {
    g_host.anchor = static_cast<void**>(anchor);
    // A null anchor clears both variables, so the platform slot is not read through it.
    g_host.platform = anchor ? static_cast<void**>(g_host.anchor[kAnchorPlatform]) : nullptr;
}

void MarkVector(int32_t vector) {
    // Tested first: once marked, tasks on other threads only read the byte.
    // Relaxed atomics: the same plain load and store, without a data race.
    std::atomic_ref<uint8_t> mark(static_cast<uint8_t*>(g_host.anchor[kAnchorUsageMap])[vector]);
    if (mark.load(std::memory_order_relaxed) == 0) mark.store(1, std::memory_order_relaxed);
}

void* MainTaskRecord() { return g_host.anchor[kAnchorMainTask]; }

// The value 1, in the cell or in the main record's first word, stands for the
// main task record itself.
void* CurrentTaskRecord() {
    void* main = MainTaskRecord();
    void** cell = static_cast<void**>(g_host.anchor[kAnchorCurrentTaskCell]);
    // An existing cell decides even when it holds null; the main record's first word is consulted
    // only when there is no cell. Without either, the result is null.
    void* current = cell ? *cell : (main ? *static_cast<void**>(main) : nullptr);
    return current == reinterpret_cast<void*>(1) ? main : current;
}

void* ServiceHandle(void* taskRecord) {
    // Null passes through, so the handle of a task that does not exist is null rather than a
    // fault.
    return taskRecord ? static_cast<void**>(taskRecord)[kTaskRecordServiceWord] : nullptr;
}

void* ModulePool() { return g_host.anchor[kAnchorModulePool]; }
const uint8_t* UpperTable() { return static_cast<const uint8_t*>(g_host.anchor[kAnchorUpperTable]); }
const uint8_t* ClassTable() { return static_cast<const uint8_t*>(g_host.anchor[kAnchorClassTable]); }

static const uint8_t* EncodingDetail() {
    void* const* encoding = static_cast<void* const*>(g_host.anchor[kAnchorEncoding]);
    // Null here means either no encoding record or no detail in it, and both callers take that as
    // a no.
    return encoding ? static_cast<const uint8_t*>(encoding[kEncodingDetailWord]) : nullptr;
}

bool HostUpperCases() { return EncodingDetail() != nullptr; }

bool HostCompares() {
    const uint8_t* detail = EncodingDetail();
    // The byte is read as signed, so values from 0x80 up count as negative and leave comparison to
    // the module: 0x01 gives true, 0xFF gives false.
    return detail && static_cast<int8_t>(detail[kEncodingComparesByte]) > 0;
}

void HostSetTaskWord(void* task, int32_t word, void* value) {
    HostCall<kEntrySetTaskWord>(task, word, value);
}

int32_t HostParseInt(const char* text, int32_t len, int32_t* consumed, int32_t* value) {
    return HostCall<kEntryParseInt>(text, len, 0, consumed, value);
}

void HostUpperText(char* text, int32_t len) {
    HostCall<kEntryUpperText>(text, len);
}

int32_t HostCompareText(const char* a, int64_t lenA, const char* b, int64_t lenB, int64_t fifth) {
    return HostCall<kEntryCompareText>(a, lenA, b, lenB, fifth);
}

void HostFatalStop(int32_t message) {
    HostCall<kEntryFatalStop>(message, 0);
    __builtin_trap();  // the host promised not to come back
}

void* HostRealloc(void* pool, void* old, int64_t newSize, int32_t flags) {
    return HostCall<kEntryRealloc>(pool, old, -1, newSize, flags);
}

int32_t HostStartupText(int32_t item, char** text, int32_t* length, void* serviceHandle) {
    return HostCall<kEntryOptionText>(nullptr, item, 0, 0, 0, text, length, 0, serviceHandle);
}

int32_t HostGetOption(const char* name, int32_t len, int32_t kind, void* out, void* task) {
    return HostCall<kEntryOptionValue>(name, len, 0, 0, kind, out, 0, task);
}

int32_t HostFormatStatus(void* task, char* buffer, int32_t code, int32_t capacity) {
    return HostCall<kEntryFormatStatus>(task, buffer, code, capacity, 0, 0);
}

void HostMessageMode(void* task, int32_t mode) {
    HostCall<kEntryMessageMode>(task, mode);
}

void HostMessageSetting(void* zero, int32_t a, int32_t b) {
    HostCall<kEntryMessageSetting>(zero, a, b);
}

// No length goes with the buffer, so the caller must provide room for all 8 characters.
void HostSessionText8(char* out8) { HostCall<kEntrySessionText8>(out8); }

}  // namespace vak
