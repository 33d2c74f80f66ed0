// fn_host.cpp - anchor access and the host entry wrappers.
#include "frame/fn_host.h"

namespace vak {

constinit HostGlobals g_host = {nullptr, nullptr};

void AttachHost(void* anchor) {
    g_host.anchor = static_cast<void**>(anchor);
    g_host.platform = anchor ? static_cast<void**>(g_host.anchor[kAnchorPlatform]) : nullptr;
}

void MarkVector(int32_t vector) {
    // Tested first: once marked, tasks on other threads only read the byte.
    uint8_t* map = static_cast<uint8_t*>(g_host.anchor[kAnchorUsageMap]);
    if (map[vector] == 0) map[vector] = 1;
}

void* MainTaskRecord() { return g_host.anchor[kAnchorMainTask]; }

// The value 1, in the cell or in the main record's first word, stands for the
// main task record itself.
void* CurrentTaskRecord() {
    void* main = MainTaskRecord();
    void** cell = static_cast<void**>(g_host.anchor[kAnchorCurrentTaskCell]);
    void* current = cell ? *cell : (main ? *static_cast<void**>(main) : nullptr);
    return current == reinterpret_cast<void*>(1) ? main : current;
}

void* ServiceHandle(void* taskRecord) {
    return taskRecord ? static_cast<void**>(taskRecord)[kTaskRecordServiceWord] : nullptr;
}

void* ModulePool() { return g_host.anchor[kAnchorModulePool]; }
const uint8_t* UpperTable() { return static_cast<const uint8_t*>(g_host.anchor[kAnchorUpperTable]); }
const uint8_t* ClassTable() { return static_cast<const uint8_t*>(g_host.anchor[kAnchorClassTable]); }

static const uint8_t* EncodingDetail() {
    void* const* encoding = static_cast<void* const*>(g_host.anchor[kAnchorEncoding]);
    return encoding ? static_cast<const uint8_t*>(encoding[kEncodingDetailWord]) : nullptr;
}

bool HostUpperCases() { return EncodingDetail() != nullptr; }

bool HostCompares() {
    const uint8_t* detail = EncodingDetail();
    return detail && static_cast<int8_t>(detail[kEncodingComparesByte]) > 0;
}

void HostSetTaskWord(void* task, int32_t word, void* value) {
    HostEntry<void (*)(void*, int32_t, void*)>(0, 192)(task, word, value);
}

int32_t HostParseInt(const char* text, int32_t len, int32_t* consumed, int32_t* value) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t*, int32_t*)>(0, 320)(
        text, len, 0, consumed, value);
}

void HostUpperText(char* text, int32_t len) {
    HostEntry<void (*)(char*, int32_t)>(0, 331)(text, len);
}

int32_t HostCompareText(const char* a, int64_t lenA, const char* b, int64_t lenB, int64_t fifth) {
    return HostEntry<int32_t (*)(const char*, int64_t, const char*, int64_t, int64_t)>(4, 65)(
        a, lenA, b, lenB, fifth);
}

void HostFatalStop(int32_t message) {
    HostEntry<void (*)(int32_t, int32_t)>(39, 4)(message, 0);
    __builtin_trap();  // the host promised not to come back
}

void* HostRealloc(void* pool, void* old, int64_t newSize, int32_t flags) {
    return HostEntry<void* (*)(void*, void*, int32_t, int64_t, int32_t)>(39, 34)(
        pool, old, -1, newSize, flags);
}

int32_t HostStartupText(int32_t item, char** text, int32_t* length, void* serviceHandle) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t*,
                                 int32_t, void*)>(39, 56)(nullptr, item, 0, 0, 0, text, length, 0,
                                                          serviceHandle);
}

int32_t HostGetOption(const char* name, int32_t len, int32_t kind, void* out, void* task) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t,
                                 void*)>(39, 57)(name, len, 0, 0, kind, out, 0, task);
}

int32_t HostFormatStatus(void* task, char* buffer, int32_t code, int32_t capacity) {
    return HostEntry<int32_t (*)(void*, char*, int32_t, int32_t, int32_t, int32_t)>(39, 104)(
        task, buffer, code, capacity, 0, 0);
}

void HostMessageMode(void* task, int32_t mode) {
    HostEntry<void (*)(void*, int32_t)>(39, 108)(task, mode);
}

void HostMessageSetting(void* zero, int32_t a, int32_t b) {
    HostEntry<void (*)(void*, int32_t, int32_t)>(39, 138)(zero, a, b);
}

void HostSessionText8(char* out8) { HostEntry<void (*)(char*)>(39, 194)(out8); }

}  // namespace vak
