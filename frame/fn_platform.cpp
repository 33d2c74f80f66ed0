// fn_platform.cpp - typed accessors of the platform services table.
#include "frame/fn_platform.h"

namespace vak {

// Looks up a word of the host's platform table on each call, casts it to the function type the
// accessor spells out and calls it. The compiler cannot check that type against the table, so a
// signature here must change together with the entry behind it. Most entries take the table itself
// as first argument, but upper-casing and the system query do not.
template <class Fn>
static Fn Entry(int32_t entry) {
    return reinterpret_cast<Fn>(PlatformWord(entry));
}

void* PlatformLoadExtension(void* record40, const char* name) {
    auto fn = Entry<void* (*)(void*, void*, int32_t, const char*)>(kPlatformLoadExtension);
    return fn ? fn(g_host.platform, record40, 0, name) : nullptr;
}

// The entry returns a pointer to a record whose first eight bytes are the identity; 0 stands for
// no entry or no record.
uint64_t PlatformTaskIdentity() {
    auto fn = Entry<const void* (*)(void*)>(kPlatformTaskIdentity);
    const void* record = fn ? fn(g_host.platform) : nullptr;
    return record ? *static_cast<const uint64_t*>(record) : 0;
}

// False also when the entry is absent, so it does not prove that the store lacks the name.
bool PlatformStoreExists(const char16_t* name, int32_t len) {
    auto fn = Entry<uint8_t (*)(void*, const char16_t*, int32_t)>(kPlatformStoreExists);
    return fn && fn(g_host.platform, name, len) != 0;
}

// With no entry, buffer and size are left untouched; test the status before reading them.
int32_t PlatformStoreGet(const char16_t* name, int32_t len, int32_t type, void* buffer, int64_t* size) {
    auto fn = Entry<int32_t (*)(void*, const char16_t*, int32_t, int32_t, void*, int64_t*)>(
        kPlatformStoreGet);
    return fn ? fn(g_host.platform, name, len, type, buffer, size) : kStatusMissing;
}

int32_t PlatformStoreSet(const char16_t* name, int32_t len, int32_t type, const void* value,
                         int64_t size) {
    auto fn = Entry<int32_t (*)(void*, const char16_t*, int32_t, int32_t, const void*, int64_t,
                                int64_t, int64_t)>(kPlatformStoreSet);
    return fn ? fn(g_host.platform, name, len, type, value, size, 0, 0) : kStatusMissing;
}

MessageService* PlatformMessageService() {
    return static_cast<MessageService*>(PlatformWord(kPlatformMessages));
}

bool PlatformUpperWide(char16_t* text, int32_t len) {
    auto fn = Entry<void (*)(char16_t*, int32_t)>(kPlatformUpperWide);
    if (!fn) return false;
    fn(text, len);
    return true;
}

int32_t PlatformSystemQuery(int32_t unit, void* buffer, uint32_t request) {
    auto fn = Entry<int32_t (*)(int32_t, void*, uint32_t)>(kPlatformSystemQuery);
    return fn ? fn(unit, buffer, request) : kStatusMissing;
}

int32_t PlatformConvert(const char* src, int32_t srcLen, char16_t* dst, int32_t dstCapacityBytes,
                        int32_t* writtenBytes) {
    using ConvertFn = int32_t (*)(void*, const char*, int32_t, char16_t*, int32_t, int32_t*, int32_t);
    void* converter = PlatformWord(kPlatformConverter);
    if (!converter) return kStatusMissing;
    // This word is not a function but an object whose first field is the function pointer, and the
    // object is passed back as first argument.
    auto fn = *static_cast<ConvertFn*>(converter);
    return fn(converter, src, srcLen, dst, dstCapacityBytes, writtenBytes, 0);
}

}  // namespace vak
