// vh_os_windows.cpp - the system layer on Windows (mingw-w64): CRT
// descriptors over wide paths, Win32 for what the CRT does not offer.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/os/vh_os_internal.h"

namespace vh::os {
namespace {

// Implements file, directory, library and process calls on Windows behind one UTF-8 interface with
// POSIX-style errors. Paths go through Wide before a system call, and names coming back go through
// Narrow. Operations that can be made to fail ask Injected first and then report failure as a real
// error would. Win32 failures reach errno through SystemFailed, while CRT calls set it themselves.
// Descriptors from Open belong to the caller until Close, and a view from Map until Unmap. Calls
// with no Windows counterpart report success without acting.
constexpr unsigned kMaxTransfer = 1u << 30;

// UTF-8 to the system's wide text; false (EINVAL) for bytes that are not UTF-8.
bool Wide(const std::string& utf8, std::wstring* out) {
    // An empty string is answered here because MultiByteToWideChar rejects a length of zero. The
    // first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted: the two bytes C3 A9 give n = 1, and a four-byte character gives n =
    // 2, a surrogate pair.
    out->clear();
    if (utf8.empty()) return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;
        return false;
    }
    out->assign(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out->data(), n);
    return true;
}

// The reverse of Wide, but with no error report: a failed conversion and empty input both give an
// empty string. With flags 0 a lone surrogate becomes U+FFFD instead of failing, so such a name
// does not convert back to the same file.
std::string Narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

// The errno a system error code stands for; EIO where none does.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return EIO;
    }
}

// Returns false so that callers can write "Api(...) || SystemFailed()". It must run straight after
// the failed call, before anything else can overwrite the thread's last error.
bool SystemFailed() {
    errno = ErrnoOf(GetLastError());
    return false;
}

int64_t Seconds(const FILETIME& ft) {
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    // The second constant is the number of seconds from 1601 to 1970: 116444736000000000 ticks
    // divide to 11644473600 and give 0. Earlier times come out negative, since the subtraction is
    // done after the cast to signed.
    t.HighPart = ft.dwHighDateTime;
    // 100 ns ticks since 1601.
    return static_cast<int64_t>(t.QuadPart / 10000000ull) - 11644473600ll;
}

// Pipes, consoles and other non-disk handles get only a kind; the other fields keep the defaults
// DescribeHandle gave them.
void Describe(DWORD type, const BY_HANDLE_FILE_INFORMATION& data, bool followLinks, Info* info) {
    if (type != FILE_TYPE_DISK) {
        info->kind = Kind::kOther;
        return;
    }
    const DWORD a = data.dwFileAttributes;
    // Tested before the directory bit, because a link to a directory carries both attributes. Any
    // reparse point counts as a link here, junctions included.
    if (!followLinks && (a & FILE_ATTRIBUTE_REPARSE_POINT)) info->kind = Kind::kLink;
    else if (a & FILE_ATTRIBUTE_DIRECTORY) info->kind = Kind::kDirectory;
    else info->kind = Kind::kRegular;
    // The size arrives in two 32-bit halves; the high one is widened before the shift. High 1 and
    // low 5 give 4294967301.
    info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info->links = data.nNumberOfLinks;
    info->modified = Seconds(data.ftLastWriteTime);
    // On directories Windows does not treat this attribute as write protection, so it is reported
    // for regular files alone.
    info->readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0 && info->kind == Kind::kRegular;
}

bool DescribeHandle(HANDLE h, bool followLinks, Info* info) {
    *info = Info{};
    // The type is asked first because file information exists only for disk handles; without the
    // check, a pipe would be reported as an error instead of kOther.
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION data{};
    if (type == FILE_TYPE_DISK && !GetFileInformationByHandle(h, &data)) return SystemFailed();
    Describe(type, data, followLinks, info);
    return true;
}

}  // namespace

// Returns a descriptor, or -1 with errno set. With kShareDelete the file is opened through Win32,
// read-only and only if it exists; of the other flags just kNoFollow counts there. Without it the
// flags are translated for the CRT.
int Open(const std::string& path, uint32_t flags) {
    if (Injected(Call::kOpen)) return -1;
    std::wstring w;
    if (!Wide(path, &w)) return -1;
    if (flags & kShareDelete) {
        // The CRT shares no deletion: a writer could not replace the file.
        DWORD attrs = FILE_ATTRIBUTE_NORMAL | ((flags & kNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        // Others may read, rename or delete the file while this handle is open, but write access
        // is not shared, so opening it for writing fails for them.
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               attrs, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            SystemFailed();
            return -1;
        }
        // On success the descriptor owns the handle and closing it closes both. Only when no
        // descriptor was made is the handle still ours to close.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (fd < 0) CloseHandle(h);
        return fd;
    }
    // Binary mode keeps LF and Ctrl-Z bytes as they are, and _O_NOINHERIT keeps the descriptor out
    // of child processes.
    int f = _O_BINARY | _O_NOINHERIT;
    // kReadWrite wins over kWriteOnly when both are set; with neither, the file is opened for
    // reading.
    if (flags & kReadWrite) f |= _O_RDWR;
    else if (flags & kWriteOnly) f |= _O_WRONLY;
    else f |= _O_RDONLY;
    if (flags & kAppend) f |= _O_APPEND;
    if (flags & kCreate) f |= _O_CREAT;
    if (flags & kExclusive) f |= _O_EXCL;
    if (flags & kDeleteOnClose) f |= _O_TEMPORARY;
    return _wopen(w.c_str(), f, _S_IREAD | _S_IWRITE);
}

// One call moves at most kMaxTransfer bytes, since the CRT takes an unsigned count and returns an
// int. A request for 3 GiB returns 1 GiB at most, so callers must loop on the count returned; 0
// means end of file.
int64_t Read(int fd, void* buffer, size_t n) {
    if (Injected(Call::kRead)) return -1;
    return _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(n, kMaxTransfer)));
}

// Seeks and then reads, two separate steps that leave the descriptor's position after the bytes
// read. Threads sharing a descriptor must therefore keep these calls apart, and a following Read
// continues from there.
int64_t ReadAt(int fd, void* buffer, size_t n, int64_t offset) {
    if (Injected(Call::kRead)) return -1;
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    return _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(n, kMaxTransfer)));
}

int64_t Write(int fd, const void* bytes, size_t n) {
    if (Injected(Call::kWrite)) return -1;
    return _write(fd, bytes, static_cast<unsigned>(std::min<size_t>(n, kMaxTransfer)));
}

int64_t WriteAt(int fd, const void* bytes, size_t n, int64_t offset) {
    if (Injected(Call::kWrite)) return -1;
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    return _write(fd, bytes, static_cast<unsigned>(std::min<size_t>(n, kMaxTransfer)));
}

bool Seek(int fd, int64_t offset) {
    if (Injected(Call::kSeek)) return false;
    return _lseeki64(fd, offset, SEEK_SET) == offset;
}

bool Truncate(int fd, int64_t size) {
    if (Injected(Call::kResize)) return false;
    // _chsize_s returns the error code itself. A size beyond the end extends the file with zero
    // bytes.
    int e = _chsize_s(fd, size);
    if (e != 0) errno = e;
    return e == 0;
}

// Sets no space aside, so success here does not promise that a later Write will find room on the
// disk.
bool Reserve(int, int64_t) { return !Injected(Call::kResize); }

bool Sync(int fd) {
    if (Injected(Call::kSync)) return false;
    return _commit(fd) == 0;
}

bool SyncDevice(int fd) {
    if (Injected(Call::kSync)) return false;
    _commit(fd);  // devices and pipes have nothing to flush
    return true;
}

bool Close(int fd) {
    if (Injected(Call::kClose)) {
        _close(fd);  // the descriptor goes all the same, as after a failed close
        return false;
    }
    return _close(fd) == 0;
}

// Flushes nothing; Rename asks for write-through on its own move instead.
bool SyncDirectory(const std::string&) { return !Injected(Call::kSync); }

bool Stat(const std::string& path, bool followLinks, Info* info) {
    if (Injected(Call::kStat)) return false;
    std::wstring w;
    if (!Wide(path, &w)) return false;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all. The reparse flag
    // opens the link itself rather than its target.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Asking for attributes only, and sharing everything, lets this work on files that others hold
    // open for writing.
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SystemFailed();
    bool ok = DescribeHandle(h, followLinks, info);
    int code = errno;
    CloseHandle(h);
    errno = code;
    return ok;
}

bool StatOf(int fd, Info* info) {
    if (Injected(Call::kStat)) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    // Attributes of a handle that was opened through a link are the file's;
    // one opened on the link itself says so.
    return DescribeHandle(h, false, info);
}

// Looks at no permissions: the answer is yes unless a failure is injected, and the real verdict
// comes from the attempt to open.
bool MayWrite(const std::string&) { return !Injected(Call::kStat); }

bool MayCreateIn(const std::string&) { return !Injected(Call::kStat); }

bool ReadLink(const std::string&, std::string*) {
    // EINVAL is what POSIX readlink gives for something that is not a link. An injected failure
    // keeps its own errno.
    if (!Injected(Call::kStat)) errno = EINVAL;
    return false;
}

// Resolves a path whose last component is a link. Whatever cannot be resolved comes back as given,
// with true; only an injected failure or a path that is not UTF-8 gives false.
bool FinalPath(const std::string& path, std::string* out) {
    if (Injected(Call::kStat)) return false;
    *out = path;
    std::wstring w;
    if (!Wide(path, &w)) return false;
    DWORD attrs = GetFileAttributesW(w.c_str());
    // A missing file and an ordinary one both keep their path, so links among the parent
    // directories are not resolved here.
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;  // dangling: the path names the file to make
    std::vector<wchar_t> buf(32768);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed. That is why n is checked against the limit before use.
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), 32767, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (n > 0 && n < 32767) {
        std::wstring fin(buf.data(), n);
        // The UNC form is tested first because it also starts with the shorter prefix.
        // \\?\UNC\srv\share\f becomes \\srv\share\f, and \\?\C:\d\f becomes C:\d\f.
        if (fin.rfind(L"\\\\?\\UNC\\", 0) == 0) fin = L"\\\\" + fin.substr(8);
        else if (fin.rfind(L"\\\\?\\", 0) == 0) fin = fin.substr(4);
        *out = Narrow(fin.data(), fin.size());
    }
    return true;
}

bool NamesIgnoreCase() { return true; }

bool Rename(const std::string& from, const std::string& to) {
    if (Injected(Call::kRename)) return false;
    std::wstring f, t;
    if (!Wide(from, &f) || !Wide(to, &t)) return false;
    // Copying is not allowed as a fallback, so a move to another volume fails with EXDEV.
    return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || SystemFailed();
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (Injected(Call::kRename)) return false;
    std::wstring f, t;
    if (!Wide(from, &f) || !Wide(to, &t)) return false;
    // With no flags an existing target makes the move fail, reported as EEXIST. Test and move are
    // one system call, so no other process can slip a file in between.
    return MoveFileExW(f.c_str(), t.c_str(), 0) || SystemFailed();
}

bool Remove(const std::string& path) {
    if (Injected(Call::kRemove)) return false;
    std::wstring w;
    if (!Wide(path, &w)) return false;
    return DeleteFileW(w.c_str()) || SystemFailed();
}

bool RemoveEmptyDirectory(const std::string& path) {
    if (Injected(Call::kRemove)) return false;
    std::wstring w;
    if (!Wide(path, &w)) return false;
    return RemoveDirectoryW(w.c_str()) || SystemFailed();
}

bool MakeDirectory(const std::string& path) {
    if (Injected(Call::kMakeDir)) return false;
    std::wstring w;
    if (!Wide(path, &w)) return false;
    return CreateDirectoryW(w.c_str(), nullptr) || SystemFailed();
}

bool ListDirectory(const std::string& dir, std::vector<Entry>* out) {
    out->clear();
    if (Injected(Call::kListDir)) return false;
    std::string pattern = dir.empty() ? std::string(".") : dir;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
    std::wstring w;
    if (!Wide(pattern + "*", &w)) return false;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(w.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        // Even an empty directory normally lists "." and "..", but the root of an empty drive has
        // neither, so finding nothing is not an error.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // nothing in it
        return SystemFailed();
    }
    do {
        std::string name = Narrow(found.cFileName, wcslen(found.cFileName));
        // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
        if (name == "." || name == "..") continue;
        const DWORD a = found.dwFileAttributes;
        Kind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::kLink
                    : (a & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::kDirectory
                                                       : Kind::kRegular;
        out->push_back(Entry{std::move(name), kind});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

// Ownership and mode bits are not applied on Windows; these three succeed without touching the
// file.
bool SetOwner(int, uint32_t, uint32_t) { return !Injected(Call::kPermission); }
bool SetOwnerGroup(int, uint32_t) { return !Injected(Call::kPermission); }
bool SetMode(int, uint32_t) { return !Injected(Call::kPermission); }

const void* Map(int fd, size_t size) {
    if (Injected(Call::kMap)) return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Zero sizes make the mapping as long as the file. An empty file cannot be mapped: the call
    // fails, and ErrnoOf reports EIO.
    HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m == nullptr) {
        SystemFailed();
        return nullptr;
    }
    void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, size);
    if (v == nullptr) SystemFailed();
    CloseHandle(m);  // the view keeps the mapping
    return v;
}

void Unmap(const void* view, size_t) { UnmapViewOfFile(view); }

void* OpenLibrary(const std::string& path, std::string* why) {
    if (Injected(Call::kLoad)) {
        *why = std::strerror(errno);
        return nullptr;
    }
    std::wstring w;
    HMODULE h = Wide(path, &w) ? LoadLibraryW(w.c_str()) : nullptr;
    // Serves both failures, because Wide also leaves a system error: a path that is not UTF-8
    // gives "error 1113", a module that is not found "error 126".
    if (h == nullptr) *why = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
}

void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

const char* ModuleFileName() { return "vakfnlib.dll"; }

std::string ExecutablePath() {
    std::wstring buf(32768, L'\0');
    // n excludes the terminator and is 0 on failure, which Narrow turns into an empty string.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return Narrow(buf.data(), n);
}

char PathSeparator() { return '\\'; }

// The narrow argv is in the ANSI code page and may have lost characters, so the wide command line
// is split again. The program name is left out of the result either way.
std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i], wcslen(wide[i])));
        LocalFree(wide);
        return args;
    }
    // The min keeps the range valid when argc is 0.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    if (Injected(Call::kOpen)) return nullptr;
    std::wstring w, m;
    if (!Wide(path, &w) || !Wide(mode, &m)) return nullptr;
    return _wfopen(w.c_str(), m.c_str());  // the wide name: any character
}

int64_t ProcessId() { return _getpid(); }

bool ProcessGone(int64_t pid) {
    if (pid == ProcessId()) return false;
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // This error means no process has the id. Any other, such as access denied, means one exists,
    // so it is not gone.
    if (p == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD exit = 0;
    // An ended process can still be opened while someone holds a handle to it, hence the look at
    // its exit code. A failed query counts as still running.
    bool gone = GetExitCodeProcess(p, &exit) && exit != STILL_ACTIVE;
    CloseHandle(p);
    return gone;
}

std::string TemporaryDirectory() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // A result above MAX_PATH is the size needed, not a length, and leaves the buffer unusable. A
    // good path ends in a backslash.
    if (n == 0 || n > MAX_PATH) return ".";
    return Narrow(buf, n);
}

void IgnoreFileSizeSignal() {}

// Returns the previous mode for RestoreStream, or -1 on failure. The flush comes first so that
// text already buffered is still written under the old mode.
int BinaryStream(std::FILE* stream) {
    // Text mode would turn an LF inside the data into CRLF.
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY);
}

void RestoreStream(std::FILE* stream, int mode) {
    if (mode != -1) _setmode(_fileno(stream), mode);
}

// Microsoft's gmtime_s takes the result first, the reverse of the C11 order, and returns 0 on
// success.
bool UtcTime(std::time_t t, std::tm* out) { return gmtime_s(out, &t) == 0; }

// Unlike ErrnoOf, this returns 0 for a code it does not list, so the caller can tell that there is
// no match: ERROR_ALREADY_EXISTS gives 0 here but EEXIST there.
int ErrnoOfSystemError(int code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return 0;
    }
}

}  // namespace vh::os
