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

// ---- filerefs (vector 39) ---------------------------------------------------

// Entry 197: assigns a fileref (a blank one is generated and written back).
inline int32_t HostFilerefAssign(char* fref8, void* task, const char* dev8, const char* path, int32_t len,
                                 void* options) {
    return HostEntry<int32_t (*)(char*, void*, const char*, const char*, int32_t, void*)>(39, 197)(
        fref8, task, dev8, path, len, options);
}
// Entry 220: assigns a fileref to a path inside a directory fileref.
inline int32_t HostFilerefAssignIn(char* fref8, void* task, const char* dev8, const char* dir8, int32_t dirLen,
                                   const char* path, int32_t len, void* options) {
    return HostEntry<int32_t (*)(char*, void*, const char*, const char*, int32_t, const char*, int32_t, int32_t,
                                 void*, const char*)>(39, 220)(fref8, task, dev8, dir8, dirLen, path, len, 1,
                                                               options, "        ");
}
// Entries 198, 199, 200 and 221: clear, look up, check existence, delete.
inline int32_t HostFilerefClear(const char* fref8, void* task) {
    return HostEntry<int32_t (*)(const char*, void*)>(39, 198)(fref8, task);
}
inline int32_t HostFilerefLookup(const char* fref8, void* task) {
    return HostEntry<int32_t (*)(const char*, void*)>(39, 199)(fref8, task);
}
inline int32_t HostFileExists(const char* fref8, void* task) {
    return HostEntry<int32_t (*)(const char*, void*)>(39, 200)(fref8, task);
}
inline int32_t HostFileDelete(const char* fref8, void* task) {
    return HostEntry<int32_t (*)(const char*, void*)>(39, 221)(fref8, task);
}
// Entry 219: a host option of an assignment at the scanner's token; on
// success `consume` further tokens belong to it.
inline int32_t HostFilerefOption(const char* fref8, void* task, const char* dev8, void* scanner, int32_t* consume,
                                 void** options) {
    return HostEntry<int32_t (*)(const char*, void*, const char*, int32_t, void*, int32_t*, void**)>(39, 219)(
        fref8, task, dev8, 4, scanner, consume, options);
}
// Entry 359: releases an options record.
inline void HostOptionsRelease(const char* fref8, const char* dev8, void* task, void* options) {
    HostEntry<void (*)(const char*, const char*, void*, void*)>(39, 359)(fref8, dev8, task, options);
}
// Entry 188 with kind 1: 0 when the text is an acceptable fileref.
inline int32_t HostCheckFileref(const char* text, int32_t len) {
    return HostEntry<int32_t (*)(int32_t, const char*, int32_t)>(39, 188)(1, text, len);
}

// ---- files (vector 39) ------------------------------------------------------

// Entry 207: opens the file of a fileref; negative on failure.
inline int32_t HostFileOpen(void** handle, const char* fref8, void* task, OpenParams* params) {
    return HostEntry<int32_t (*)(void**, const char*, void*, OpenParams*)>(39, 207)(handle, fref8, task, params);
}
// Entry 204: file information of an open handle, or of a fileref (null handle).
inline int32_t HostFileInfo(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra,
                            FileInfo* info) {
    return HostEntry<int32_t (*)(void*, const char*, void*, int32_t, int64_t, FileInfo*)>(39, 204)(
        handle, fref8, task, kind, extra, info);
}
// Entries 205 and 206: fetch and release a file's information list.
inline int32_t HostInfoFetch(void* handle, InfoList** list) {
    return HostEntry<int32_t (*)(void*, InfoList**)>(39, 205)(handle, list);
}
inline int32_t HostInfoRelease(void* handle, InfoList* list) {
    return HostEntry<int32_t (*)(void*, InfoList*)>(39, 206)(handle, list);
}
// Entries 210 and 216: close a file, close a directory member.
inline int32_t HostFileClose(void* handle) { return HostEntry<int32_t (*)(void*)>(39, 210)(handle); }
inline int32_t HostMemberClose(void* handle) { return HostEntry<int32_t (*)(void*)>(39, 216)(handle); }

// ---- directories (vector 39) ------------------------------------------------

// Entry 215: opens the directory of a fileref; negative on failure.
inline int32_t HostDirOpen(void** dir, const char* fref8, void* task) {
    return HostEntry<int32_t (*)(void**, const char*, void*)>(39, 215)(dir, fref8, task);
}
// Entries 212 and 213: the directory's reader (its information list).
inline int32_t HostDirReaderOpen(void* dir, InfoList** reader) {
    return HostEntry<int32_t (*)(void*, InfoList**)>(39, 212)(dir, reader);
}
inline void HostDirReaderRelease(void* dir, InfoList* reader) {
    HostEntry<void (*)(void*, InfoList*)>(39, 213)(dir, reader);
}
// Entry 214: the next member name; the masked status 0x802 ends the list.
inline int32_t HostDirEntry(uint64_t* cursor, void* dir, char* name260, int16_t* nameLen, uint64_t* value) {
    return HostEntry<int32_t (*)(uint64_t*, void*, char*, int16_t*, uint64_t*, int32_t, int32_t)>(39, 214)(
        cursor, dir, name260, nameLen, value, 1, 0);
}
inline constexpr uint32_t kDirEndMask = 0x3FFFFF;
inline constexpr uint32_t kDirEnd = 0x802;
// Entry 211: closes a directory.
inline int32_t HostDirClose(void* dir) { return HostEntry<int32_t (*)(void*)>(39, 211)(dir); }
// Entry 218: opens a member of an open directory.
inline int32_t HostMemberOpen(void** handle, void* dir, const char* name, int32_t len, char* fref8,
                              OpenParams* params) {
    return HostEntry<int32_t (*)(void**, void*, const char*, int32_t, char*, OpenParams*)>(39, 218)(
        handle, dir, name, len, fref8, params);
}
// Entry 237: creates a directory; the full path is written to `out260`.
inline int32_t HostDirCreate(char* out260, int32_t* outLen, const char* parent, int32_t parentLen, const char* name,
                             int32_t nameLen, void* task) {
    return HostEntry<int32_t (*)(char*, int32_t*, const char*, int32_t, const char*, int32_t, const char*, void*)>(
        39, 237)(out260, outLen, parent, parentLen, name, nameLen, "DISK    ", task);
}
// Entry 245: renames an external file.
inline int32_t HostFileRename(const char* old, int32_t oldLen, const char* nw, int32_t newLen, void* task) {
    return HostEntry<int32_t (*)(const char*, int32_t, const char*, int32_t, void*)>(39, 245)(old, oldLen, nw,
                                                                                            newLen, task);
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

// ---- options (vector 39) ----------------------------------------------------

// Entry 56 with kind 1: the first character of character option `number`.
struct OptionBuffer {
    char* buffer;
    int64_t capacity;
};
static_assert(sizeof(OptionBuffer) == 16);
inline int32_t HostOptionChar(int32_t number, char* first, int32_t* length, void* task) {
    OptionBuffer value{first, 1};
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t*, int32_t, void*)>(
        39, 56)(nullptr, number, 0, 0, 1, &value, length, 0, task);
}
// Entries 57 and 49 with kind 4: a numeric option.
inline int32_t HostOptionNum(int32_t number, double* value, void* task) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t, void*)>(39, 57)(
        nullptr, number, 0, 0, 4, value, 0, task);
}
inline int32_t HostOptionSetNum(int32_t number, double value, void* task) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, double, void*)>(39, 49)(
        nullptr, number, 0, 0, 4, value, task);
}
inline constexpr int32_t kOptionCopyLog = 4291;
inline constexpr int32_t kOptionQuiet = 4218;

// ---- the log (vector 39) -----------------------------------------------------

// Entry 108: brackets a block of log output (-1 before, 0 after).
inline void HostLogBracket(void* task, int32_t mode) { HostMessageMode(task, mode); }
// Entry 102: one formatted piece of the log.
template <class... Args>
void HostLogFormat(void* task, const char* format, int32_t formatLen, Args... args) {
    HostEntry<void (*)(void*, const char*, int32_t, ...)>(39, 102)(task, format, formatLen, args...);
}
// Entry 99: a text to the log.
inline void HostLogWrite(void* task, const char* text, int32_t len) {
    HostEntry<void (*)(void*, const char*, int32_t)>(39, 99)(task, text, len);
}
// Entry 130: the message of a status to the log.
inline void HostLogStatus(void* task, int32_t status) {
    HostEntry<void (*)(void*, int32_t)>(39, 130)(task, status);
}
// Entry 261: raises a condition of the step.
inline void HostCondition(void* task, int32_t code) { HostEntry<void (*)(void*, int32_t)>(39, 261)(task, code); }

// ---- other services ----------------------------------------------------------

// Vector 0 entry 80: 0 when the host knows the module.
inline int32_t HostModuleExists(const char* name8) {
    return HostEntry<int32_t (*)(const char*, int32_t)>(0, 80)(name8, 0);
}
// Vector 0 entry 303: decodes hexadecimal text into `nbytes` bytes.
inline int32_t HostHexDecode(const char* hex, int32_t len, int32_t nbytes, uint8_t* out) {
    return HostEntry<int32_t (*)(const char*, int32_t, int32_t, int32_t, uint8_t*)>(0, 303)(hex, len, nbytes, 1,
                                                                                          out);
}
// Vector 479 entry 14: renames a library member.
inline int32_t HostMemberRename(void* oldName, void* newName, PasswordRecord* password, int32_t generation) {
    return HostEntry<int32_t (*)(void*, void*, void*, void*, int32_t, int32_t)>(479, 14)(
        MainServiceHandle(), oldName, newName, password, 0, generation);
}
// Vector 48 entries 135 and 136: rename a catalog entry, set its attribute.
inline int32_t HostEntryRename(void* oldEntry, void* newEntry) {
    return HostEntry<int32_t (*)(void*, void*, int32_t)>(48, 135)(oldEntry, newEntry, 0);
}
inline int32_t HostEntryAttribute(void* entry, int32_t attribute, const void* value) {
    return HostEntry<int32_t (*)(void*, int32_t, int32_t, const void*)>(48, 136)(entry, 0, attribute, value);
}
inline constexpr int32_t kEntryDescription = 5;

// Vector 516 entry 34: the password extension's text service.
inline int32_t HostPasswordText(void* extension, const char* text, int32_t len, char** out, int32_t* outLen) {
    return HostEntry<int32_t (*)(void*, const char*, int32_t, char**, int32_t*)>(516, 34)(extension, text, len, out,
                                                                                        outLen);
}
// The extension's own entries 2 (release) and 4 (free a text it returned).
inline void ExtensionRelease(void* extension) {
    reinterpret_cast<void (*)(void*)>(static_cast<void* const*>(extension)[2])(extension);
}
inline void ExtensionFree(void* extension, char* text) {
    reinterpret_cast<void (*)(void*, char*)>(static_cast<void* const*>(extension)[4])(extension, text);
}

}  // namespace vak
