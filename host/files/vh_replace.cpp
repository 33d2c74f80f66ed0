// vh_replace.cpp - see vh_replace.h for the rules by target.
#include "host/files/vh_replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#ifdef _WIN32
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
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vh {
namespace {

constexpr int kNameAttempts = 100;
constexpr size_t kMaxFileName = 255;
constexpr size_t kCopyBlock = size_t{1} << 20;
constexpr int64_t kLegacyAgeSeconds = 24 * 60 * 60;
constexpr std::string_view kMarker = ".vaktmp-";

int64_t OwnProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
#ifdef _WIN32
    if (slash == 2 && path[1] == ':') return path.substr(0, 3);
#endif
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    if (last == '/' || last == '\\') return dir + name;
    return dir + "/" + name;
}

// `.<name>.vaktmp-<pid>-<n>`, the name cut (at a character boundary) so the
// whole fits a file name.
std::string TemporaryFileName(const std::string& targetName) {
    static std::atomic<uint64_t> counter{0};
    const std::string tail =
        std::string(kMarker) + std::to_string(OwnProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    std::string name = targetName.empty() ? std::string("file") : targetName;
    const size_t room = kMaxFileName - 1 - tail.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + tail;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id in a temporary name; 0 for the older names that
// carry none, -1 when the name is not a temporary name.
int64_t TemporaryPid(std::string_view name) {
    if (name.size() == 23 && name.substr(0, 3) == ".vh" && name.substr(19) == ".tmp" &&
        std::all_of(name.begin() + 3, name.begin() + 19,
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return 0;
    }
    if (name.empty() || name[0] != '.') return -1;
    size_t at = name.rfind(kMarker);
    if (at == std::string_view::npos || at < 2) return -1;
    std::string_view rest = name.substr(at + kMarker.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return -1;
    std::string_view pid = rest.substr(0, dash);
    if (!AllDigits(pid) || !AllDigits(rest.substr(dash + 1)) || pid.size() > 10) return -1;
    int64_t value = 0;
    for (char c : pid) value = value * 10 + (c - '0');
    return value > 0 ? value : -1;
}

#ifdef _WIN32

std::wstring Wide(const std::string& utf8, bool* ok) {
    *ok = true;
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        *ok = false;
        return {};
    }
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string Narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

// The errno a system error code stands for, so both systems give the same
// message for the same situation; 0 when there is none.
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
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return 0;
    }
}

std::string WindowsText(DWORD code) {
    char buf[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (s.empty()) s = "System error " + std::to_string(code);
    return s;
}

bool ProcessGone(int64_t pid) {
    if (pid == OwnProcessId()) return false;
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (p == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD exit = 0;
    bool gone = GetExitCodeProcess(p, &exit) && exit != STILL_ACTIVE;
    CloseHandle(p);
    return gone;
}

std::string TempDirectory() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return ".";
    return Narrow(buf, n);
}

#else

bool ProcessGone(int64_t pid) {
    if (pid == OwnProcessId() || pid > INT32_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

std::string TempDirectory() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

// Follows symbolic links from `path` to the file they end at (which need not
// exist: output through a dangling link creates the file it names).
bool FollowLinks(const std::string& path, std::string* out, int* code) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *code = errno;
                return false;
            }
            *out = p;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = p;
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
        ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) {
            *code = errno;
            return false;
        }
        if (static_cast<size_t>(n) >= buf.size()) {
            *code = ENAMETOOLONG;
            return false;
        }
        std::string link(buf.data(), static_cast<size_t>(n));
        p = !link.empty() && link[0] == '/' ? link : Join(DirectoryOf(p), link);
    }
    *code = ELOOP;
    return false;
}

#endif

// Opens a new temporary file in `dir`, exclusively, for reading and writing.
int CreateTemporary(const std::string& dir, const std::string& targetName, bool privateMode, std::string* path,
                    int* code) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string p = Join(dir, TemporaryFileName(targetName));
#ifdef _WIN32
        bool ok;
        std::wstring w = Wide(p, &ok);
        if (!ok) {
            *code = EINVAL;
            return -1;
        }
        (void)privateMode;
        int fd = _wopen(w.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode ? 0600 : 0666);
#endif
        if (fd >= 0) {
            *path = p;
            return fd;
        }
        if (errno != EEXIST) {
            *code = errno;
            return -1;
        }
    }
    *code = EEXIST;
    return -1;
}

}  // namespace

std::string SystemMessage(int code) { return std::strerror(code); }

std::string SystemMessage(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return SystemMessage(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return SystemMessage(EACCES);
        case ERROR_DIR_NOT_EMPTY: return SystemMessage(ENOTEMPTY);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return SystemMessage(ENOSPC);
        default: return ec.message();
        }
    }
#endif
    if (ec.category() == std::generic_category()) return SystemMessage(ec.value());
    return ec.message();
}

std::string ReplaceError::Text() const { return path + ": " + message; }

ReplacingWriter::~ReplacingWriter() { Abort(); }

bool ReplacingWriter::Fail(ReplaceError* error, const char* action, int code, const std::string& path) {
    if (error != nullptr) {
        error->path = path;
        error->action = action;
        error->code = code;
        error->message = SystemMessage(code);
    }
    return false;
}

void ReplacingWriter::CloseDescriptor() {
    if (fd_ < 0) return;
#ifdef _WIN32
    _close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
}

void ReplacingWriter::Abort() {
    CloseDescriptor();
    if (!temporary_.empty()) {
#ifdef _WIN32
        bool ok;
        std::wstring w = Wide(temporary_, &ok);
        if (ok) DeleteFileW(w.c_str());
#else
        ::unlink(temporary_.c_str());
#endif
        temporary_.clear();
    }
    how_ = ReplaceHow::kNone;
    failed_ = false;
}

bool ReplacingWriter::Write(std::span<const uint8_t> bytes, ReplaceError* error) {
    if (!active()) return Fail(error, "cannot write", EBADF, path_);
    size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        unsigned want = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
        int k = _write(fd_, bytes.data() + done, want);
#else
        ssize_t k = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (k < 0 && errno == EINTR) continue;
#endif
        if (k <= 0) {
            failed_ = true;
            failCode_ = k < 0 ? errno : ENOSPC;
            return Fail(error, "cannot write", failCode_, path_);
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

#ifdef _WIN32

void* ReplacingWriter::handle() const {
    return fd_ >= 0 ? reinterpret_cast<void*>(_get_osfhandle(fd_)) : nullptr;
}

bool ReplacingWriter::Begin(const std::string& path, const ReplaceOptions& options, ReplaceError* error) {
    Abort();
    path_ = path;
    bool ok;
    std::wstring w = Wide(path, &ok);
    if (!ok || path.empty()) return Fail(error, "cannot open", path.empty() ? ENOENT : EINVAL, path);
    auto sysFail = [&](const char* action, DWORD code) {
        int e = ErrnoOf(code);
        bool r = Fail(error, action, e != 0 ? e : EIO, path);
        if (e == 0 && error != nullptr) error->message = WindowsText(code);
        return r;
    };
    target_ = path;
    bool exists = false;
    bool inPlace = false;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return sysFail("cannot open", code);
    } else {
        exists = true;
        DWORD type = GetFileType(h);
        BY_HANDLE_FILE_INFORMATION info{};
        bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
        if (disk && options.followLinks) {
            DWORD linkAttrs = GetFileAttributesW(w.c_str());
            if (linkAttrs != INVALID_FILE_ATTRIBUTES && (linkAttrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                // A link: the file it ends at is the target.
                std::vector<wchar_t> buf(32768);
                DWORD n = GetFinalPathNameByHandleW(h, buf.data(), 32767, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
                if (n > 0 && n < 32767) {
                    std::wstring fin(buf.data(), n);
                    if (fin.rfind(L"\\\\?\\UNC\\", 0) == 0) fin = L"\\\\" + fin.substr(8);
                    else if (fin.rfind(L"\\\\?\\", 0) == 0) fin = fin.substr(4);
                    target_ = Narrow(fin.data(), fin.size());
                }
            }
        }
        CloseHandle(h);
        if (!disk) {
            // Console, NUL, pipes: written in place.
            fd_ = _wopen(w.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
            if (fd_ < 0) return Fail(error, "cannot open", errno, path);
            how_ = ReplaceHow::kDirect;
            return true;
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(error, "cannot write", EISDIR, path);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return Fail(error, "cannot write", EACCES, path);
        inPlace = options.writeInPlace && info.nNumberOfLinks > 1;
    }
    const std::string name = FileNameOf(target_);
    int code = 0;
    std::string temp;
    if (!inPlace) {
        fd_ = CreateTemporary(DirectoryOf(target_), name, true, &temp, &code);
        if (fd_ < 0 && !(exists && options.writeInPlace && code == EACCES)) {
            return Fail(error, "cannot create a temporary file", code, path);
        }
        if (fd_ >= 0) {
            temporary_ = temp;
            how_ = ReplaceHow::kRename;
            return true;
        }
    }
    // Staged in a file that goes when it is closed: beside the target, or in
    // the temporary directory when the target's directory is not writable.
    for (const std::string& dir : {DirectoryOf(target_), TempDirectory()}) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::wstring ws = Wide(Join(dir, TemporaryFileName(name)), &ok);
            if (!ok) break;
            fd_ = _wopen(ws.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT | _O_TEMPORARY,
                         _S_IREAD | _S_IWRITE);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ >= 0) break;
        code = errno;
    }
    if (fd_ < 0) return Fail(error, "cannot create a temporary file", code, path);
    how_ = ReplaceHow::kInPlace;
    return true;
}

bool ReplacingWriter::CopyIntoTarget(ReplaceError* error) {
    bool ok;
    std::wstring w = Wide(target_, &ok);
    int out = _wopen(w.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (out < 0) return Fail(error, "cannot open", errno, path_);
    auto fail = [&](const char* action) {
        int code = errno;
        _close(out);
        return Fail(error, action, code, path_);
    };
    // The staged size, not the bytes counted by Write: callers may write
    // through fd() themselves.
    const int64_t staged = _filelengthi64(fd_);
    if (staged < 0 || _lseeki64(fd_, 0, SEEK_SET) != 0) return fail("cannot read back");
    const uint64_t size = static_cast<uint64_t>(staged);
    std::vector<uint8_t> buf(kCopyBlock);
    uint64_t copied = 0;
    while (copied < size) {
        int n = _read(fd_, buf.data(), static_cast<unsigned>(std::min<uint64_t>(buf.size(), size - copied)));
        if (n <= 0) return fail("cannot read back");
        for (int done = 0; done < n;) {
            int k = _write(out, buf.data() + done, static_cast<unsigned>(n - done));
            if (k <= 0) return fail("cannot write");
            done += k;
        }
        copied += static_cast<uint64_t>(n);
    }
    if (_chsize_s(out, staged) != 0) return fail("cannot write");
    if (_commit(out) != 0) return fail("cannot flush");
    if (_close(out) != 0) return Fail(error, "cannot close", errno, path_);
    return true;
}

bool ReplacingWriter::Commit(ReplaceError* error) {
    if (!active()) return Fail(error, "cannot close", EBADF, path_);
    if (failed_) {
        int code = failCode_;
        Abort();
        return Fail(error, "cannot write", code, path_);
    }
    auto fail = [&](const char* action, int code) {
        Abort();
        return Fail(error, action, code, path_);
    };
    switch (how_) {
    case ReplaceHow::kRename: {
        if (_commit(fd_) != 0) return fail("cannot flush", errno);
        int closed = _close(fd_);
        fd_ = -1;
        if (closed != 0) return fail("cannot close", errno);
        bool ok;
        std::wstring from = Wide(temporary_, &ok);
        std::wstring to = Wide(target_, &ok);
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DWORD code = GetLastError();
            Abort();
            int e = ErrnoOf(code);
            bool r = Fail(error, "cannot replace", e != 0 ? e : EIO, path_);
            if (e == 0 && error != nullptr) error->message = WindowsText(code);
            return r;
        }
        temporary_.clear();
        break;
    }
    case ReplaceHow::kInPlace:
        if (!CopyIntoTarget(error)) {
            Abort();
            return false;
        }
        break;
    case ReplaceHow::kDirect:
        _commit(fd_);  // devices and pipes have nothing to flush
        break;
    case ReplaceHow::kNone: break;
    }
    int closed = fd_ >= 0 ? _close(fd_) : 0;
    int code = errno;
    fd_ = -1;
    Abort();
    if (closed != 0) return Fail(error, "cannot close", code, path_);
    return true;
}

void RemoveStaleTemporaries(const std::string& dir) {
    bool ok;
    std::wstring w = Wide(Join(dir.empty() ? std::string(".") : dir, "*"), &ok);
    if (!ok) return;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(w.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    ULARGE_INTEGER now;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    now.LowPart = ft.dwLowDateTime;
    now.HighPart = ft.dwHighDateTime;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        std::string name = Narrow(found.cFileName, wcslen(found.cFileName));
        int64_t pid = TemporaryPid(name);
        if (pid < 0) continue;
        if (pid == 0) {
            ULARGE_INTEGER t;
            t.LowPart = found.ftLastWriteTime.dwLowDateTime;
            t.HighPart = found.ftLastWriteTime.dwHighDateTime;
            if (now.QuadPart < t.QuadPart || (now.QuadPart - t.QuadPart) / 10000000ull < kLegacyAgeSeconds) continue;
        } else if (!ProcessGone(pid)) {
            continue;
        }
        std::wstring p = Wide(Join(dir.empty() ? std::string(".") : dir, name), &ok);
        if (ok) DeleteFileW(p.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

#else

bool ReplacingWriter::Begin(const std::string& path, const ReplaceOptions& options, ReplaceError* error) {
    Abort();
    path_ = path;
    if (path.empty()) return Fail(error, "cannot open", ENOENT, path);
    int code = 0;
    target_ = path;
    if (options.followLinks && !FollowLinks(path, &target_, &code)) {
        return Fail(error, "cannot follow the link", code, path);
    }

    struct stat st;
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Fail(error, "cannot open", errno, path);
    if (exists && S_ISDIR(st.st_mode)) return Fail(error, "cannot write", EISDIR, path);
    const bool regular = exists && S_ISREG(st.st_mode);
    if (exists && !regular && options.writeInPlace) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return Fail(error, "cannot open", errno, path);
        how_ = ReplaceHow::kDirect;
        return true;
    }
    if (regular) {
        // Bits that let nobody write mark a read-only file, for root too.
        if ((st.st_mode & 0222) == 0) return Fail(error, "cannot write", EACCES, path);
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            return Fail(error, "cannot write", errno, path);
        }
    }

    const std::string name = FileNameOf(target_);
    bool inPlace = options.writeInPlace && regular && st.st_nlink > 1;
    std::string temp;
    fd_ = CreateTemporary(DirectoryOf(target_), name, regular, &temp, &code);
    if (fd_ < 0) {
        if (!regular || !options.writeInPlace || (code != EACCES && code != EPERM)) {
            return Fail(error, "cannot create a temporary file", code, path);
        }
        // The directory takes no new file: stage elsewhere, copy in place.
        inPlace = true;
        const std::string tmpdir = TempDirectory();
#ifdef O_TMPFILE
        fd_ = ::open(tmpdir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (fd_ < 0) {
            fd_ = CreateTemporary(tmpdir, name, true, &temp, &code);
            if (fd_ < 0) return Fail(error, "cannot create a temporary file", code, path);
        }
    } else if (regular && !inPlace) {
        // The new file takes the target's owner and group where this process
        // may give them.  Where not, the owner's or group's bits would reach
        // other users: the target is written in place instead, or, when that
        // is not allowed, the group's bits go.
        mode_t mode = st.st_mode & 07777;
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            if (options.writeInPlace) {
                inPlace = true;
            } else {
                mode &= ~mode_t{06000};
                if (::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~mode_t{070};
            }
        }
        if (!inPlace && ::fchmod(fd_, mode) != 0) {
            int e = errno;
            ::close(fd_);
            fd_ = -1;
            ::unlink(temp.c_str());
            return Fail(error, "cannot set the permissions of a temporary file", e, path);
        }
    }
    if (!inPlace) temporary_ = temp;
    else if (!temp.empty()) ::unlink(temp.c_str());  // a staging file goes with its descriptor
    how_ = inPlace ? ReplaceHow::kInPlace : ReplaceHow::kRename;
    return true;
}

bool ReplacingWriter::CopyIntoTarget(ReplaceError* error) {
    int out = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) return Fail(error, "cannot open", errno, path_);
    auto fail = [&](const char* action, int code) {
        ::close(out);
        return Fail(error, action, code, path_);
    };
    // The staged size, not the bytes counted by Write: callers may write
    // through fd() themselves.
    struct stat staged;
    if (::fstat(fd_, &staged) != 0) return fail("cannot read back", errno);
    const uint64_t size = static_cast<uint64_t>(staged.st_size);
#ifdef __linux__
    // Space first, so a full disk refuses before the old content is touched.
    if (size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        return fail("cannot write", errno);
    }
#endif
    std::vector<uint8_t> buf(kCopyBlock);
    uint64_t copied = 0;
    while (copied < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - copied));
        ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(copied));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read back", n < 0 ? errno : EIO);
        for (ssize_t done = 0; done < n;) {
            ssize_t k = ::pwrite(out, buf.data() + done, static_cast<size_t>(n - done),
                                 static_cast<off_t>(copied) + done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return fail("cannot write", k < 0 ? errno : ENOSPC);
            done += k;
        }
        copied += static_cast<uint64_t>(n);
    }
    if (::ftruncate(out, static_cast<off_t>(size)) != 0) return fail("cannot write", errno);
    if (::fsync(out) != 0) return fail("cannot flush", errno);
    if (::close(out) != 0) return Fail(error, "cannot close", errno, path_);
    return true;
}

bool ReplacingWriter::Commit(ReplaceError* error) {
    if (!active()) return Fail(error, "cannot close", EBADF, path_);
    if (failed_) {
        int code = failCode_;
        Abort();
        return Fail(error, "cannot write", code, path_);
    }
    auto fail = [&](const char* action, int code) {
        Abort();
        return Fail(error, action, code, path_);
    };
    switch (how_) {
    case ReplaceHow::kRename: {
        if (::fsync(fd_) != 0) return fail("cannot flush", errno);
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return fail("cannot close", errno);
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("cannot replace", errno);
        temporary_.clear();
        // The rename reaches the disk with its directory.
        int dfd = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            int synced = ::fsync(dfd);
            int code = errno;
            ::close(dfd);
            if (synced != 0 && code != EINVAL) return fail("cannot flush the directory of", code);
        }
        break;
    }
    case ReplaceHow::kInPlace:
        if (!CopyIntoTarget(error)) {
            Abort();
            return false;
        }
        break;
    case ReplaceHow::kDirect:
        // Pipes and most devices cannot be flushed; that is no failure.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP && errno != EBADF) {
            return fail("cannot flush", errno);
        }
        break;
    case ReplaceHow::kNone: break;
    }
    int closed = fd_ >= 0 ? ::close(fd_) : 0;
    int code = errno;
    fd_ = -1;
    Abort();
    if (closed != 0 && code != EINTR) return Fail(error, "cannot close", code, path_);
    return true;
}

void RemoveStaleTemporaries(const std::string& dir) {
    const std::string d = dir.empty() ? std::string(".") : dir;
    DIR* stream = ::opendir(d.c_str());
    if (stream == nullptr) return;
    const int dfd = ::dirfd(stream);
    const time_t now = std::time(nullptr);
    while (struct dirent* entry = ::readdir(stream)) {
        int64_t pid = TemporaryPid(entry->d_name);
        if (pid < 0) continue;
        struct stat st;
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (pid == 0 ? now - st.st_mtime < kLegacyAgeSeconds : !ProcessGone(pid)) continue;
        ::unlinkat(dfd, entry->d_name, 0);
    }
    ::closedir(stream);
}

#endif

bool IsTemporaryName(std::string_view filename) { return TemporaryPid(filename) >= 0; }

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, ReplaceError* error) {
    return WriteFileReplacing(path, bytes, ReplaceOptions{}, error);
}

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, const ReplaceOptions& options,
                        ReplaceError* error) {
    ReplacingWriter writer;
    if (!writer.Begin(path, options, error)) return false;
    if (!writer.Write(bytes, error)) {
        writer.Abort();
        return false;
    }
    return writer.Commit(error);
}

}  // namespace vh
