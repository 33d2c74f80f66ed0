// ds_host.h - typed wrappers of the host entries the data set functions call:
// the data set engine (vector 212), libraries and catalogs (vector 48), names,
// the caller's variables and the option scanner.
#pragma once

#include <cstdint>

#include "contract/vc_dataset.h"
#include "frame/fn_host.h"

namespace vak {

// Vector 212 entry 11: closes a data set; negative on failure.
inline int32_t HostDsClose(void* dataSet) {
    return HostEntry<int32_t (*)(void*, int32_t)>(212, 11)(dataSet, 0);
}

// ---- data set engine (vector 212) ----------------------------------------

// Entry 53: opens a data set; negative on failure, the handle otherwise.
inline int32_t HostDsOpen(void** handle, OpenRequest* request) {
    return HostEntry<int32_t (*)(void**, OpenRequest*)>(212, 53)(handle, request);
}

// Entry 82: the data set option at the scanner's token; on success `count`
// further tokens belong to it.
inline int32_t HostDsOptionParse(void* scanner, int32_t* count, OpenRequest* request) {
    return HostEntry<int32_t (*)(int32_t, void*, int32_t*, OpenRequest*, int32_t)>(212, 82)(4, scanner, count,
                                                                                        request, 1);
}

// Entry 85: releases what the host attached to an open request.
inline void HostDsReleaseRequest(OpenRequest* request) {
    HostEntry<void (*)(OpenRequest*, int32_t, int32_t)>(212, 85)(request, 1, 0);
}

// Entry 50: attribute `code` into `value` (null for none); negative on failure.
inline int32_t HostDsAttr(void* dataSet, int32_t code, void* value) {
    return HostEntry<int32_t (*)(void*, int32_t, void*)>(212, 50)(dataSet, code, value);
}

// Entry 59: the number of variables.
inline int32_t HostDsVarCount(void* dataSet, int32_t* count) {
    return HostEntry<int32_t (*)(void*, int32_t*)>(212, 59)(dataSet, count);
}

// Entry 60: the number of the variable of an upper-case name.
inline int32_t HostVarFind(void* dataSet, const char* name, int32_t len, int32_t* varnum) {
    return HostEntry<int32_t (*)(void*, const char*, int32_t, int32_t*, int32_t)>(212, 60)(dataSet, name, len,
                                                                                       varnum, 0);
}

// Entries 12, 17 and 18: read, note and position through the vector.
inline int32_t HostDsRead(EngineRequest* request) {
    return HostEntry<int32_t (*)(EngineRequest*)>(212, 12)(request);
}
inline int32_t HostDsNote(EngineRequest* request) {
    return HostEntry<int32_t (*)(EngineRequest*)>(212, 17)(request);
}
inline int32_t HostDsPoint(EngineRequest* request) {
    return HostEntry<int32_t (*)(EngineRequest*)>(212, 18)(request);
}

// Entries 20 and 21: one value of the current observation.
inline int32_t HostDsGetChar(void* dataSet, int32_t varnum, int32_t len, char* buffer) {
    return HostEntry<int32_t (*)(void*, int32_t, int32_t, char*)>(212, 20)(dataSet, varnum, len, buffer);
}
inline int32_t HostDsGetNum(void* dataSet, int32_t varnum, double* value) {
    return HostEntry<int32_t (*)(void*, int32_t, double*)>(212, 21)(dataSet, varnum, value);
}

// Entries 63, 61, 62, 27 and 23: the SET binding of a data set to the
// caller's variables.
inline int32_t HostBindCreate(void* dataSet, int32_t varCount, void** bindingField) {
    return HostEntry<int32_t (*)(void*, int32_t, void**)>(212, 63)(dataSet, varCount, bindingField);
}
inline int32_t HostBindVar(void* binding, int32_t varnum, void* storage, int32_t len, int32_t kind) {
    return HostEntry<int32_t (*)(void*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t)>(212, 61)(
        binding, varnum, 0, storage, len, kind, 0, 0);
}
inline int32_t HostBindFinish(void* binding) { return HostEntry<int32_t (*)(void*)>(212, 62)(binding); }
inline int32_t HostBindTransfer(void* binding) {
    return HostEntry<int32_t (*)(void*, int32_t)>(212, 27)(binding, 0);
}
inline int32_t HostBindFree(void* binding) { return HostEntry<int32_t (*)(void*)>(212, 23)(binding); }

// Vector 46 entry 44: releases an open request's option area.
inline void HostReleaseOptionArea(void* optionArea) { HostEntry<void (*)(void*)>(46, 44)(optionArea); }

// Vector 48 entry 39: the status to report for a failed inline read.
inline int32_t HostReadFailed(EngineRequest* request, int32_t status) {
    return HostEntry<int32_t (*)(EngineRequest*, int32_t, int32_t)>(48, 39)(request, status, 1);
}

// Vector 48 entry 42: the descriptor of variable `varnum` (1-based).
inline int32_t HostVarInfo(void* dataSet, int32_t varnum, VarDescriptor** descriptor) {
    return HostEntry<int32_t (*)(void*, int32_t, VarDescriptor**)>(48, 42)(dataSet, varnum, descriptor);
}

// ---- members and catalogs (vector 48) --------------------------------------

// Entry 85: 0 when the member of a name record exists.
inline int32_t HostMemberLookup(NameRecord* name) {
    return HostEntry<int32_t (*)(void*, void*)>(48, 85)(MainServiceHandle(), name);
}

// Entries 142, 128 and 35: open a catalog, look an entry up, close it.
inline int32_t HostCatalogOpen(CatalogRequest* request, void** catalog) {
    return HostEntry<int32_t (*)(void*, void**)>(48, 142)(request, catalog);
}
inline int32_t HostEntryLookup(EntryRequest* request) {
    return HostEntry<int32_t (*)(void*)>(48, 128)(request);
}
inline int32_t HostCatalogClose(void* catalog) { return HostEntry<int32_t (*)(void*, int32_t)>(48, 35)(catalog, 0); }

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

// ---- names, formatting and the caller's variables --------------------------

// Vector 39 entry 182: splits a name into up to `nparts` (2 or 4) parts.
inline int32_t HostParseName(const char* text, int32_t len, int32_t* count, NamePart* p1, NamePart* p2) {
    return HostEntry<int32_t (*)(int32_t, const char*, int32_t, int32_t*, int32_t, NamePart*, NamePart*, NamePart*,
                                 NamePart*)>(39, 182)(4, text, len, count, 2, p1, p2, nullptr, nullptr);
}
inline int32_t HostParseName(const char* text, int32_t len, int32_t* count, NamePart parts[4]) {
    return HostEntry<int32_t (*)(int32_t, const char*, int32_t, int32_t*, int32_t, NamePart*, NamePart*, NamePart*,
                                 NamePart*)>(39, 182)(4, text, len, count, 4, &parts[0], &parts[1], &parts[2],
                                                      &parts[3]);
}

// Vector 39 entry 188: 0 when the text is a valid variable name.
inline int32_t HostCheckName(const char* text, int32_t len) {
    return HostEntry<int32_t (*)(int32_t, const char*, int32_t)>(39, 188)(0, text, len);
}

// Vector 39 entry 184: formats a number as the request says.
inline int32_t HostFormatNum(FormatRequest* request) {
    return HostEntry<int32_t (*)(FormatRequest*)>(39, 184)(request);
}

// Vector 243 entry 3: the calling step's variable of a name; 0 when found.
inline int32_t HostStepVarFind(const char* name, int32_t len, StepVariable* variable) {
    return HostEntry<int32_t (*)(const char*, int32_t, StepVariable*)>(243, 3)(name, len, variable);
}

// Vector 40 entry 277: the caller's scope of named variables.
inline void* HostNameScope(void* task) { return HostEntry<void* (*)(void*)>(40, 277)(task); }

// Vector 49 entry 31: assigns a named variable; negative on failure, with
// the host's explanation in `message256`.
inline int32_t HostNameAssign(void* scope, const char* name, int32_t len, const char* value, int32_t valueLen,
                              char* message256) {
    return HostEntry<int32_t (*)(void*, const char*, int32_t, const char*, int32_t, int32_t, char*)>(49, 31)(
        scope, name, len, value, valueLen, 70, message256);
}

// Vector 49 entry 28: the value of a named variable; -1 when it has none,
// another negative status on failure, with the host's explanation in
// `message256`.
inline int32_t HostNameValue(void* scope, const char* name, int32_t len, char** value, int32_t* valueLen,
                             char* message256) {
    return HostEntry<int32_t (*)(void*, const char*, int32_t, char**, int32_t*, int32_t, char*)>(49, 28)(
        scope, name, len, value, valueLen, 78, message256);
}
inline constexpr int32_t kNameNoValue = -1;

// Vector 40 entry 94: gives a value of entry 28 back.
inline void HostNameValueRelease(void* scope, void* value) {
    HostEntry<void (*)(void*, void*)>(40, 94)(scope, value);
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
// Entry 35 advances and returns the token; entry 31 returns the next one.
inline const ScanToken* HostScannerAdvance(void* scanner) {
    return HostEntry<const ScanToken* (*)(void*, int64_t, int64_t, int64_t)>(40, 35)(scanner, 0, 0, 0);
}
inline const ScanToken* HostScannerNext(void* scanner) {
    return HostEntry<const ScanToken* (*)(void*)>(40, 31)(scanner);
}

}  // namespace vak
