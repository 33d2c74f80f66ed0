// vh_os_posix.cpp - the system layer on POSIX systems (Linux first).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/os/vh_os_internal.h"

namespace vh::os {
namespace {

// Carries out the layer's calls through POSIX system calls. Functions that can be made to fail ask
// Injected first and on true return their failure value with errno already set; Close still gives
// up the descriptor. Stat and StatOf both fill Info through Describe. FinalPath is built on Stat
// and ReadLink, so following one link counts as two kStat calls. Apart from the one-time signal
// setup, no state is kept here.
Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::kRegular;
    if (S_ISDIR(mode)) return Kind::kDirectory;
    if (S_ISLNK(mode)) return Kind::kLink;
    return Kind::kOther;
}

void Describe(const struct stat& st, Info* info) {
    info->kind = KindOf(st.st_mode);
    info->size = static_cast<uint64_t>(st.st_size);
    info->links = static_cast<uint64_t>(st.st_nlink);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
    // bits, and drops the file type.
    info->mode = static_cast<uint32_t>(st.st_mode & 07777);
    info->owner = static_cast<uint32_t>(st.st_uid);
    info->group = static_cast<uint32_t>(st.st_gid);
    info->modified = static_cast<int64_t>(st.st_mtime);
    // Bits that let nobody write mark a read-only file, for root too.
    info->readOnly = info->kind == Kind::kRegular && (st.st_mode & 0222) == 0;
}

// Cuts at the last slash: "/a/b" gives "/a", "/b" gives "/" and "b" gives ".", so the answer is
// never empty.
std::string DirectoryPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

int Open(const std::string& path, uint32_t flags) {
    if (Injected(Call::kOpen)) return -1;
    int f = O_CLOEXEC;
    if (flags & kReadWrite) f |= O_RDWR;
    else if (flags & kWriteOnly) f |= O_WRONLY;
    else f |= O_RDONLY;
    if (flags & kAppend) f |= O_APPEND;
    if (flags & kCreate) f |= O_CREAT;
    if (flags & kExclusive) f |= O_EXCL;
    if (flags & kNoFollow) f |= O_NOFOLLOW;
    if (flags & kNoTerminal) f |= O_NOCTTY;
    int fd;
    do {
        // The mode matters only when the file is created, and the umask is taken from it: 0666
        // under umask 022 gives 0644.
        fd = ::open(path.c_str(), f, (flags & kPrivate) ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && (flags & kDeleteOnClose)) ::unlink(path.c_str());
    return fd;
}

int64_t Read(int fd, void* buffer, size_t n) {
    if (Injected(Call::kRead)) return -1;
    for (;;) {
        ssize_t r = ::read(fd, buffer, n);
        // EINTR is reported only when nothing was transferred, so a restart loses no bytes.
        if (r >= 0 || errno != EINTR) return r;
    }
}

int64_t ReadAt(int fd, void* buffer, size_t n, int64_t offset) {
    if (Injected(Call::kRead)) return -1;
    for (;;) {
        ssize_t r = ::pread(fd, buffer, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return r;
    }
}

int64_t Write(int fd, const void* bytes, size_t n) {
    if (Injected(Call::kWrite)) return -1;
    for (;;) {
        ssize_t w = ::write(fd, bytes, n);
        if (w >= 0 || errno != EINTR) return w;
    }
}

int64_t WriteAt(int fd, const void* bytes, size_t n, int64_t offset) {
    if (Injected(Call::kWrite)) return -1;
    for (;;) {
        ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (w >= 0 || errno != EINTR) return w;
    }
}

bool Seek(int fd, int64_t offset) {
    if (Injected(Call::kSeek)) return false;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool Truncate(int fd, int64_t size) {
    if (Injected(Call::kResize)) return false;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool Reserve(int fd, int64_t size) {
    if (Injected(Call::kResize)) return false;
#ifdef __linux__
    // KEEP_SIZE takes disk blocks without changing the file's length. Size 0 is skipped because
    // fallocate rejects it. The three errno values are taken to mean that space cannot be reserved
    // here, which counts as success; ENOSPC, for one, still fails.
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        return false;
    }
#else
    (void)fd;
    (void)size;
#endif
    return true;
}

bool Sync(int fd) {
    if (Injected(Call::kSync)) return false;
    return ::fsync(fd) == 0;
}

bool SyncDevice(int fd) {
    if (Injected(Call::kSync)) return false;
    // Pipes and most devices cannot be flushed; that is no failure.
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP || errno == EBADF;
}

bool Close(int fd) {
    if (Injected(Call::kClose)) {
        ::close(fd);  // the descriptor goes all the same, as after a failed close
        return false;
    }
    // On Linux the descriptor is released even when close reports EINTR, so it counts as closed;
    // closing again could hit a number another thread has just been given.
    return ::close(fd) == 0 || errno == EINTR;
}

bool SyncDirectory(const std::string& dir) {
    if (Injected(Call::kSync)) return false;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return true;  // nothing to flush through
    int synced = ::fsync(dfd);
    // Kept because close may overwrite errno before the result is judged and the caller reads it.
    int code = errno;
    ::close(dfd);
    errno = code;
    return synced == 0 || code == EINVAL;
}

bool Stat(const std::string& path, bool followLinks, Info* info) {
    if (Injected(Call::kStat)) return false;
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    Describe(st, info);
    return true;
}

bool StatOf(int fd, Info* info) {
    if (Injected(Call::kStat)) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    Describe(st, info);
    return true;
}

bool MayWrite(const std::string& path) {
    if (Injected(Call::kStat)) return false;
    // AT_EACCESS checks the effective user and group ids, as open does; plain access would check
    // the real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool MayCreateIn(const std::string& dir) {
    if (Injected(Call::kStat)) return false;
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool ReadLink(const std::string& path, std::string* text) {
    if (Injected(Call::kStat)) return false;
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        // readlink cuts a long text without an error and adds no terminator. A full buffer may
        // hold a cut text, so only a count below its size is accepted; otherwise the buffer
        // doubles from 4096 up to 1 MiB, where the call gives up.
        if (static_cast<size_t>(n) < buf.size()) {
            text->assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() >= (size_t{1} << 20)) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

bool FinalPath(const std::string& path, std::string* out) {
    std::string p = path;
    // Each pass looks at one name, so a chain of 39 links still reaches its file, while a 40th
    // link or a cycle ends in ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        Info info;
        if (!Stat(p, false, &info)) {
            if (errno != ENOENT) return false;
            *out = p;
            return true;
        }
        if (info.kind != Kind::kLink) {
            *out = p;
            return true;
        }
        std::string link;
        if (!ReadLink(p, &link)) return false;
        if (!link.empty() && link[0] == '/') {
            p = link;
        } else {
            // A relative link counts from the directory that holds the link: /a/b pointing to ../c
            // becomes /a/../c. The test for "/" avoids a double slash.
            std::string dir = DirectoryPart(p);
            p = dir == "/" ? "/" + link : dir + "/" + link;
        }
    }
    errno = ELOOP;
    return false;
}

bool NamesIgnoreCase() { return false; }

bool Rename(const std::string& from, const std::string& to) {
    if (Injected(Call::kRename)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (Injected(Call::kRename)) return false;
    // The kernel checks and renames in one step, so no other process can create `to` in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: check, then rename.
    struct stat st;
    // lstat makes a dangling link count as an existing name, which stat would report as missing.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool Remove(const std::string& path) {
    if (Injected(Call::kRemove)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyDirectory(const std::string& path) {
    if (Injected(Call::kRemove)) return false;
    return ::rmdir(path.c_str()) == 0;
}

bool MakeDirectory(const std::string& path) {
    if (Injected(Call::kMakeDir)) return false;
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool ListDirectory(const std::string& dir, std::vector<Entry>* out) {
    out->clear();
    if (Injected(Call::kListDir)) return false;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = Kind::kUnknown;
        switch (e->d_type) {
        case DT_REG: kind = Kind::kRegular; break;
        case DT_DIR: kind = Kind::kDirectory; break;
        case DT_LNK: kind = Kind::kLink; break;
        case DT_UNKNOWN: break;
        default: kind = Kind::kOther; break;
        }
        out->push_back(Entry{name, kind});
    }
    const int code = errno;
    ::closedir(d);
    errno = code;
    return code == 0;
}

bool SetOwner(int fd, uint32_t owner, uint32_t group) {
    if (Injected(Call::kPermission)) return false;
    // Changing the owner can clear the set-user-ID and set-group-ID bits, so a mode that has them
    // must be set afterwards with SetMode.
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

bool SetOwnerGroup(int fd, uint32_t group) {
    if (Injected(Call::kPermission)) return false;
    return ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
}

bool SetMode(int fd, uint32_t mode) {
    if (Injected(Call::kPermission)) return false;
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

const void* Map(int fd, size_t size) {
    if (Injected(Call::kMap)) return nullptr;
    void* v = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // mmap reports failure as MAP_FAILED, not null. A size of 0 fails too, so an empty file cannot
    // be mapped.
    return v == MAP_FAILED ? nullptr : v;
}

void Unmap(const void* view, size_t size) { ::munmap(const_cast<void*>(view), size); }

void* OpenLibrary(const std::string& path, std::string* why) {
    if (Injected(Call::kLoad)) {
        *why = std::strerror(errno);
        return nullptr;
    }
    // RTLD_NOW resolves function references here, so a missing one fails the load and not a later
    // call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = ::dlerror();
        *why = e ? e : "unknown error";
    }
    return h;
}

void* Symbol(void* library, const char* name) { return ::dlsym(library, name); }

void CloseLibrary(void* library) { ::dlclose(library); }

const char* ModuleFileName() { return "libvakfnlib.so"; }

std::string ExecutablePath() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator, so the string is cut to the count; a failure gives an empty
    // path.
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

char PathSeparator() { return '/'; }

std::vector<std::string> Arguments(int argc, char** argv) {
    // min covers argc 0, where there is no program name to skip and the range is empty. With argc
    // 3 the last two are returned.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    if (Injected(Call::kOpen)) return nullptr;
    return std::fopen(path.c_str(), mode);
}

int64_t ProcessId() { return ::getpid(); }

bool ProcessGone(int64_t pid) {
    // Ids above INT32_MAX would change in the cast to pid_t and could test another process.
    if (pid == ProcessId() || pid > INT32_MAX) return false;
    // Signal 0 sends nothing and only checks. EPERM means the process exists but may not be
    // signalled, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

std::string TemporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        // Only the default action is replaced; a handler already installed stays.
        if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
    });
}

int BinaryStream(std::FILE*) { return -1; }

void RestoreStream(std::FILE*, int) {}

bool UtcTime(std::time_t t, std::tm* out) { return ::gmtime_r(&t, out) != nullptr; }

// On POSIX the codes of std::system_category are errno values already.
int ErrnoOfSystemError(int code) { return code; }

}  // namespace vh::os
