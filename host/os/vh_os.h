// vh_os.h - everything the stand-in host asks of the operating system: file
// descriptors, file information, directories, renames, links, permissions,
// memory maps, libraries and the process.  vh_os_posix.cpp and
// vh_os_windows.cpp implement it; the build takes the one of the target, so
// no caller tests for the system.
//
// Paths are UTF-8.  Descriptors are ints (CRT descriptors on Windows).  A
// failing call answers -1, false or nullptr and leaves the reason in errno,
// on both systems: a Windows error is turned into the errno that words the
// same situation (EIO where none does).
//
// Any call of the layer can be made to fail, for tests of the host's error
// paths: FailAt(kind, n, code) makes the n-th call of that kind from now
// (kAny: of any kind) fail with errno `code`; FailEvery(kind, code) every
// call of the kind.  A failed call does nothing else.  The injection is one
// for the process; tests that arm it run one operation at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace vh::os {

// ---- kinds of call, for injected failures ----------------------------------------

enum class Call : int32_t {
    kAny = 0,
    kOpen,       // Open
    kRead,       // Read, ReadAt
    kWrite,      // Write, WriteAt
    kSeek,       // Seek
    kStat,       // Stat, StatOf, MayWrite, MayCreateIn, ReadLink, FinalPath
    kResize,     // Truncate, Reserve
    kSync,       // Sync, SyncDirectory
    kClose,      // Close
    kRename,     // Rename, RenameNoReplace
    kRemove,     // Remove, RemoveEmptyDirectory
    kMakeDir,    // MakeDirectory
    kListDir,    // ListDirectory
    kPermission, // SetOwner, SetMode
    kMap,        // Map
    kLoad,       // OpenLibrary
    kCount
};
const char* CallName(Call kind);

// The n-th call of `kind` from now (1 = the next) fails with errno `code`.
void FailAt(Call kind, uint64_t n, int code);
// Every call of `kind` fails with `code` until cleared.
void FailEvery(Call kind, int code);
void ClearFailures();
// Calls made since the first arming after ClearFailures (FailAt(kAny, 0, 0)
// counts without failing), and the failures injected.
uint64_t CallCount(Call kind = Call::kAny);
uint64_t InjectedCount();
// The kind of the last injected failure (kAny when none).
Call LastInjected();

// ---- descriptors ---------------------------------------------------------------

enum OpenFlag : uint32_t {
    kReadOnly = 0,
    kWriteOnly = 1,
    kReadWrite = 2,
    kAppend = 4,
    kCreate = 8,
    kExclusive = 16,      // with kCreate: fails when the name exists
    kNoFollow = 32,       // a symbolic link at the path fails (ELOOP); ignored on Windows
    kNoTerminal = 64,     // a terminal never becomes the controlling one
    kDeleteOnClose = 128, // the file goes when closed (POSIX: at once, the descriptor keeps it)
    kPrivate = 256,       // a new file is made 0600 (else 0666 less the umask)
    kShareDelete = 512,   // read only: others may rename or delete the file meanwhile (so on POSIX anyway)
};
// A descriptor, or -1.  Never inherited by child processes.
int Open(const std::string& path, uint32_t flags);
// Bytes read (0 at the end), or -1.  Interrupted calls are restarted.
int64_t Read(int fd, void* buffer, size_t n);
int64_t ReadAt(int fd, void* buffer, size_t n, int64_t offset);
// Bytes taken (possibly fewer than n), or -1.
int64_t Write(int fd, const void* bytes, size_t n);
int64_t WriteAt(int fd, const void* bytes, size_t n, int64_t offset);
// All of it, or false (nothing taken and no reason given: ENOSPC).
bool WriteAll(int fd, const void* bytes, size_t n);
bool Seek(int fd, int64_t offset);
bool Truncate(int fd, int64_t size);
// Space for `size` bytes, so a full disk refuses before anything is written;
// true where the file system cannot reserve.
bool Reserve(int fd, int64_t size);
bool Sync(int fd);
// Flushes a device or pipe where it can be; false only when the system
// refused the data (most devices have nothing to flush).
bool SyncDevice(int fd);
bool Close(int fd);
// Flushes a directory so a rename in it reaches the disk; true where the
// system has no such thing.
bool SyncDirectory(const std::string& dir);

// ---- information -------------------------------------------------------------------

enum class Kind : int32_t { kUnknown = 0, kRegular, kDirectory, kLink, kOther };
struct Info {
    Kind kind = Kind::kUnknown;
    uint64_t size = 0;
    uint64_t links = 1;
    uint32_t mode = 0;     // permission bits (POSIX); 0 on Windows
    uint32_t owner = 0;    // user and group ids (POSIX)
    uint32_t group = 0;
    int64_t modified = 0;  // seconds since 1970
    bool readOnly = false; // nobody may write (bits or attribute)
};
// `followLinks` false: a link is described itself (kLink).  Missing: false
// with ENOENT.
bool Stat(const std::string& path, bool followLinks, Info* info);
bool StatOf(int fd, Info* info);
// The effective user may write the file (beyond its bits: access rules).
bool MayWrite(const std::string& path);
// The effective user may make and remove files in the directory (always
// so on Windows, where the attempt tells).
bool MayCreateIn(const std::string& dir);
// The text of a symbolic link.
bool ReadLink(const std::string& path, std::string* text);
// The file the links at `path` end at (need not exist: a dangling link
// names the file to make).  `path` itself when it is no link.
bool FinalPath(const std::string& path, std::string* out);
// The file system takes names without case (HIST and hist are one file).
bool NamesIgnoreCase();

// ---- names -----------------------------------------------------------------------------

// Replaces `to` when it exists.
bool Rename(const std::string& from, const std::string& to);
// Never replaces: an existing `to` fails with EEXIST.
bool RenameNoReplace(const std::string& from, const std::string& to);
bool Remove(const std::string& path);  // a file or a link, not a directory
bool RemoveEmptyDirectory(const std::string& path);  // an empty one
bool MakeDirectory(const std::string& path);  // EEXIST when it exists

struct Entry {
    std::string name;
    Kind kind = Kind::kUnknown;  // kUnknown: the listing does not say
};
// The names in `dir` but . and ..; false when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<Entry>* out);

// ---- ownership and permissions -------------------------------------------------------

// Both true on Windows, where a new file takes the directory's rights.
bool SetOwner(int fd, uint32_t owner, uint32_t group);
bool SetOwnerGroup(int fd, uint32_t group);
bool SetMode(int fd, uint32_t mode);

// ---- memory maps --------------------------------------------------------------------------

// A read-only private view of the first `size` bytes, or nullptr.
const void* Map(int fd, size_t size);
void Unmap(const void* view, size_t size);

// ---- libraries -------------------------------------------------------------------------------

// A loaded library, or nullptr with the system's words in `why`.
void* OpenLibrary(const std::string& path, std::string* why);
void* Symbol(void* library, const char* name);
void CloseLibrary(void* library);
// The module's file name on this system, and this program's path.
const char* ModuleFileName();
std::string ExecutablePath();
char PathSeparator();  // what joins a directory and a file name natively

// ---- the process ------------------------------------------------------------------------------

// The program's arguments as UTF-8, the program name left out.  Windows
// hands argv over in the ANSI code page, which cannot hold every name; the
// wide command line can.
std::vector<std::string> Arguments(int argc, char** argv);
// A C stream on a file named in UTF-8 (fopen's modes), or nullptr.
std::FILE* OpenStream(const std::string& path, const char* mode);

int64_t ProcessId();
// True only when no process has that id (this process never is).
bool ProcessGone(int64_t pid);
std::string TemporaryDirectory();
// Writes over the file size limit fail with EFBIG instead of ending the
// process.
void IgnoreFileSizeSignal();
// A stream then writes bytes as they are (no LF to CRLF); the answer is the
// mode to give back to RestoreStream (-1: nothing changed).
int BinaryStream(std::FILE* stream);
void RestoreStream(std::FILE* stream, int mode);
bool UtcTime(std::time_t t, std::tm* out);

// The errno whose words a system error code (std::system_category) takes,
// so both systems word a file-system error alike: a file another program
// holds is "Permission denied".  0 to keep the system's own words.
int ErrnoOfSystemError(int code);

}  // namespace vh::os
