// ds_host.h - typed wrappers of the host entries the data set functions call:
// the data set engine (vector 212), libraries and catalogs (vector 48).
#pragma once

#include <cstdint>

#include "frame/fn_host.h"

namespace vak {

// Vector 212 entry 11: closes a data set; negative on failure.
inline int32_t HostDsClose(void* dataSet) {
    return HostEntry<int32_t (*)(void*, int32_t)>(212, 11)(dataSet, 0);
}

// Vector 212 entry 23: releases a SET binding; negative on failure.
inline int32_t HostBindingRelease(void* binding) {
    return HostEntry<int32_t (*)(void*)>(212, 23)(binding);
}

// Vector 48 entry 71: checks a library record; blanks ask for the default
// library, which the host writes back.
inline int32_t HostLibraryLookup(void* record) {
    return HostEntry<int32_t (*)(void*, void*)>(48, 71)(MainServiceHandle(), record);
}

// Vector 48 entries 73 and 72: open and close a library (member 0) or a
// member of a concatenation.
inline int32_t HostLibraryOpen(const char* lib8, void** library, int64_t member) {
    return HostEntry<int32_t (*)(void*, const char*, void**, int64_t)>(48, 73)(MainServiceHandle(), lib8,
                                                                            library, member);
}
inline int32_t HostLibraryClose(const char* lib8, void* library, int64_t member) {
    return HostEntry<int32_t (*)(void*, const char*, void*, int64_t)>(48, 72)(MainServiceHandle(), lib8,
                                                                           library, member);
}

// Vector 48 entry 74: clears a library reference.
inline int32_t HostLibraryClear(const char* lib8) {
    return HostEntry<int32_t (*)(void*, const char*)>(48, 74)(MainServiceHandle(), lib8);
}

// Vector 48 entries 104 and 83: the next assigned library, the next member of
// a concatenation; the masked status 0x801 ends the list.
inline int32_t HostLibraryNext(uint64_t* iterator, void* record) {
    return HostEntry<int32_t (*)(void*, uint64_t*, void*)>(48, 104)(MainServiceHandle(), iterator, record);
}
inline int32_t HostLibraryNextMember(uint64_t* iterator, void* record) {
    return HostEntry<int32_t (*)(void*, uint64_t*, void*)>(48, 83)(MainServiceHandle(), iterator, record);
}

// Vector 48 entry 103: assigns a library reference; the host reads the
// options from the scanner, when there is one.
inline int32_t HostLibraryAssign(const char* lib8, const char* engine8, const char* path, int32_t len,
                                 int32_t parenFlag, void* scanner) {
    return HostEntry<int32_t (*)(void*, const char*, const char*, const char*, int32_t, int32_t, void*)>(48, 103)(
        MainServiceHandle(), lib8, engine8, path, len, parenFlag, scanner);
}

// Vector 40: the host's option scanner.
inline void* HostScannerCreate(void* serviceHandle) { return HostEntry<void* (*)(void*)>(40, 26)(serviceHandle); }
inline void HostScannerStart(void* scanner) { HostEntry<void (*)(void*)>(40, 22)(scanner); }
inline void HostScannerText(void* scanner, const char* text, int32_t len) {
    HostEntry<void (*)(void*, const char*, int32_t)>(40, 20)(scanner, text, len);
}
inline void HostScannerMode(void* scanner, int32_t mode) { HostEntry<void (*)(void*, int32_t)>(40, 39)(scanner, mode); }
inline void HostScannerEnd(void* scanner) { HostEntry<void (*)(void*)>(40, 21)(scanner); }
inline void HostScannerFree(void* scanner) { HostEntry<void (*)(void*)>(40, 27)(scanner); }

}  // namespace vak
