// ds_host.h - typed wrappers of the host entries the data set functions call:
// the data set engine, libraries and catalogs, names,
// the caller's variables and the option scanner.
#pragma once

#include <cstdint>

#include "contract/vc_dataset.h"
#include "frame/fn_host.h"

namespace vak {

// Closes a data set; negative on failure.
inline int32_t HostDsClose(void* dataSet) {
    return HostCall<kEntryDsClose>(dataSet, 0);
}

// ---- data set engine -----------------------------------------------------

// Opens a data set; negative on failure, the handle otherwise.
inline int32_t HostDsOpen(void** handle, OpenRequest* request) {
    return HostCall<kEntryDsOpen>(handle, request);
}

// The data set option at the scanner's token; on success `count`
// further tokens belong to it.
inline int32_t HostDsOptionParse(void* scanner, int32_t* count, OpenRequest* request) {
    return HostCall<kEntryDsOptionParse>(4, scanner, count, request, 1);
}

// Releases what the host attached to an open request.
inline void HostDsReleaseRequest(OpenRequest* request) {
    HostCall<kEntryDsReleaseRequest>(request, 1, 0);
}

// Attribute `code` into `value` (null for none); negative on failure.
inline int32_t HostDsAttr(void* dataSet, int32_t code, void* value) {
    return HostCall<kEntryDsAttr>(dataSet, code, value);
}

// The number of variables.
inline int32_t HostDsVarCount(void* dataSet, int32_t* count) {
    return HostCall<kEntryDsVarCount>(dataSet, count);
}

// The number of the variable of an upper-case name.
inline int32_t HostVarFind(void* dataSet, const char* name, int32_t len, int32_t* varnum) {
    return HostCall<kEntryVarFind>(dataSet, name, len, varnum, 0);
}

// Read, note and position through the vector.
inline int32_t HostDsRead(EngineRequest* request) {
    return HostCall<kEntryDsRead>(request);
}
inline int32_t HostDsNote(EngineRequest* request) {
    return HostCall<kEntryDsNote>(request);
}
inline int32_t HostDsPoint(EngineRequest* request) {
    return HostCall<kEntryDsPoint>(request);
}

// One value of the current observation.
inline int32_t HostDsGetChar(void* dataSet, int32_t varnum, int32_t len, char* buffer) {
    return HostCall<kEntryDsGetChar>(dataSet, varnum, len, buffer);
}
inline int32_t HostDsGetNum(void* dataSet, int32_t varnum, double* value) {
    return HostCall<kEntryDsGetNum>(dataSet, varnum, value);
}

// The SET binding of a data set to the
// caller's variables.
inline int32_t HostBindCreate(void* dataSet, int32_t varCount, void** bindingField) {
    return HostCall<kEntryBindCreate>(dataSet, varCount, bindingField);
}
inline int32_t HostBindVar(void* binding, int32_t varnum, void* storage, int32_t len, int32_t kind) {
    return HostCall<kEntryBindVar>(binding, varnum, 0, storage, len, kind, 0, 0);
}
inline int32_t HostBindFinish(void* binding) { return HostCall<kEntryBindFinish>(binding); }
inline int32_t HostBindTransfer(void* binding) {
    return HostCall<kEntryBindTransfer>(binding, 0);
}
inline int32_t HostBindFree(void* binding) { return HostCall<kEntryBindFree>(binding); }

// Releases an open request's option area.
inline void HostReleaseOptionArea(void* optionArea) { HostCall<kEntryReleaseOptionArea>(optionArea); }

// The status to report for a failed inline read.
inline int32_t HostReadFailed(EngineRequest* request, int32_t status) {
    return HostCall<kEntryReadFailed>(request, status, 1);
}

// The descriptor of variable `varnum` (1-based).
inline int32_t HostVarInfo(void* dataSet, int32_t varnum, VarDescriptor** descriptor) {
    return HostCall<kEntryVarInfo>(dataSet, varnum, descriptor);
}

// ---- members and catalogs -------------------------------------------------

// 0 when the member of a name record exists.
inline int32_t HostMemberLookup(NameRecord* name) {
    return HostCall<kEntryMemberLookup>(MainServiceHandle(), name);
}

// Open a catalog, look an entry up, close it.
inline int32_t HostCatalogOpen(CatalogRequest* request, void** catalog) {
    return HostCall<kEntryCatalogOpen>(request, catalog);
}
inline int32_t HostEntryLookup(EntryRequest* request) {
    return HostCall<kEntryEntryLookup>(request);
}
inline int32_t HostCatalogClose(void* catalog) { return HostCall<kEntryCatalogClose>(catalog, 0); }

// Checks a library record; blanks ask for the default
// library, which the host writes back.
inline int32_t HostLibraryLookup(void* record) {
    return HostCall<kEntryLibraryLookup>(MainServiceHandle(), record);
}

// Open and close a library (member 0) or a
// member of a concatenation.
inline int32_t HostLibraryOpen(const char* lib8, void** library, int64_t member) {
    return HostCall<kEntryLibraryOpen>(MainServiceHandle(), lib8, library, member);
}
inline int32_t HostLibraryClose(const char* lib8, void* library, int64_t member) {
    return HostCall<kEntryLibraryClose>(MainServiceHandle(), lib8, library, member);
}

// Clears a library reference.
inline int32_t HostLibraryClear(const char* lib8) {
    return HostCall<kEntryLibraryClear>(MainServiceHandle(), lib8);
}

// The next assigned library, the next member of
// a concatenation; the masked status 0x801 ends the list.
inline int32_t HostLibraryNext(uint64_t* iterator, void* record) {
    return HostCall<kEntryLibraryNext>(MainServiceHandle(), iterator, record);
}
inline int32_t HostLibraryNextMember(uint64_t* iterator, void* record) {
    return HostCall<kEntryLibraryNextMember>(MainServiceHandle(), iterator, record);
}

// Assigns a library reference; the host reads the
// options from the scanner, when there is one.
inline int32_t HostLibraryAssign(const char* lib8, const char* engine8, const char* path, int32_t len,
                                 int32_t parenFlag, void* scanner) {
    return HostCall<kEntryLibraryAssign>(MainServiceHandle(), lib8, engine8, path, len, parenFlag, scanner);
}

// ---- names, formatting and the caller's variables --------------------------

// Splits a name into up to `nparts` (2 or 4) parts.
inline int32_t HostParseName(const char* text, int32_t len, int32_t* count, NamePart* p1, NamePart* p2) {
    return HostCall<kEntryParseName>(4, text, len, count, 2, p1, p2, nullptr, nullptr);
}
inline int32_t HostParseName(const char* text, int32_t len, int32_t* count, NamePart parts[4]) {
    return HostCall<kEntryParseName>(4, text, len, count, 4, &parts[0], &parts[1], &parts[2], &parts[3]);
}

// 0 when the text is a valid variable name.
inline int32_t HostCheckName(const char* text, int32_t len) {
    return HostCall<kEntryCheckName>(0, text, len);
}

// Formats a number as the request says.
inline int32_t HostFormatNum(FormatRequest* request) {
    return HostCall<kEntryFormatNum>(request);
}

// The calling step's variable of a name; 0 when found.
inline int32_t HostStepVarFind(const char* name, int32_t len, StepVariable* variable) {
    return HostCall<kEntryStepVarFind>(name, len, variable);
}

// The caller's scope of named variables.
inline void* HostNameScope(void* task) { return HostCall<kEntryNameScope>(task); }

// Assigns a named variable; negative on failure, with
// the host's explanation in `message256`.
inline int32_t HostNameAssign(void* scope, const char* name, int32_t len, const char* value, int32_t valueLen,
                              char* message256) {
    return HostCall<kEntryNameAssign>(scope, name, len, value, valueLen, 70, message256);
}

// The value of a named variable; -1 when it has none,
// another negative status on failure, with the host's explanation in
// `message256`.
inline int32_t HostNameValue(void* scope, const char* name, int32_t len, char** value, int32_t* valueLen,
                             char* message256) {
    return HostCall<kEntryNameValue>(scope, name, len, value, valueLen, 78, message256);
}
inline constexpr int32_t kNameNoValue = -1;

// Gives a value of HostNameValue back.
inline void HostNameValueRelease(void* scope, void* value) {
    HostCall<kEntryNameValueRelease>(scope, value);
}

// The host's option scanner.
inline void* HostScannerCreate(void* serviceHandle) { return HostCall<kEntryScannerCreate>(serviceHandle); }
inline void HostScannerStart(void* scanner) { HostCall<kEntryScannerStart>(scanner); }
inline void HostScannerText(void* scanner, const char* text, int32_t len) {
    HostCall<kEntryScannerText>(scanner, text, len);
}
inline void HostScannerMode(void* scanner, int32_t mode) { HostCall<kEntryScannerMode>(scanner, mode); }
inline void HostScannerEnd(void* scanner) { HostCall<kEntryScannerEnd>(scanner); }
inline void HostScannerFree(void* scanner) { HostCall<kEntryScannerFree>(scanner); }
// HostScannerAdvance moves on and returns the token; HostScannerNext returns the next one.
inline const ScanToken* HostScannerAdvance(void* scanner) {
    return HostCall<kEntryScannerAdvance>(scanner, 0, 0, 0);
}
inline const ScanToken* HostScannerNext(void* scanner) {
    return HostCall<kEntryScannerNext>(scanner);
}

}  // namespace vak
