// ef_host.h - typed wrappers of the host entries the external file functions
// call: filerefs, files, directories, the file handle's operations, options,
// the log and the password extension.  Entries shared with the data set
// functions (names, catalogs, libraries, named variables, the option
// scanner) are in dataset/ds_host.h.
#pragma once

#include <cstdint>

#include "contract/vc_files.h"
#include "frame/fn_host.h"
#include "frame/fn_platform.h"

namespace vak {

// ---- filerefs ---------------------------------------------------------------

// Assigns a fileref (a blank one is generated and written back).
inline int32_t HostFilerefAssign(char* fref8, void* task, const char* dev8, const char* path, int32_t len,
                                 void* options) {
    return HostCall<kEntryFilerefAssign>(fref8, task, dev8, path, len, options);
}
// Assigns a fileref to a path inside a directory fileref.
inline int32_t HostFilerefAssignIn(char* fref8, void* task, const char* dev8, const char* dir8, int32_t dirLen,
                                   const char* path, int32_t len, void* options) {
    return HostCall<kEntryFilerefAssignIn>(fref8, task, dev8, dir8, dirLen, path, len, 1, options, "        ");
}
// Clear, look up, check existence, delete.
inline int32_t HostFilerefClear(const char* fref8, void* task) {
    return HostCall<kEntryFilerefClear>(fref8, task);
}
inline int32_t HostFilerefLookup(const char* fref8, void* task) {
    return HostCall<kEntryFilerefLookup>(fref8, task);
}
inline int32_t HostFileExists(const char* fref8, void* task) {
    return HostCall<kEntryFileExists>(fref8, task);
}
inline int32_t HostFileDelete(const char* fref8, void* task) {
    return HostCall<kEntryFileDelete>(fref8, task);
}
// A host option of an assignment at the scanner's token; on
// success `consume` further tokens belong to it.
inline int32_t HostFilerefOption(const char* fref8, void* task, const char* dev8, void* scanner, int32_t* consume,
                                 void** options) {
    return HostCall<kEntryFilerefOption>(fref8, task, dev8, 4, scanner, consume, options);
}
// Releases an options record.
inline void HostOptionsRelease(const char* fref8, const char* dev8, void* task, void* options) {
    HostCall<kEntryOptionsRelease>(fref8, dev8, task, options);
}
// The name check with kind 1: 0 when the text is an acceptable fileref.
inline int32_t HostCheckFileref(const char* text, int32_t len) {
    return HostCall<kEntryCheckName>(1, text, len);
}

// ---- files ------------------------------------------------------------------

// Opens the file of a fileref; negative on failure.
inline int32_t HostFileOpen(void** handle, const char* fref8, void* task, OpenParams* params) {
    return HostCall<kEntryFileOpen>(handle, fref8, task, params);
}
// File information of an open handle, or of a fileref (null handle).
inline int32_t HostFileInfo(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra,
                            FileInfo* info) {
    return HostCall<kEntryFileInfo>(handle, fref8, task, kind, extra, info);
}
// Fetch and release a file's information list.
inline int32_t HostInfoFetch(void* handle, InfoList** list) {
    return HostCall<kEntryInfoFetch>(handle, list);
}
inline int32_t HostInfoRelease(void* handle, InfoList* list) {
    return HostCall<kEntryInfoRelease>(handle, list);
}
// Close a file, close a directory member.
inline int32_t HostFileClose(void* handle) { return HostCall<kEntryFileClose>(handle); }
inline int32_t HostMemberClose(void* handle) { return HostCall<kEntryMemberClose>(handle); }

// ---- directories ------------------------------------------------------------

// Opens the directory of a fileref; negative on failure.
inline int32_t HostDirOpen(void** dir, const char* fref8, void* task) {
    return HostCall<kEntryDirOpen>(dir, fref8, task);
}
// The directory's reader (its information list).
inline int32_t HostDirReaderOpen(void* dir, InfoList** reader) {
    return HostCall<kEntryDirReaderOpen>(dir, reader);
}
inline void HostDirReaderRelease(void* dir, InfoList* reader) {
    HostCall<kEntryDirReaderRelease>(dir, reader);
}
// The next member name; kDirEnd, as a note or as an error, ends the list.
inline int32_t HostDirEntry(uint64_t* cursor, void* dir, char* name260, int16_t* nameLen, uint64_t* value) {
    return HostCall<kEntryDirEntry>(cursor, dir, name260, nameLen, value, 1, 0);
}
inline constexpr int32_t kDirEnd = 0x802;
// Closes a directory.
inline int32_t HostDirClose(void* dir) { return HostCall<kEntryDirClose>(dir); }
// Opens a member of an open directory.
inline int32_t HostMemberOpen(void** handle, void* dir, const char* name, int32_t len, char* fref8,
                              OpenParams* params) {
    return HostCall<kEntryMemberOpen>(handle, dir, name, len, fref8, params);
}
// Creates a directory; the full path is written to `out260`.
inline int32_t HostDirCreate(char* out260, int32_t* outLen, const char* parent, int32_t parentLen, const char* name,
                             int32_t nameLen, void* task) {
    return HostCall<kEntryDirCreate>(out260, outLen, parent, parentLen, name, nameLen, "DISK    ", task);
}
// Renames an external file.
inline int32_t HostFileRename(const char* old, int32_t oldLen, const char* nw, int32_t newLen, void* task) {
    return HostCall<kEntryFileRename>(old, oldLen, nw, newLen, task);
}

// ---- the file handle's operations -------------------------------------------

// Read and write go through the alternative table when the handle has one
// (with the handle as first argument), else through the operations table.
inline int32_t HostRecordRead(void* handle, char** record, int32_t* len, uint8_t* cc) {
    auto* h = static_cast<FileHandle*>(handle);
    if (h->alternative)
        return reinterpret_cast<int32_t (*)(void*, char**, int32_t*, uint8_t*)>(h->alternative[kAltRead])(
            handle, record, len, cc);
    return reinterpret_cast<int32_t (*)(void*, char**, int32_t*, uint8_t*)>(h->ops[kOpRead])(h->object, record, len,
                                                                                           cc);
}
inline int32_t HostRecordWrite(void* handle, const char* bytes, int32_t len, int32_t ccCode) {
    auto* h = static_cast<FileHandle*>(handle);
    if (h->alternative)
        return reinterpret_cast<int32_t (*)(void*, const char*, int32_t, int32_t)>(h->alternative[kAltWrite])(
            handle, bytes, len, ccCode);
    return reinterpret_cast<int32_t (*)(void*, const char*, int32_t, int32_t)>(h->ops[kOpWrite])(h->object, bytes,
                                                                                               len, ccCode);
}
inline int32_t HostRecordNote(void* handle, void* position) {
    auto* h = static_cast<FileHandle*>(handle);
    return reinterpret_cast<int32_t (*)(void*, void*)>(h->ops[kOpNote])(h->object, position);
}
inline int32_t HostRecordPoint(void* handle, const void* position) {
    auto* h = static_cast<FileHandle*>(handle);
    return reinterpret_cast<int32_t (*)(void*, const void*)>(h->ops[kOpPoint])(h->object, position);
}

// ---- options ----------------------------------------------------------------

// The option text entry with kind 1: the first character of character option `number`.
struct OptionBuffer {
    char* buffer;
    int64_t capacity;
};
static_assert(sizeof(OptionBuffer) == 16);
inline int32_t HostOptionChar(int32_t number, char* first, int32_t* length, void* task) {
    OptionBuffer value{first, 1};
    return HostCall<kEntryOptionText>(nullptr, number, 0, 0, 1, &value, length, 0, task);
}
// Get and set a numeric option (kind 4).
inline int32_t HostOptionNum(int32_t number, double* value, void* task) {
    return HostCall<kEntryOptionValue>(nullptr, number, 0, 0, 4, value, 0, task);
}
inline int32_t HostOptionSetNum(int32_t number, double value, void* task) {
    return HostCall<kEntryOptionSetNum>(nullptr, number, 0, 0, 4, value, task);
}
inline constexpr int32_t kOptionCopyLog = 4291;
inline constexpr int32_t kOptionQuiet = 4218;

// ---- the log -----------------------------------------------------------------

// Brackets a block of log output (-1 before, 0 after).
inline void HostLogBracket(void* task, int32_t mode) { HostMessageMode(task, mode); }
// One formatted piece of the log.
template <class... Args>
void HostLogFormat(void* task, const char* format, int32_t formatLen, Args... args) {
    HostCall<kEntryLogFormat>(task, format, formatLen, args...);
}
// A text to the log.
inline void HostLogWrite(void* task, const char* text, int32_t len) {
    HostCall<kEntryLogWrite>(task, text, len);
}
// The message of a status to the log.
inline void HostLogStatus(void* task, int32_t status) {
    HostCall<kEntryLogStatus>(task, status);
}
// Raises a condition of the step.
inline void HostCondition(void* task, int32_t code) { HostCall<kEntryCondition>(task, code); }

// ---- other services ----------------------------------------------------------

// 0 when the host knows the module.
inline int32_t HostModuleExists(const char* name8) {
    return HostCall<kEntryModuleExists>(name8, 0);
}
// Decodes hexadecimal text into `nbytes` bytes.
inline int32_t HostHexDecode(const char* hex, int32_t len, int32_t nbytes, uint8_t* out) {
    return HostCall<kEntryHexDecode>(hex, len, nbytes, 1, out);
}
// Renames a library member.
inline int32_t HostMemberRename(void* oldName, void* newName, PasswordRecord* password, int32_t generation) {
    return HostCall<kEntryMemberRename>(MainServiceHandle(), oldName, newName, password, 0, generation);
}
// Rename a catalog entry, set its attribute.
inline int32_t HostEntryRename(void* oldEntry, void* newEntry) {
    return HostCall<kEntryEntryRename>(oldEntry, newEntry, 0);
}
inline int32_t HostEntryAttribute(void* entry, int32_t attribute, const void* value) {
    return HostCall<kEntryEntryAttribute>(entry, 0, attribute, value);
}
inline constexpr int32_t kEntryDescription = 5;

// The password extension's text service.
inline int32_t HostPasswordText(void* extension, const char* text, int32_t len, char** out, int32_t* outLen) {
    return HostCall<kEntryPasswordText>(extension, text, len, out, outLen);
}
// The extension's own entries 2 (release) and 4 (free a text it returned).
inline void ExtensionRelease(void* extension) {
    reinterpret_cast<void (*)(void*)>(static_cast<void* const*>(extension)[2])(extension);
}
inline void ExtensionFree(void* extension, char* text) {
    reinterpret_cast<void (*)(void*, char*)>(static_cast<void* const*>(extension)[4])(extension, text);
}

}  // namespace vak
