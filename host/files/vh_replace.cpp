// vh_replace.cpp - see vh_replace.h for the rules by target.
#include "host/files/vh_replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/os/vh_os.h"

namespace vh {
namespace {

// Writes new content for a file so that the target normally changes only at Commit. Begin chooses
// a route and records it in how_, Write sends bytes to fd_, and Commit publishes them by renaming
// a temporary file over the target or by copying staged bytes into it. The exception is kDirect,
// where an existing target that is not a regular file receives each Write at once. A failed Write
// is remembered and makes Commit refuse, while Abort drops whatever is still staged. Temporary
// names carry the writer's process id, which lets RemoveStaleTemporaries recognise leftovers of
// processes that are gone.
constexpr int kNameAttempts = 100;
constexpr size_t kMaxFileName = 255;
constexpr size_t kCopyBlock = size_t{1} << 20;
constexpr int64_t kLegacyAgeSeconds = 24 * 60 * 60;
// TemporaryFileName writes this mark and TemporaryPid searches for it, so both must keep agreeing
// on what follows it: process id, dash, counter.
constexpr std::string_view kMarker = ".vaktmp-";

// The result can be opened as a directory in each case: "a.txt" gives ".", "/a" gives "/" and
// "dir/a" gives "dir".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    // The separator is kept here because "C:" alone means the current directory of that drive, not
    // its root.
    if (os::PathSeparator() == '\\' && slash == 2 && path[1] == ':') return path.substr(0, 3);  // a drive's root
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
    // The process id keeps names of different processes apart, and the atomic counter does so for
    // threads and repeated attempts within one process.
    static std::atomic<uint64_t> counter{0};
    const std::string tail =
        std::string(kMarker) + std::to_string(os::ProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    std::string name = targetName.empty() ? std::string("file") : targetName;
    // With process id 1234 and counter 7 the tail is 14 bytes, which leaves 255 - 1 - 14 = 240
    // bytes for the name.
    const size_t room = kMaxFileName - 1 - tail.size();
    if (name.size() > room) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no
        // character is split. name[cut] is in range because the name is longer than room.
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
    // The older form is ".vh", 16 lower-case hexadecimal digits and ".tmp", 3 + 16 + 4 = 23
    // characters.
    if (name.size() == 23 && name.substr(0, 3) == ".vh" && name.substr(19) == ".tmp" &&
        std::all_of(name.begin() + 3, name.begin() + 19,
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return 0;
    }
    if (name.empty() || name[0] != '.') return -1;
    // The last mark counts, since the target's own name may contain one:
    // ".a.vaktmp-1-2.vaktmp-30-4" yields 30. A position below 2 would leave no name between the
    // dot and the mark.
    size_t at = name.rfind(kMarker);
    if (at == std::string_view::npos || at < 2) return -1;
    std::string_view rest = name.substr(at + kMarker.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return -1;
    std::string_view pid = rest.substr(0, dash);
    // Ten digits at most keep the sum below well inside int64_t.
    if (!AllDigits(pid) || !AllDigits(rest.substr(dash + 1)) || pid.size() > 10) return -1;
    int64_t value = 0;
    for (char c : pid) value = value * 10 + (c - '0');
    // A written process id of 0 is refused, because 0 as a result stands for the older names and
    // would put the file under the age rule.
    return value > 0 ? value : -1;
}

// Opens a new temporary file in `dir`, exclusively, for reading and writing.
int CreateTemporary(const std::string& dir, const std::string& targetName, uint32_t flags, std::string* path,
                    int* code) {
    // Only a name already taken is worth another attempt, and each attempt draws a new counter
    // value. Any other error ends the loop at once with its code, which Begin needs to choose a
    // fallback.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string p = Join(dir, TemporaryFileName(targetName));
        int fd = os::Open(p, os::kReadWrite | os::kCreate | os::kExclusive | os::kNoFollow | flags);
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

// System codes are first mapped to errno values so that the same failure reads alike from either
// source; a code with no mapping keeps the library's own text. Generic codes are errno values
// already.
std::string SystemMessage(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        const int e = os::ErrnoOfSystemError(ec.value());
        return e != 0 ? SystemMessage(e) : ec.message();
    }
    if (ec.category() == std::generic_category()) return SystemMessage(ec.value());
    return ec.message();
}

std::string ReplaceError::Text() const { return path + ": " + message; }

ReplacingWriter::~ReplacingWriter() { Abort(); }

// Always returns false, so callers can report and leave in one statement. The code arrives by
// value, so cleanup that changes errno afterwards does not alter the report.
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
    os::Close(fd_);
    fd_ = -1;
}

// Returns the writer to its idle state and may be called repeatedly. The descriptor is closed
// before the file is removed, as some platforms refuse to delete an open file. Only the rename
// route sets temporary_; a staged copy disappears with its descriptor.
void ReplacingWriter::Abort() {
    CloseDescriptor();
    if (!temporary_.empty()) {
        os::Remove(temporary_);
        temporary_.clear();
    }
    how_ = ReplaceHow::kNone;
    failed_ = false;
}

bool ReplacingWriter::Write(std::span<const uint8_t> bytes, ReplaceError* error) {
    if (!active()) return Fail(error, "cannot write", EBADF, path_);
    size_t done = 0;
    while (done < bytes.size()) {
        int64_t k = os::Write(fd_, bytes.data() + done, bytes.size() - done);
        // A write that takes no bytes is treated as a full disk, since retrying it could loop
        // forever.
        if (k <= 0) {
            failed_ = true;
            failCode_ = k < 0 ? errno : ENOSPC;
            return Fail(error, "cannot write", failCode_, path_);
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

// Any earlier unfinished write is dropped first. On success fd_ is open and how_ names the route;
// a regular target still has its old content at that point.
bool ReplacingWriter::Begin(const std::string& path, const ReplaceOptions& options, ReplaceError* error) {
    Abort();
    path_ = path;
    if (path.empty()) return Fail(error, "cannot open", ENOENT, path);
    target_ = path;
    if (options.followLinks && !os::FinalPath(path, &target_)) {
        return Fail(error, "cannot follow the link", errno, path);
    }

    os::Info st;
    bool exists = os::Stat(target_, false, &st);
    if (!exists && errno != ENOENT) return Fail(error, "cannot open", errno, path);
    // A link still there after following is a dangling one: it names the file to make.
    if (exists && options.followLinks && st.kind == os::Kind::kLink) exists = false;
    if (exists && st.kind == os::Kind::kDirectory) return Fail(error, "cannot write", EISDIR, path);
    const bool regular = exists && st.kind == os::Kind::kRegular;
    if (exists && !regular && options.writeInPlace) {
        fd_ = os::Open(target_, os::kWriteOnly | os::kNoTerminal);
        if (fd_ < 0) return Fail(error, "cannot open", errno, path);
        how_ = ReplaceHow::kDirect;
        return true;
    }
    if (regular) {
        // A rename needs rights on the directory, not on the file it replaces, so without these
        // two checks a write-protected target would be replaced anyway.
        if (st.readOnly) return Fail(error, "cannot write", EACCES, path);
        if (!os::MayWrite(target_)) return Fail(error, "cannot write", errno, path);
    }

    const std::string name = FileNameOf(target_);
    // A rename would give this name a new file and leave the other hard links on the old content;
    // writing in place keeps them together.
    bool inPlace = options.writeInPlace && regular && st.links > 1;
    int code = 0;
    std::string temp;
    if (!inPlace) {
        // When a regular file is being replaced, the temporary starts private because the target's
        // permissions are not applied until further down.
        fd_ = CreateTemporary(DirectoryOf(target_), name, regular ? uint32_t{os::kPrivate} : 0u, &temp, &code);
        if (fd_ < 0) {
            // Only a refused permission on an existing regular file leads to writing in place; a
            // full disk, for example, is reported.
            if (!regular || !options.writeInPlace || (code != EACCES && code != EPERM)) {
                return Fail(error, "cannot create a temporary file", code, path);
            }
            inPlace = true;  // the directory takes no new file
        } else if (regular) {
            // The new file takes the target's owner and group where this
            // process may give them.  Where not, the owner's or group's bits
            // would reach other users: the target is written in place
            // instead, or, when that is not allowed, the group's bits go.
            uint32_t mode = st.mode;
            if (!os::SetOwner(fd_, st.owner, st.group)) {
                if (options.writeInPlace) {
                    inPlace = true;
                } else {
                    // With mode 04750, a failed owner change drops the set-id bits and leaves
                    // 0750; if the group cannot be given either, 0700 remains.
                    mode &= ~uint32_t{06000};
                    if (!os::SetOwnerGroup(fd_, st.group)) mode &= ~uint32_t{070};
                }
            }
            // The mode follows the ownership change because changing the owner can clear set-id
            // bits.
            if (!inPlace && !os::SetMode(fd_, mode)) {
                // temporary_ is not set yet, so Abort would not find this file and it must be
                // removed here. errno is saved before the cleanup can overwrite it.
                int e = errno;
                CloseDescriptor();
                os::Remove(temp);
                return Fail(error, "cannot set the permissions of a temporary file", e, path);
            }
        }
        if (!inPlace) {
            temporary_ = temp;
            how_ = ReplaceHow::kRename;
            return true;
        }
        if (fd_ >= 0) {
            CloseDescriptor();
            os::Remove(temp);
        }
    }
    // Staged in a file that goes with its descriptor: beside the target, or
    // in the temporary directory when the target's directory is not writable.
    for (const std::string& dir : {DirectoryOf(target_), os::TemporaryDirectory()}) {
        fd_ = CreateTemporary(dir, name, os::kPrivate | os::kDeleteOnClose, &temp, &code);
        if (fd_ >= 0) break;
    }
    if (fd_ < 0) return Fail(error, "cannot create a temporary file", code, path);
    how_ = ReplaceHow::kInPlace;
    return true;
}

// Overwrites the target from the staged file, keeping the same file and thus its links, owner and
// mode. It is opened without truncation, so the old content stays until the space has been
// reserved.
bool ReplacingWriter::CopyIntoTarget(ReplaceError* error) {
    int out = os::Open(target_, os::kWriteOnly | os::kNoFollow);
    if (out < 0) return Fail(error, "cannot open", errno, path_);
    auto fail = [&](const char* action, int code) {
        os::Close(out);
        return Fail(error, action, code, path_);
    };
    // The staged size, not the bytes counted by Write: callers may write
    // through fd() themselves.
    os::Info staged;
    if (!os::StatOf(fd_, &staged)) return fail("cannot read back", errno);
    const uint64_t size = staged.size;
    // Space first, so a full disk refuses before the old content is touched.
    if (!os::Reserve(out, static_cast<int64_t>(size))) return fail("cannot write", errno);
    std::vector<uint8_t> buf(kCopyBlock);
    uint64_t copied = 0;
    while (copied < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - copied));
        int64_t n = os::ReadAt(fd_, buf.data(), want, static_cast<int64_t>(copied));
        // Reading nothing before the staged size is reached means the file became shorter;
        // treating it as an error also keeps the loop finite.
        if (n <= 0) return fail("cannot read back", n < 0 ? errno : EIO);
        for (int64_t done = 0; done < n;) {
            int64_t k = os::WriteAt(out, buf.data() + done, static_cast<size_t>(n - done),
                                    static_cast<int64_t>(copied) + done);
            if (k <= 0) return fail("cannot write", k < 0 ? errno : ENOSPC);
            done += k;
        }
        copied += static_cast<uint64_t>(n);
    }
    // Cuts off the rest of a longer old file: with 10 old bytes and 4 new ones, bytes 4 to 9 are
    // still old until this call.
    if (!os::Truncate(out, static_cast<int64_t>(size))) return fail("cannot write", errno);
    if (!os::Sync(out)) return fail("cannot flush", errno);
    // Does not go through the fail lambda, which would close the descriptor a second time.
    if (!os::Close(out)) return Fail(error, "cannot close", errno, path_);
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
        // The content is flushed before the rename, so that after a crash the target's name does
        // not lead to data that never reached the disk.
        if (!os::Sync(fd_)) return fail("cannot flush", errno);
        bool closed = os::Close(fd_);
        // Cleared before the result is checked, so Abort cannot close the same descriptor number
        // again.
        fd_ = -1;
        if (!closed) return fail("cannot close", errno);
        if (!os::Rename(temporary_, target_)) return fail("cannot replace", errno);
        // The temporary name no longer belongs to this writer, so Abort must not try to remove it.
        // If the directory flush then fails, Commit reports an error although the target already
        // has the new content.
        temporary_.clear();
        // The rename reaches the disk with its directory.
        if (!os::SyncDirectory(DirectoryOf(target_))) return fail("cannot flush the directory of", errno);
        break;
    }
    case ReplaceHow::kInPlace:
        if (!CopyIntoTarget(error)) {
            Abort();
            return false;
        }
        break;
    case ReplaceHow::kDirect:
        if (!os::SyncDevice(fd_)) return fail("cannot flush", errno);
        break;
    case ReplaceHow::kNone: break;
    }
    // The rename route has closed its descriptor already and passes here; for the staged route
    // this close also deletes the staged file.
    bool closed = fd_ < 0 || os::Close(fd_);
    int code = errno;
    fd_ = -1;
    Abort();
    if (!closed) return Fail(error, "cannot close", code, path_);
    return true;
}

// Works as far as it can: an unreadable directory or a file that cannot be removed is passed over
// without a report.
void RemoveStaleTemporaries(const std::string& dir) {
    const std::string d = dir.empty() ? std::string(".") : dir;
    std::vector<os::Entry> entries;
    if (!os::ListDirectory(d, &entries)) return;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const os::Entry& entry : entries) {
        int64_t pid = TemporaryPid(entry.name);
        if (pid < 0) continue;
        const std::string path = Join(d, entry.name);
        os::Info st;
        if (!os::Stat(path, false, &st) || st.kind != os::Kind::kRegular) continue;
        // Names without a process id go by age: one modified 3600 seconds ago stays, one of 90000
        // seconds is past the 86400 limit and goes. The others go once their process has ended,
        // whatever their age, so files of running writers stay.
        if (pid == 0 ? now - st.modified < kLegacyAgeSeconds : !os::ProcessGone(pid)) continue;
        os::Remove(path);
    }
}

bool IsTemporaryName(std::string_view filename) { return TemporaryPid(filename) >= 0; }

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, ReplaceError* error) {
    return WriteFileReplacing(path, bytes, ReplaceOptions{}, error);
}

// Runs the whole sequence for content already in memory; error describes whichever step failed
// first.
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
