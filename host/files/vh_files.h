// vh_files.h - the stand-in host's file services: filerefs, files,
// directories and information lists on the real file system (vector 39
// entries 197-200, 204-207, 210-216, 218-221 and 359, and the operations of
// the file handles).  What tests and tools see of them; docs/files.md
// describes the behaviour.
//
//  * A fileref names a path and a device type (DISK, or TEMP: a new file
//    made by the host, removed when the fileref is cleared).
//  * Files are read through a buffer of at most 64 KiB (more only while one
//    line needs it); output (mode O) goes through the safe replacement of
//    host/vh_replace.h and is put in place at a good close.
//  * What the user must know (a write the system refused, lines cut to the
//    record length, files a step left open) goes to Host::Report.
//  * The fileref table and the handle tables are guarded by one mutex;
//    record operations touch only their own handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/vh_host.h"

namespace vh {

// Trace and failure-injection identity of the file handle's operations:
// entries 1 read, 2 write, 3 note, 4 point of the operations table, 5 read
// and 6 write of the alternative table.
inline constexpr int32_t kTraceFileMethod = -8;

// Statuses of the file services.
inline constexpr int32_t kStatusFilerefUnassigned = static_cast<int32_t>(0x80001004u);
inline constexpr int32_t kStatusFilerefUnassignedNote = 0x1004;  // the warning form
inline constexpr int32_t kStatusFileNotFound = 0x1006;           // 200: assigned, file missing
inline constexpr int32_t kStatusPhysicalInUse = static_cast<int32_t>(0x80001019u);
inline constexpr int32_t kStatusEndOfFile = 0x801;
inline constexpr int32_t kStatusEndOfDirectory = 0x802;
inline constexpr int32_t kStatusRecordTruncated = 0x1009;  // record cut to the record length
inline constexpr int32_t kStatusFileExplained = static_cast<int32_t>(0x8000387Bu);  // one text insert
inline constexpr int32_t kStatusBadFilerefName = static_cast<int32_t>(0x8000100Eu);
inline constexpr int32_t kStatusBadDeviceType = static_cast<int32_t>(0x8000100Bu);
inline constexpr int32_t kStatusBadFileMode = static_cast<int32_t>(0x8000100Fu);
inline constexpr int32_t kStatusBadFileRecordLength = static_cast<int32_t>(0x8000100Cu);
inline constexpr int32_t kStatusBadFileFormat = static_cast<int32_t>(0x80001013u);
inline constexpr int32_t kStatusFileOptionUnknown = static_cast<int32_t>(0x80001017u);
inline constexpr int32_t kStatusFileOptionValue = static_cast<int32_t>(0x80001018u);

// Record lengths of an open with record length 0 and no LRECL= option.
inline constexpr int32_t kDefaultLreclVariable = 32767;  // V, P and the default format
inline constexpr int32_t kDefaultLreclFixed = 80;        // F
inline constexpr int32_t kDefaultLreclBinary = 512;      // B
inline constexpr int32_t kMaxLrecl = 1 << 30;
// Size of a position buffer (204 kind 36, offset 40).
inline constexpr int32_t kFilePositionSize = 16;
// Size of the read buffer, and so of one system read.
inline constexpr size_t kFileBlockSize = 64 * 1024;

// Options record made by entry 219 and consumed by 197/220 or released by
// 359 (host-owned; 0 = not given).
struct FileOptions {
    int32_t format = 0;
    int32_t lrecl = 0;
};

struct Host::FileState {
    explicit FileState(Host* host);
    virtual ~FileState();
    FileState(const FileState&) = delete;
    FileState& operator=(const FileState&) = delete;

    // Filerefs as the module's services see them.  `device` blank is DISK;
    // TEMP with an empty path makes a new temporary file.  Statuses as 197
    // and 198 answer them.
    int32_t Assign(std::string_view fileref, std::string_view path, std::string_view device = "DISK",
                   FileOptions options = {});
    int32_t Clear(std::string_view fileref);
    bool Assigned(std::string_view fileref) const;
    std::optional<std::string> PathOf(std::string_view fileref) const;  // UTF-8
    std::optional<FileOptions> OptionsOf(std::string_view fileref) const;

    // A fresh directory of this host's own for files, made on first use and
    // removed with the host (or by RemoveWorkDirectory).
    const std::string& WorkDirectory();
    void RemoveWorkDirectory();

    // Entry 199 (and the others that meet an unassigned fileref) answer
    // 0x1004 (default) or, when set, 0x80001004.
    void SetUnassignedErrorForm(bool error);
    // Offer the alternative operations table for DISK files too (default:
    // TEMP files only).
    void SetAlternativeForDisk(bool on);

    // Counts.
    uint64_t SystemReads() const;   // read calls on the file system
    uint64_t SystemWrites() const;  // write calls on the file system
    size_t OpenFiles() const;       // files and members not closed
    size_t OpenDirectories() const;
    size_t LiveInfoLists() const;       // lists and directory readers not released
    size_t LiveOptionRecords() const;   // 219 records neither consumed nor released
    size_t BufferedBytes() const;       // memory the open files' buffers hold

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Closes every file, directory, member and directory reader that the task
// with this context still has open (newest first), committing output as a
// good close does; reports a NOTE naming each through Host::Report, and an
// ERROR with the system's message where a close fails.
void CloseTaskFiles(Host& host, const void* taskContext);

}  // namespace vh
