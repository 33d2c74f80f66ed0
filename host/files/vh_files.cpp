// vh_files.cpp - file services of the stand-in host: filerefs (vector 39
// entries 197-200, 219-221, 359), files (204-207, 210) and directories
// (211-216, 218), and the operations tables of the file handles.  The
// records themselves are read and written in vh_files_io.cpp.
#include "host/files/vh_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "host/core/vh_internal.h"
#include "host/files/vh_file_rooms.h"
#include "host/files/vh_files_internal.h"
#include "host/os/vh_os.h"

namespace vh {

using files::OpenDir;
using files::OpenFile;
namespace fs = std::filesystem;

namespace {

// Touches only the ASCII range a-z, whatever the locale. Digits, '#' and bytes of multi-byte
// characters pass through unchanged.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the blank character counts as padding here, so a trailing tab stays. A string of blanks
// alone gives the empty string, which the callers treat as "no name".
std::string TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// A fileref as the table keys it: as given, without trailing blanks.
std::string Key(std::string_view text) {
    // Besides trimming, the key is folded to upper case, so "in1   " and "IN1" reach the same
    // table entry. Leading blanks are kept and make a different key.
    std::string s = TrimRight(text);
    for (char& c : s) c = UpperChar(c);
    return s;
}

// Reads exactly eight bytes and looks for no terminator, as these fields are blank-padded. Null
// gives an empty string, which Key() turns into the same result as eight blanks; the entries rely
// on this to trace their arguments before they check them.
std::string Field8(const char* p) { return p == nullptr ? std::string() : std::string(p, 8); }

// Fills the field with blanks first, so a short key such as "IN1" ends in five blanks and no old
// bytes remain. At most eight bytes are written and no terminator is added; the caller's buffer
// must hold eight.
void Put8(char* out8, const std::string& key) {
    std::memset(out8, ' ', 8);
    std::memcpy(out8, key.data(), std::min<size_t>(key.size(), 8));
}

// The device type of an assignment: DISK (also for blanks) or TEMP.
bool DeviceOf(const char* dev8, std::string* device) {
    // Null, blanks and lower case are accepted here because of Field8() and Key(). `*device` is
    // written only when the type is known.
    std::string d = Key(Field8(dev8));
    if (d.empty()) d = "DISK";
    if (d != "DISK" && d != "TEMP") return false;
    *device = d;
    return true;
}

// Null marks a mode that is not supported. OpenPath() tests for it before it does anything else,
// so the mode of an open file can later be passed here without a null check, as FileInfoChain()
// does.
const char* ModeName(int32_t mode) {
    switch (mode) {
    case vak::kModeAppend: return "A";
    case vak::kModeInput: return "I";
    case vak::kModeOutput: return "O";
    case vak::kModeSequential: return "S";
    case vak::kModeUpdate: return "U";
    case vak::kModeWrite: return "W";
    default: return nullptr;
    }
}

// Anything that is not binary, fixed or print is shown as "V", so this has no null result, unlike
// ModeName().
const char* FormatName(int32_t format) {
    switch (format) {
    case vak::kFormatBinary: return "B";
    case vak::kFormatFixed: return "F";
    case vak::kFormatPrint: return "P";
    default: return "V";
    }
}

// Stores the finished sentence as the status insert and gives back the one status that stands for
// it. An entry can thus fail with its own wording in a single return statement.
int32_t Explained(Host* h, std::string text) {
    h->SetStatusInserts({std::move(text)});
    return kStatusFileExplained;
}

// The path from the root, as DCREATE gives it (the information items).
std::string FullPath(const std::string& path) {
    // Works on the text of the path: symbolic links are not followed and the file need not exist.
    // With the current directory /w, "a/../b.txt" becomes "/w/b.txt". If the absolute path cannot
    // be formed, the name is given back as it came.
    std::error_code ec;
    fs::path p = fs::absolute(FsPath(path), ec);
    if (ec) return path;
    p = p.lexically_normal();
    p.make_preferred();
    return Utf8(p);
}

// Gives a form in which two spellings of one file compare equal. The part of the path that exists
// is resolved through symbolic links and the rest is only normalized, so it also works for a file
// not yet created. On an error the text itself is compared.
std::string SameFile(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(FsPath(path), ec);
    return ec ? path : Utf8(p);
}

// "2026-12-15 13:07:41" in UTC, from the file's modification time.
std::string ModifiedText(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return "";
    // The file clock may count from another epoch than the system clock, so the time is carried
    // over as a distance from now: a file changed 60 seconds ago on the one clock is placed 60
    // seconds before now on the other. The cast drops the fraction of a second, which the text
    // does not show.
    auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
        t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    os::UtcTime(tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Builds the nine-letter form known from directory listings. A status that cannot be read gives an
// empty text instead of nine dashes, so the two cases can be told apart.
std::string PermissionText(const fs::path& p) {
    std::error_code ec;
    fs::perms perms = fs::status(p, ec).permissions();
    if (ec) return "";
    std::string s;
    const fs::perms bits[] = {fs::perms::owner_read,  fs::perms::owner_write,  fs::perms::owner_exec,
                              fs::perms::group_read,  fs::perms::group_write,  fs::perms::group_exec,
                              fs::perms::others_read, fs::perms::others_write, fs::perms::others_exec};
    // The order of `bits` is tied to the letters: i % 3 picks r, w or x within the owner, group
    // and others triples. For example i = 4 is group write and gives 'w'; mode 0644 comes out as
    // "rw-r--r--".
    for (size_t i = 0; i < 9; ++i) s += (perms & bits[i]) != fs::perms::none ? "rwx"[i % 3] : '-';
    return s;
}

}  // namespace

// ---- the state --------------------------------------------------------------------------

const files::Fileref* Host::FileState::Impl::Find(std::string_view key) const {
    // Compares the key exactly, so callers pass it through Key() first. The result points into the
    // table and must not be used after the fileref has been cleared; callers hold the lock while
    // they use it.
    auto it = filerefs.find(std::string(key));
    return it == filerefs.end() ? nullptr : &it->second;
}

// The counter is taken modulo 100000 and padded to five digits, so the name fills the eight-byte
// field exactly: 42 gives "#LN00042". A number whose name is still assigned is passed over, which
// matters once the counter has wrapped round or when a program chose such a name itself.
std::string Host::FileState::Impl::Generate() {
    for (;;) {
        std::string n = std::to_string(nextGenerated++ % 100000);
        std::string key = "#LN" + std::string(5 - n.size(), '0') + n;
        if (filerefs.count(key) == 0) return key;
    }
}

std::string Host::FileState::Impl::NewTempPath(std::string* why) {
    // WorkDirectory() locks the state's mutex again although the entries that lead here already
    // hold it; this works because the mutex is recursive.
    const std::string& dir = host->fileState().WorkDirectory();
    if (dir.empty()) {
        *why = "no directory for temporary files";
        return "";
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path p = FsPath(dir) / ("temp-" + std::to_string(nextTemp++) + ".dat");
        // The exclusive create both tests and reserves the name: if the file exists the open fails
        // and the next number is tried. The descriptor is closed at once, since just the empty
        // file is needed to hold the place until the program opens the fileref.
        int fd = files::SysOpen(p, files::OpenHow::kCreateExclusive, why);
        if (fd >= 0) {
            files::SysClose(fd);
            return Utf8(p);
        }
    }
    // After 1000 failed attempts the empty path reports the failure, and `*why` is what
    // AssignPath() puts into its message.
    return "";
}

// Only files with a replacing writer count, that is, those OpenPath() opened for output. Files
// open for append or update are not found here. Both sides go through SameFile(), so another
// spelling of the path or a link to it still matches.
bool Host::FileState::Impl::BeingWritten(const std::string& path) const {
    const std::string same = SameFile(path);
    for (const auto& [handle, f] : files) {
        if (f->replacing && SameFile(f->path) == same) return true;
    }
    return false;
}

void Host::FileState::Impl::CleanDirectoryOnce(const std::string& dir) {
    // insert() reports true only when the directory was not in the set, so the directory is
    // scanned at its first use and later opens skip the work. The canonical form keeps "out" and
    // "./out" from counting as two directories.
    if (cleaned.insert(SameFile(dir)).second) RemoveStaleTemporaries(dir);
}

Host::FileState::FileState(Host* host) : impl(std::make_unique<Impl>()) { impl->host = host; }

Host::FileState::~FileState() {
    // The order matters: open files are given up before the temporary files behind them are
    // removed, and the work directory goes last with whatever it still holds. Removal errors land
    // in `ec` and are ignored, as a destructor has nobody to report them to.
    for (auto& [handle, f] : impl->files) f->Abandon();
    std::error_code ec;
    for (auto& [key, ref] : impl->filerefs)
        if (ref.temp) fs::remove(FsPath(ref.path), ec);
    RemoveWorkDirectory();
}

// Makes the directory at the first request and remembers it. The result is a reference to the
// stored name, so it turns empty after RemoveWorkDirectory(). It is also empty when no directory
// could be made, which callers must check.
const std::string& Host::FileState::WorkDirectory() {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    if (!impl->workDir.empty()) return impl->workDir;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = fs::current_path(ec);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id separates running hosts, the low 24 bits of the state's address separate
        // several states in one process, and the attempt number steps past leftovers. Process 4711
        // with address bits 0x123456 first tries "vakhost-files-4711-1193046-0".
        fs::path dir = base / ("vakhost-files-" + std::to_string(ProcessId()) + "-" +
                               std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF) + "-" +
                               std::to_string(attempt));
        // create_directory() returns false when the name already exists, so a directory found in
        // place is not taken over. This matters because RemoveWorkDirectory() later deletes the
        // directory with its whole content.
        if (fs::create_directory(dir, ec)) {
            impl->workDir = Utf8(dir);
            break;
        }
    }
    return impl->workDir;
}

void Host::FileState::RemoveWorkDirectory() {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    // Without this test a state that made no directory would pass an empty path to remove_all().
    if (impl->workDir.empty()) return;
    std::error_code ec;
    fs::remove_all(FsPath(impl->workDir), ec);
    // Forgetting the name makes a second call harmless and lets WorkDirectory() make a new
    // directory if one is needed again.
    impl->workDir.clear();
}

namespace {

// Assignment of `key` (blank: a generated fileref, written to `*outKey`).
int32_t AssignPath(Host* h, Host::FileState::Impl& s, std::string key, const std::string& device,
                   std::string_view path, FileOptions options, std::string* outKey) {
    // Names come blank-padded from variables longer than their values: the
    // trailing blanks are not part of the name (leading and inner ones are).
    while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
    // System calls end a name at its first NUL, so "a\0b" would open the file "a". Such a name is
    // refused before it can enter the table.
    if (path.find('\0') != std::string_view::npos) return Explained(h, "A physical name cannot hold a NUL byte.");
    files::Fileref ref;
    ref.device = device;
    ref.options = options;
    if (device == "TEMP") {
        // A TEMP file gets its path from the host, so a name given along with it is a mistake and
        // is reported, not ignored.
        if (!path.empty()) return Explained(h, "Device TEMP takes no physical name.");
        std::string why;
        ref.path = s.NewTempPath(&why);
        if (ref.path.empty()) return Explained(h, "No temporary file could be made: " + why + ".");
        // This flag makes the table the owner of the file: it is deleted when the fileref is
        // cleared or reassigned, or when the state ends. Files of device DISK are left alone in
        // those cases.
        ref.temp = true;
    } else {
        if (path.empty()) return Explained(h, "A physical name is needed for device " + device + ".");
        ref.path = std::string(path);
        // The test applies only when the fileref is to be generated; an assignment under a given
        // name goes through even while the file is being written. The path travels as the status
        // insert.
        if (key.empty() && s.BeingWritten(ref.path)) {
            h->SetStatusInserts({ref.path});
            return kStatusPhysicalInUse;
        }
    }
    // The name is generated after the checks above, so a refused assignment does not use up a
    // number.
    if (key.empty()) key = s.Generate();
    auto it = s.filerefs.find(key);
    // Reassigning a fileref drops the old entry, and with it the path of its temporary file. The
    // file has to be deleted first, because afterwards nothing but the removal of the work
    // directory would reach it. The new temporary file already exists by now under another number.
    if (it != s.filerefs.end() && it->second.temp) {
        std::error_code ec;
        fs::remove(FsPath(it->second.path), ec);
    }
    s.filerefs[key] = std::move(ref);
    if (outKey) *outKey = key;
    return 0;
}

// A temporary file is deleted before its entry, as the entry holds the path. For an unknown key
// the status comes from Unassigned(), the same source Lookup() and Exists() use. CloseFile() also
// calls this for filerefs generated for members.
int32_t ClearKey(Host::FileState::Impl& s, const std::string& key) {
    auto it = s.filerefs.find(key);
    if (it == s.filerefs.end()) return s.Unassigned();
    if (it->second.temp) {
        std::error_code ec;
        fs::remove(FsPath(it->second.path), ec);
    }
    s.filerefs.erase(it);
    return 0;
}

}  // namespace

int32_t Host::FileState::Assign(std::string_view fileref, std::string_view path, std::string_view device,
                                FileOptions options) {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    std::string dev = Key(device);
    if (dev.empty()) dev = "DISK";
    if (dev != "DISK" && dev != "TEMP") return kStatusBadDeviceType;
    std::string key = Key(fileref);
    // An entry reads the name from an eight-byte field, but here it comes as free text, so the
    // length has to be checked. A blank name is refused too: a caller on the host side gets no
    // generated name back, as the null `outKey` below shows.
    if (key.empty() || key.size() > 8) return kStatusBadFilerefName;
    return AssignPath(impl->host, *impl, key, dev, path, options, nullptr);
}

int32_t Host::FileState::Clear(std::string_view fileref) {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    return ClearKey(*impl, Key(fileref));
}

bool Host::FileState::Assigned(std::string_view fileref) const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    // Taking the lock in a const method works because `impl` is a pointer: constness of the state
    // does not extend to what it points at.
    return impl->Find(Key(fileref)) != nullptr;
}

std::optional<std::string> Host::FileState::PathOf(std::string_view fileref) const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    const files::Fileref* r = impl->Find(Key(fileref));
    if (r == nullptr) return std::nullopt;
    // Returns a copy, made under the lock, so the caller may keep it after the fileref has been
    // cleared or reassigned.
    return r->path;
}

std::optional<FileOptions> Host::FileState::OptionsOf(std::string_view fileref) const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    const files::Fileref* r = impl->Find(Key(fileref));
    if (r == nullptr) return std::nullopt;
    return r->options;
}

void Host::FileState::SetUnassignedErrorForm(bool error) { impl->errorForm = error; }
void Host::FileState::SetAlternativeForDisk(bool on) { impl->altForDisk = on; }
// Read without the lock. The open files add to these counters through the addresses OpenPath()
// gives them, so the totals go on counting after a file is closed.
uint64_t Host::FileState::SystemReads() const { return impl->reads.load(); }
uint64_t Host::FileState::SystemWrites() const { return impl->writes.load(); }
size_t Host::FileState::OpenFiles() const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    return impl->files.size();
}
size_t Host::FileState::OpenDirectories() const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    return impl->dirs.size();
}
// Adds the information lists of open files and the readers of open directories. Two lists fetched
// from one file and one reader on a directory give 3; after proper releases or closes the count
// returns to 0.
size_t Host::FileState::LiveInfoLists() const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    size_t n = 0;
    for (const auto& [k, f] : impl->files) n += f->lists.size();
    for (const auto& [k, d] : impl->dirs) n += d->readers.size();
    return n;
}
size_t Host::FileState::BufferedBytes() const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    size_t n = 0;
    for (const auto& [k, f] : impl->files) n += f->BufferedBytes();
    return n;
}
// Counts records made by entry 219 that have been neither used up by an assignment (197, 220) nor
// released (359).
size_t Host::FileState::LiveOptionRecords() const {
    std::lock_guard<std::recursive_mutex> lock(impl->mutex);
    return impl->options.size();
}

Host::FileState& FileRooms::files() {
    // call_once() lets several threads arrive at the first use together: one makes the state and
    // the others wait for it. The shared pointer records its deleter here, where the complete type
    // is known, so the header can do with a declaration.
    std::call_once(filesOnce_, [this] { files_ = std::make_shared<Host::FileState>(host_); });
    return *files_;
}

Host::FileState& Host::fileState() { return files_->files(); }

// ---- entries ------------------------------------------------------------------------------

namespace {

Host::FileState::Impl& State(Host* h) { return *h->fileState().impl; }

// Vector 39 entries hold the file state's lock all through.
template <class Body>
int32_t Run(const EntryAt& at, Body body) {
    // The lock is taken inside the callback, since the state can be found only once RunEntry() has
    // supplied the host. It is recursive, so a body may call FileState methods that lock for
    // themselves.
    return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
        std::lock_guard<std::recursive_mutex> lock(State(h).mutex);
        return body(h, State(h));
    });
}

int32_t Bad(Host* h, const EntryAt& at, const std::string& what) { return BadArgument(h, at, what); }

bool TaskOk(Host* h, const EntryAt& at, void* task) {
    // Null is sorted out before FindTask() is asked. The error is written here, so the callers
    // just return kStatusBadArgument.
    if (task != nullptr && h->FindTask(task) != nullptr) return true;
    h->Error(EntryName(at) + ": not a task context " + Ptr(task));
    return false;
}

OpenFile* FileOf(Host::FileState::Impl& s, const void* handle) {
    // The handle is used as a key and not dereferenced, so a pointer that is stale, foreign or
    // null simply finds nothing. Entries must go through this lookup before they touch a file.
    auto it = s.files.find(handle);
    return it == s.files.end() ? nullptr : it->second.get();
}

OpenDir* DirOf(Host::FileState::Impl& s, const void* dir) {
    auto it = s.dirs.find(dir);
    return it == s.dirs.end() ? nullptr : it->second.get();
}

// Takes over an options record of 219 (null: none).  False when it is not one.
bool TakeOptions(Host::FileState::Impl& s, void* options, FileOptions* out) {
    // With no record `*out` is left as it is, so the caller's default options stand.
    if (options == nullptr) return true;
    auto it = s.options.find(options);
    if (it == s.options.end()) return false;
    *out = *it->second;
    // The record is used up by being taken: a second assignment with the same pointer fails the
    // lookup above. The callers take it before they check the device, so it is gone even when the
    // assignment is then refused.
    s.options.erase(it);
    return true;
}

// ---- file handle operations -----------------------------------------------------------

// The open file an operation works on; the caller holds the lock.
OpenFile* OperandOf(Host::FileState::Impl& s, const void* key, bool viaHandle) {
    // An open file is known under two addresses. Functions of the ordinary table are given the
    // object, those of the alternative table the handle, and each address has its own map.
    if (viaHandle) return FileOf(s, key);
    auto it = s.objects.find(key);
    return it != s.objects.end() ? it->second : nullptr;
}

// Frame of the file operations: finds the open file behind `key` and runs `body` on it. An unknown
// address is reported and answered with kStatusBadArgument before `body` can run.
template <class Body>
int32_t RunOp(int32_t op, const void* key, bool viaHandle, Body body) {
    const EntryAt at{kTraceFileMethod, op, "file operation "};
    // A write failed on request fails like a real one: the output is not kept
    // at its close.
    AfterInjected failedWrite{[&](Host* h, int32_t answer) {
        // Only a negative answer to one of the two write operations marks the file; injected
        // failures of read, note or point leave the output as it is.
        if (answer >= 0 || (op != vak::kOpWrite && op != vak::kAltWrite)) return;
        auto& s = State(h);
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // A file that has already failed keeps its first reason, so the message names the original
        // cause.
        if (OpenFile* f = OperandOf(s, key, viaHandle); f != nullptr && !f->failed) {
            f->failed = true;
            f->failWhy = "a write failed";
        }
    }};
    return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
        OpenFile* f = nullptr;
        {
            auto& s = State(h);
            // Unlike Run(), this holds the lock for the lookup alone and `body` runs after it has
            // been released. The program must therefore not close a file while an operation on it
            // is still running, since the close destroys the object `f` points to.
            std::lock_guard<std::recursive_mutex> lock(s.mutex);
            f = OperandOf(s, key, viaHandle);
        }
        if (f == nullptr) {
            h->Error(EntryName(at) + ": not an open file " + (viaHandle ? "handle " : "object ") + Ptr(key));
            return kStatusBadArgument;
        }
        return body(h, f);
    }, failedWrite);
}

// The functions whose addresses fill the two tables below. They are static so that a plain pointer
// can call them, with the object or handle as first argument, and they lead to the same OpenFile
// methods whichever table the program uses.
struct FileOps {
    static int32_t Read(int32_t op, const void* key, bool viaHandle, char** record, int32_t* len, uint8_t* cc) {
        return RunOp(op, key, viaHandle, [&](Host* h, OpenFile* f) {
            // The read comes before the trace entry because the entry records its outcome, the
            // length and the status. A null `len` is traced as -1.
            int32_t status = f->Read(record, len, cc);
            h->trace().Add(kTraceFileMethod, op, {I(key), len ? *len : -1, status, 0});
            return status;
        });
    }
    static int32_t Write(int32_t op, const void* key, bool viaHandle, const char* bytes, int32_t len, int32_t cc) {
        return RunOp(op, key, viaHandle, [&](Host* h, OpenFile* f) {
            // Traced before the write, so the record shows what was asked for, even if the write
            // then fails; the status is not part of it.
            h->trace().Add(kTraceFileMethod, op, {I(key), len, cc, 0});
            return f->Write(bytes, len, cc);
        });
    }
    static int32_t ObjRead(void* obj, char** record, int32_t* len, uint8_t* cc) {
        return Read(vak::kOpRead, obj, false, record, len, cc);
    }
    static int32_t ObjWrite(void* obj, const char* bytes, int32_t len, int32_t cc) {
        return Write(vak::kOpWrite, obj, false, bytes, len, cc);
    }
    // The position is an opaque run of bytes that Point() takes back later. Info() tells the
    // program how large it is through kFilePositionSize.
    static int32_t Note(void* obj, void* position) {
        return RunOp(vak::kOpNote, obj, false, [&](Host* h, OpenFile* f) {
            h->trace().Add(kTraceFileMethod, vak::kOpNote, {I(obj), I(position), 0, 0});
            return f->Note(static_cast<uint8_t*>(position));
        });
    }
    static int32_t Point(void* obj, const void* position) {
        return RunOp(vak::kOpPoint, obj, false, [&](Host* h, OpenFile* f) {
            h->trace().Add(kTraceFileMethod, vak::kOpPoint, {I(obj), I(position), 0, 0});
            return f->Point(static_cast<const uint8_t*>(position));
        });
    }
    static int32_t AltRead(void* handle, char** record, int32_t* len, uint8_t* cc) {
        return Read(vak::kAltRead, handle, true, record, len, cc);
    }
    static int32_t AltWrite(void* handle, const char* bytes, int32_t len, int32_t cc) {
        return Write(vak::kAltWrite, handle, true, bytes, len, cc);
    }
};

// Entries 0 and 5-7 of the operations table and 0-4 and 7 of the
// alternative table are never called: null.
void* const kOps[8] = {nullptr,
                       reinterpret_cast<void*>(&FileOps::ObjRead),
                       reinterpret_cast<void*>(&FileOps::ObjWrite),
                       reinterpret_cast<void*>(&FileOps::Note),
                       reinterpret_cast<void*>(&FileOps::Point),
                       nullptr,
                       nullptr,
                       nullptr};
// Read and write sit at indexes 5 and 6 here but at 1 and 2 in kOps, and they expect the handle
// instead of the object. The index is what the calling program relies on, so entries must not be
// moved or closed up.
void* const kAltOps[8] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                          reinterpret_cast<void*>(&FileOps::AltRead),
                          reinterpret_cast<void*>(&FileOps::AltWrite),
                          nullptr};

// Opens `path` as described by the open record; the handle is registered
// and tracked.
int32_t OpenPath(Host* h, Host::FileState::Impl& s, const void* task, const std::string& path,
                 const std::string& fileref, const files::Fileref* ref, vak::OpenParams* params, bool member,
                 OpenFile** out) {
    // Mode, format and record length are checked before the file system is touched, so a bad open
    // record cannot create or change a file.
    const char* modeName = ModeName(params->mode);
    if (modeName == nullptr) return kStatusBadFileMode;
    int32_t code = params->format;
    // A format in the open record wins over the fileref's RECFM option, which counts only when the
    // record asks for the default. Members come without a fileref, so `ref` may be null.
    if (code == vak::kFormatDefault && ref != nullptr && ref->options.format != 0) code = ref->options.format;
    const int32_t format = files::EffectiveFormat(code);
    if (format == 0) return kStatusBadFileFormat;
    int32_t lrecl = params->recordLength;
    if (lrecl < 0 || lrecl > kMaxLrecl) return kStatusBadFileRecordLength;
    // Zero means "not given": the fileref's LRECL is used next, then the default of the format.
    // With LRECL=200 on the fileref, a request of 0 gives 200 and a request of 80 gives 80.
    if (lrecl == 0) lrecl = ref != nullptr && ref->options.lrecl != 0 ? ref->options.lrecl : files::DefaultLrecl(format);

    auto f = std::make_unique<OpenFile>();
    f->host = h;
    f->task = task;
    f->fileref = fileref;
    f->path = path;
    f->target = FsPath(path);
    f->mode = params->mode;
    f->format = format;
    f->lrecl = lrecl;
    // Remembers whether the length was chosen by someone, because `lrecl` itself no longer shows
    // whether it came from the default.
    f->lengthGiven = params->recordLength != 0 || (ref != nullptr && ref->options.lrecl != 0);
    f->member = member;
    // Points at counters inside the state, so an OpenFile must not outlive it. The state owns the
    // open files through its `files` map.
    f->reads = &s.reads;
    f->writes = &s.writes;

    std::error_code ec;
    const bool exists = fs::exists(f->target, ec);
    if (fs::is_directory(f->target, ec)) return Explained(h, "File " + path + " is a directory.");
    std::string why;
    if (f->Writes()) files::IgnoreFileSizeSignal();
    switch (params->mode) {
    case vak::kModeInput:
    case vak::kModeSequential:
    case vak::kModeUpdate:
    case vak::kModeWrite:
        // These four modes work on an existing file and do not create one. Append and output skip
        // this test.
        if (!exists) return Explained(h, "File " + path + " does not exist.");
        f->fd = files::SysOpen(f->target, params->mode == vak::kModeInput || params->mode == vak::kModeSequential
                                              ? files::OpenHow::kRead
                                              : files::OpenHow::kUpdate,
                               &why);
        break;
    case vak::kModeAppend:
        f->fd = files::SysOpen(f->target, files::OpenHow::kAppend, &why);
        // Starts the count at the size the file already has. A size that cannot be read comes back
        // negative and is caught together with a bad descriptor below.
        if (f->fd >= 0) f->written = files::SysSize(f->fd);
        break;
    case vak::kModeOutput: {
        // Put in place at a good close, keeping what the target is.
        s.CleanDirectoryOnce(f->target.has_parent_path() ? Utf8(f->target.parent_path()) : std::string("."));
        ReplaceError error;
        // Output does not open the target itself: records go to the descriptor of the replacing
        // writer. Until the close, the target keeps its old content or stays absent, which is why
        // BeingWritten() and FileInfoChain() treat this mode specially.
        f->replacing = std::make_unique<ReplacingWriter>();
        if (f->replacing->Begin(path, &error)) {
            f->fd = f->replacing->fd();
        } else {
            why = error.message;
            // A writer that could not begin is dropped here, so the cleanup below does not call
            // Abort() on it.
            f->replacing.reset();
        }
        break;
    }
    }
    if (f->fd < 0 || f->written < 0) {
        // The descriptor belongs to the writer when there is one, so it is ended through Abort();
        // otherwise it is closed directly. Append needs the second case when the open worked but
        // the size could not be read.
        if (f->replacing) {
            f->replacing->Abort();
        } else if (f->fd >= 0) {
            files::SysClose(f->fd);
        }
        return Explained(h, "File " + path + " cannot be opened: " + why + ".");
    }
    f->head.object = &f->object;
    f->head.ops = kOps;
    // The program finds its operations through this head. The alternative table is offered for
    // TEMP files, or for every file once SetAlternativeForDisk(true) is in force; otherwise the
    // pointer is null.
    f->head.alternative = (ref != nullptr && ref->device == "TEMP") || s.altForDisk ? kAltOps : nullptr;
    // Files and directories draw from one counter, so serials give the order of opening across
    // both. CloseTaskFiles() sorts by it.
    f->serial = s.nextSerial++;
    // The open record carries results back: the record length really in use, and the serial, which
    // Info() later compares to see that the record belongs to this open.
    params->recordLength = lrecl;
    params->infoExtra = static_cast<int64_t>(f->serial);
    *out = f.get();
    h->TrackHandle(f->handle(), std::string(member ? "member " : "file ") + path + " (mode " + modeName + ")");
    // Registered under the object's address while `f` still owns the file. This map holds a plain
    // pointer; moving the unique_ptr below does not move the OpenFile, so the address stays good.
    s.objects[&f->object] = f.get();
    // From here the `files` map owns the file. Calling f->handle() in the same statement works
    // because std::move() is just a cast: the pointer leaves `f` in the assignment, after the key
    // has been computed.
    s.files[f->handle()] = std::move(f);
    return 0;
}

int32_t CloseFile(Host* h, Host::FileState::Impl& s, OpenFile* f) {
    // The status is kept and the rest runs regardless, so a close that fails still frees the
    // handle. The caller must not use the handle again, whatever is returned.
    int32_t status = f->Close();
    for (auto& [list, chain] : f->lists) h->UntrackHandle(list);
    // Set when MemberOpen() generated a fileref for this member; that fileref lives as long as the
    // open file and goes with it.
    if (!f->memberFileref.empty()) ClearKey(s, f->memberFileref);
    h->UntrackHandle(f->handle());
    // The object entry has to go first: erasing from `files` destroys the OpenFile, and `f` is
    // dangling after that.
    s.objects.erase(&f->object);
    s.files.erase(f->handle());
    return status;
}

std::unique_ptr<files::InfoChain> FileInfoChain(OpenFile* f) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(f->target, ec);
    int64_t bytes = ec ? 0 : static_cast<int64_t>(size);
    // While output is pending, the target on disk is the old file or none at all, so its size
    // would mislead. Other modes take the size from disk, 0 if it cannot be read.
    if (f->mode == vak::kModeOutput) bytes = f->Size();  // what the file will hold
    // One block: the functions read the first block only.
    files::InfoChain::Items items = {
        {"Filename", FullPath(f->path)},
        {"RECFM", FormatName(f->format)},
        {"LRECL", std::to_string(f->lrecl)},
        {"File Size (bytes)", std::to_string(bytes)},
        {"Last Modified", ModifiedText(f->target)},
        {"Access Permission", PermissionText(f->target)},
        {"Open Mode", ModeName(f->mode)},
    };
    return std::make_unique<files::InfoChain>(std::vector<files::InfoChain::Items>{items});
}

// The functions installed as vector entries. They share one pattern: trace the call, check the
// arguments, check the task where there is one, then work under the lock held by Run(). Because
// the trace comes first, the code before the checks has to cope with null pointers and bad
// lengths.
struct FileEntries {
    // 197
    static int32_t Assign(char* fref8, void* task, const char* dev8, const char* path, int32_t len, void* options) {
        constexpr EntryAt at = vak::kEntryFilerefAssign;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            // Becomes an empty view for a null path or a length that is not positive, so the trace
            // below can use it before the arguments have been checked. A negative length must not
            // reach the cast to size_t.
            std::string_view p(path ? path : "", path && len > 0 ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {I(task), len, I(options), 0},
                      Key(Field8(fref8)) + " " + Key(Field8(dev8)) + " " + std::string(p.substr(0, 200)));
            if (fref8 == nullptr || len < 0 || (path == nullptr && len > 0)) {
                return Bad(h, at, "null fileref, or path " + Ptr(path) + " length " + std::to_string(len));
            }
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            FileOptions opts;
            if (!TakeOptions(s, options, &opts)) return Bad(h, at, "not an options record " + Ptr(options));
            std::string device;
            if (!DeviceOf(dev8, &device)) return kStatusBadDeviceType;
            std::string key;
            int32_t status = AssignPath(h, s, Key(Field8(fref8)), device, p, opts, &key);
            // Written back on success only. A blank field receives the generated name, e.g.
            // "#LN00007"; a given name such as "in1" comes back as "IN1" padded with blanks.
            if (status == 0) Put8(fref8, key);
            return status;
        });
    }

    // 220
    static int32_t AssignIn(char* fref8, void* task, const char* dev8, const char* dir8, int32_t dirLen,
                            const char* path, int32_t len, int32_t one, void* options, const char* blanks8) {
        constexpr EntryAt at = vak::kEntryFilerefAssignIn;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            std::string_view p(path ? path : "", path && len > 0 ? static_cast<size_t>(len) : 0);
            while (!p.empty() && p.back() == ' ') p.remove_suffix(1);  // as 197
            // The length is capped at eight here because the key is needed for the trace, before
            // the check below refuses a longer one. Without the cap a wrong length would read past
            // the field.
            const std::string dirKey =
                dir8 && dirLen > 0 ? Key(std::string_view(dir8, static_cast<size_t>(std::min(dirLen, 8)))) : "";
            TraceCall(h, at, {I(task), len, one, I(options)},
                      Key(Field8(fref8)) + " " + dirKey + " " + std::string(p.substr(0, 200)));
            if (fref8 == nullptr || dir8 == nullptr || dirLen < 1 || dirLen > 8 || len < 0 ||
                (path == nullptr && len > 0) || one != 1 || blanks8 == nullptr) {
                return Bad(h, at, "bad arguments (directory length " + std::to_string(dirLen) + ", path length " +
                                       std::to_string(len) + ", " + std::to_string(one) + ")");
            }
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            FileOptions opts;
            if (!TakeOptions(s, options, &opts)) return Bad(h, at, "not an options record " + Ptr(options));
            std::string device;
            if (!DeviceOf(dev8, &device)) return kStatusBadDeviceType;
            if (device == "TEMP") return Explained(h, "Device TEMP cannot be used within a directory.");
            const files::Fileref* dir = s.Find(dirKey);
            // The directory's own fileref must be assigned already; its path is joined below with
            // the name given. A fileref to /data and the name "a.txt" give "/data/a.txt".
            if (dir == nullptr) return kStatusFilerefUnassigned;
            std::error_code ec;
            if (!fs::is_directory(FsPath(dir->path), ec))
                return Explained(h, "File reference " + dirKey + " does not name a directory.");
            if (p.empty()) return Explained(h, "A physical name is needed within directory " + dirKey + ".");
            // Tested before the two parts are joined; AssignPath() repeats the test for the
            // callers that come to it directly.
            if (p.find('\0') != std::string_view::npos) return Explained(h, "A physical name cannot hold a NUL byte.");
            const std::string full = Utf8(FsPath(dir->path) / FsPath(p));
            std::string key;
            int32_t status = AssignPath(h, s, Key(Field8(fref8)), device, full, opts, &key);
            if (status == 0) Put8(fref8, key);
            return status;
        });
    }

    // 198, 199, 200, 221
    template <auto E, class Body>
    static int32_t ByFileref(const char* fref8, void* task, Body body) {
        // Common part of the entries that take a fileref and a task. The entry is a template
        // argument, so traces and errors carry the right entry name, and `body` gets a key already
        // folded by Key(). A null field is harmless in Key(Field8()) and is refused right after
        // the trace.
        return Run(E, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            const std::string key = Key(Field8(fref8));
            TraceCall(h, E, {I(task), 0, 0, 0}, key);
            if (fref8 == nullptr) return Bad(h, E, "null fileref");
            if (!TaskOk(h, E, task)) return kStatusBadArgument;
            return body(h, s, key);
        });
    }
    static int32_t Clear(const char* fref8, void* task) {
        return ByFileref<vak::kEntryFilerefClear>(fref8, task, [](Host*, Host::FileState::Impl& s, const std::string& key) {
            return ClearKey(s, key);
        });
    }
    static int32_t Lookup(const char* fref8, void* task) {
        return ByFileref<vak::kEntryFilerefLookup>(fref8, task, [](Host*, Host::FileState::Impl& s, const std::string& key) {
            // Looks at the table only: a fileref counts as assigned even if its file does not
            // exist. Exists() is the one that asks the file system.
            return s.Find(key) != nullptr ? 0 : s.Unassigned();
        });
    }
    static int32_t Exists(const char* fref8, void* task) {
        return ByFileref<vak::kEntryFileExists>(fref8, task, [](Host*, Host::FileState::Impl& s, const std::string& key) {
            const files::Fileref* r = s.Find(key);
            if (r == nullptr) return s.Unassigned();
            std::error_code ec;
            // An error while asking, such as a directory that may not be searched, makes exists()
            // return false and so gives the same answer as an absent file.
            return fs::exists(FsPath(r->path), ec) ? 0 : kStatusFileNotFound;
        });
    }
    static int32_t Delete(const char* fref8, void* task) {
        return ByFileref<vak::kEntryFileDelete>(fref8, task, [](Host* h, Host::FileState::Impl& s, const std::string& key) {
            const files::Fileref* r = s.Find(key);
            if (r == nullptr) return s.Unassigned();
            os::Info info;
            if (!os::Stat(r->path, false, &info)) return Explained(h, "File " + r->path + " does not exist.");
            // A directory is removed through its own call, which takes only an empty one. The
            // fileref stays assigned after the file is gone, so the program can use it again.
            const bool removed =
                info.kind == os::Kind::kDirectory ? os::RemoveEmptyDirectory(r->path) : os::Remove(r->path);
            if (!removed) return Explained(h, "File " + r->path + " cannot be deleted: " + SystemMessage(errno) + ".");
            return 0;
        });
    }

    // 204
    static int32_t Info(void* handle, const char* fref8, void* task, int32_t kind, int64_t extra,
                        vak::FileInfo* record) {
        constexpr EntryAt at = vak::kEntryFileInfo;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(handle), kind, extra, I(record)}, fref8 ? Key(Field8(fref8)) : "");
            if (record == nullptr) return Bad(h, at, "null information record");
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            auto* info = static_cast<vak::FileInfo*>(record);
            // The path is asked for by fileref with a null handle; the other kinds need an open
            // handle and a null fileref. A mixture of the two falls through to the error below.
            if (kind == vak::kInfoPath && handle == nullptr && fref8 != nullptr) {
                const files::Fileref* r = s.Find(Key(Field8(fref8)));
                if (r == nullptr) return kStatusFilerefUnassigned;
                // Hands out a pointer into the fileref table, not a copy. It holds until the
                // fileref is cleared or assigned anew, and the text is to be read by its length.
                info->path = r->path.data();
                info->pathLength = static_cast<int32_t>(r->path.size());
                return 0;
            }
            OpenFile* f = FileOf(s, handle);
            if (f == nullptr || fref8 != nullptr) return Bad(h, at, "kind " + std::to_string(kind) + " of " + Ptr(handle));
            if (kind == vak::kInfoOpen) {
                f->sizedBuffer = true;
                info->recordLength = f->lrecl;
                info->positionSize = kFilePositionSize;
                return 0;
            }
            if (kind == vak::kInfoFormat) {
                // Zero skips the comparison. Any other value must be the serial OpenPath() stored
                // in the open record: a record from open 7 is refused when the handle belongs to
                // open 8.
                if (extra != 0 && extra != static_cast<int64_t>(f->serial))
                    return Bad(h, at, "kind 2 with the open record value " + std::to_string(extra) +
                                           " of another open");
                info->format = f->format;
                return 0;
            }
            return Bad(h, at, "unknown kind " + std::to_string(kind));
        });
    }

    // 205, 206
    static int32_t InfoFetch(void* handle, vak::InfoList** outList) {
        constexpr EntryAt at = vak::kEntryInfoFetch;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(handle), I(outList), 0, 0});
            OpenFile* f = FileOf(s, handle);
            if (f == nullptr || outList == nullptr) return Bad(h, at, "not an open file " + Ptr(handle));
            *outList = nullptr;
            // Buffered records are written out first, so that the size FileInfoChain() reads from
            // disk takes them in. If that fails, `*outList` stays null.
            if (!f->Flush()) return Explained(h, "File " + f->path + " cannot be written: " + f->failWhy + ".");
            auto chain = FileInfoChain(f);
            // The address of the first block serves as the list's handle and as its key in
            // `lists`. The file owns the chain, so lists the program did not release disappear
            // when the file is closed.
            vak::InfoList* list = chain->head();
            f->lists[list] = std::move(chain);
            h->TrackHandle(list, "information list of " + f->path);
            *outList = list;
            return 0;
        });
    }
    static int32_t InfoRelease(void* handle, vak::InfoList* list) {
        constexpr EntryAt at = vak::kEntryInfoRelease;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(handle), I(list), 0, 0});
            OpenFile* f = FileOf(s, handle);
            // erase() is both the check and the release: it returns 0 for a list of another file
            // or one already released. After it, `list` is a bare address for UntrackHandle() and
            // must not be read.
            if (f == nullptr || f->lists.erase(list) == 0)
                return Bad(h, at, "not a list " + Ptr(list) + " of an open file " + Ptr(handle));
            h->UntrackHandle(list);
            return 0;
        });
    }

    // 207
    static int32_t Open(void** outHandle, const char* fref8, void* task, vak::OpenParams* openParams) {
        constexpr EntryAt at = vak::kEntryFileOpen;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            auto* params = static_cast<vak::OpenParams*>(openParams);
            const std::string key = Key(Field8(fref8));
            TraceCall(h, at, {I(task), params ? params->mode : 0, params ? params->format : 0,
                              params ? params->recordLength : 0},
                      key);
            if (outHandle == nullptr || fref8 == nullptr || params == nullptr)
                return Bad(h, at, "null handle, fileref or open record");
            *outHandle = nullptr;
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            const files::Fileref* r = s.Find(key);
            if (r == nullptr) return kStatusFilerefUnassigned;
            OpenFile* f = nullptr;
            int32_t status = OpenPath(h, s, task, r->path, key, r, params, false, &f);
            // `*outHandle` was set to null above and is filled only here, so after a failure the
            // program does not hold an address that looks like a handle.
            if (status == 0) *outHandle = f->handle();
            return status;
        });
    }

    // 210, 216
    template <auto E>
    static int32_t CloseAs(void* handle) {
        return Run(E, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, E, {I(handle), 0, 0, 0});
            OpenFile* f = FileOf(s, handle);
            if (f == nullptr) return Bad(h, E, "not an open file " + Ptr(handle));
            // Closing through the wrong entry is reported, but the file is closed all the same, so
            // the mix-up does not leave a handle open.
            if (f->member != (E.entry == vak::kEntryMemberClose.entry))
                h->Error(EntryName(E) + ": " + (f->member ? "a member closed as a file" : "a file closed as a member"));
            return CloseFile(h, s, f);
        });
    }
    static int32_t Close(void* handle) { return CloseAs<vak::kEntryFileClose>(handle); }
    static int32_t MemberClose(void* handle) { return CloseAs<vak::kEntryMemberClose>(handle); }

    // 215
    static int32_t DirOpen(void** outDir, const char* fref8, void* task) {
        constexpr EntryAt at = vak::kEntryDirOpen;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            const std::string key = Key(Field8(fref8));
            TraceCall(h, at, {I(task), 0, 0, 0}, key);
            if (outDir == nullptr || fref8 == nullptr) return Bad(h, at, "null directory handle or fileref");
            *outDir = nullptr;
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            const files::Fileref* r = s.Find(key);
            if (r == nullptr) return kStatusFilerefUnassigned;
            std::error_code ec;
            const fs::path p = FsPath(r->path);
            if (!fs::exists(p, ec)) return Explained(h, "Directory " + r->path + " does not exist.");
            if (!fs::is_directory(p, ec)) return Explained(h, r->path + " is not a directory.");
            // What writers that died left behind is neither listed nor kept.
            RemoveStaleTemporaries(r->path);
            // The directory has just been cleaned, so it is entered here to spare
            // CleanDirectoryOnce() a second scan at the first output file in it.
            s.cleaned.insert(SameFile(r->path));
            auto d = std::make_unique<OpenDir>();
            d->task = task;
            d->serial = s.nextSerial++;
            d->fileref = key;
            d->path = r->path;
            std::vector<os::Entry> names;
            // The names are read once, at the open. DirEntry() walks this snapshot, so members
            // created or deleted later do not shift the cursor or show up.
            if (!os::ListDirectory(r->path, &names))
                return Explained(h, "Directory " + r->path + " cannot be read: " + SystemMessage(errno) + ".");
            for (const os::Entry& e : names) {
                if (IsTemporaryName(e.name)) continue;  // a live writer's
                os::Info info;
                // A size is recorded for regular files alone. Subdirectories, and names that can
                // no longer be examined, are still listed but with the value 0.
                const bool sized = os::Stat(Utf8(p / FsPath(e.name)), true, &info) && info.kind == os::Kind::kRegular;
                d->entries.push_back({e.name, sized ? info.size : 0});
            }
            // The system returns names in no fixed order; sorting makes the listing repeatable.
            // The comparison goes by bytes, so "B" comes before "a".
            std::sort(d->entries.begin(), d->entries.end(),
                      [](const OpenDir::Entry& a, const OpenDir::Entry& b) { return a.name < b.name; });
            // The OpenDir's own address is the directory handle. It is taken before the unique_ptr
            // is moved into the map and stays the same afterwards.
            void* key2 = d.get();
            h->TrackHandle(key2, "directory " + d->path);
            s.dirs[key2] = std::move(d);
            *outDir = key2;
            return 0;
        });
    }

    // 212, 213
    static int32_t ReaderOpen(void* dir, vak::InfoList** outReader) {
        constexpr EntryAt at = vak::kEntryDirReaderOpen;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(dir), I(outReader), 0, 0});
            OpenDir* d = DirOf(s, dir);
            if (d == nullptr || outReader == nullptr) return Bad(h, at, "not an open directory " + Ptr(dir));
            // A reader is a chain with one block and one item, the full path. It is owned by the
            // directory, just as information lists are owned by their file.
            auto chain = std::make_unique<files::InfoChain>(
                std::vector<files::InfoChain::Items>{{{"Directory", FullPath(d->path)}}});
            vak::InfoList* list = chain->head();
            d->readers[list] = std::move(chain);
            h->TrackHandle(list, "directory reader of " + d->path);
            *outReader = list;
            return 0;
        });
    }
    static void ReaderRelease(void* dir, vak::InfoList* reader) {
        constexpr EntryAt at = vak::kEntryDirReaderRelease;
        // The status is dropped because this entry returns nothing.
        Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(dir), I(reader), 0, 0});
            OpenDir* d = DirOf(s, dir);
            if (d == nullptr || d->readers.erase(reader) == 0)
                return Bad(h, at, "not a reader " + Ptr(reader) + " of an open directory " + Ptr(dir));
            h->UntrackHandle(reader);
            return 0;
        });
    }

    // 214
    static int32_t DirEntry(uint64_t* cursor, void* dir, char* name260, int16_t* nameLen, uint64_t* value,
                            int32_t one, int32_t zero) {
        constexpr EntryAt at = vak::kEntryDirEntry;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(dir), cursor ? static_cast<int64_t>(*cursor) : -1, one, zero});
            OpenDir* d = DirOf(s, dir);
            if (d == nullptr || cursor == nullptr || name260 == nullptr || nameLen == nullptr || value == nullptr ||
                one != 1 || zero != 0)
                return Bad(h, at, "bad arguments for directory " + Ptr(dir));
            // Names longer than the buffer cannot be handed out: skipped.
            while (*cursor < d->entries.size() && d->entries[*cursor].name.size() > vak::kMemberNameMax) ++*cursor;
            // The cursor is the index of the next entry and is kept by the caller. With the names
            // "a", one too long, and "c", a cursor of 1 is moved to 2, "c" is returned and the
            // cursor becomes 3; the next call then reports the end.
            if (*cursor >= d->entries.size()) return kStatusEndOfDirectory;
            const OpenDir::Entry& e = d->entries[*cursor];
            // Fits because longer names were skipped above. No terminator is written; the length
            // tells where the name ends.
            std::memcpy(name260, e.name.data(), e.name.size());
            *nameLen = static_cast<int16_t>(e.name.size());
            *value = e.value;
            ++*cursor;
            return 0;
        });
    }

    // 211
    static int32_t DirClose(void* dir) {
        constexpr EntryAt at = vak::kEntryDirClose;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(dir), 0, 0, 0});
            OpenDir* d = DirOf(s, dir);
            if (d == nullptr) return Bad(h, at, "not an open directory " + Ptr(dir));
            // Readers left open go with the directory, so their handles are untracked while the
            // map can still be walked. Members opened from it stay open: they hold their own path
            // and do not refer to the OpenDir.
            for (auto& [reader, chain] : d->readers) h->UntrackHandle(reader);
            h->UntrackHandle(dir);
            s.dirs.erase(dir);
            return 0;
        });
    }

    // 218
    static int32_t MemberOpen(void** outHandle, void* dir, const char* name, int32_t len, char* fref8,
                              vak::OpenParams* openParams) {
        constexpr EntryAt at = vak::kEntryMemberOpen;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            auto* params = static_cast<vak::OpenParams*>(openParams);
            // Built like the path in Assign(), to be usable in the trace before the name and its
            // length have been checked.
            std::string_view n(name ? name : "", name && len > 0 ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {I(dir), len, params ? params->mode : 0, params ? params->format : 0},
                      std::string(n.substr(0, 200)));
            OpenDir* d = DirOf(s, dir);
            if (outHandle == nullptr || d == nullptr || name == nullptr || len < 0 || len > vak::kMemberNameMax ||
                fref8 == nullptr || params == nullptr)
                return Bad(h, at, "bad arguments for directory " + Ptr(dir));
            *outHandle = nullptr;
            // A member is a name in the directory, never a path out of it.
            if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string_view("/\\\0", 3)) != n.npos)
                return Explained(h, "Invalid member name " + std::string(n) + ".");
            const std::string path = Utf8(FsPath(d->path) / FsPath(n));
            OpenFile* f = nullptr;
            // The member belongs to the task that opened the directory. With a null fileref,
            // format and record length come from the open record or the defaults.
            int32_t status = OpenPath(h, s, d->task, path, "", nullptr, params, true, &f);
            if (status != 0) return status;
            // A field that already holds a name is left alone. For a blank one a fileref is
            // generated and noted in `memberFileref`, so that CloseFile() clears it again. If that
            // assignment is refused the open still succeeds, the field stays blank and there is
            // nothing to clear later.
            if (Key(Field8(fref8)).empty()) {
                std::string key;
                if (AssignPath(h, s, "", "DISK", path, {}, &key) == 0) {
                    f->memberFileref = key;
                    f->fileref = key;
                    Put8(fref8, key);
                }
            }
            *outHandle = f->handle();
            return 0;
        });
    }

    // 219
    static int32_t Option(const char* fref8, void* task, const char* dev8, int32_t four, void* scanner,
                          int32_t* consume, void** options) {
        constexpr EntryAt at = vak::kEntryFilerefOption;
        return Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(task), four, I(scanner), I(options)},
                      (fref8 ? Key(Field8(fref8)) : "") + " " + (dev8 ? Key(Field8(dev8)) : ""));
            if (consume == nullptr || options == nullptr || four != 4) return Bad(h, at, "bad arguments");
            if (!TaskOk(h, at, task)) return kStatusBadArgument;
            Scanner* sc = Scanner::From(h, scanner);
            if (sc == nullptr) return kStatusBadArgument;
            // A null `*options` asks for a new record; otherwise the pointer must be a record made
            // here earlier, so that several options can gather in one.
            if (*options != nullptr && s.options.count(*options) == 0)
                return Bad(h, at, "not an options record " + Ptr(*options));
            *consume = 0;
            // The tokens are looked at but not taken from the scanner. `*consume` stays 0 on the
            // failures below and is set on success.
            const ScannerToken& head = sc->Peek(0);
            const std::string name = Scanner::Upper(head);
            // A name that is not known has its own status, apart from the one for a bad value, so
            // the caller can tell whether the option itself or what follows it was refused.
            if (head.kind != kScanName || (name != "RECFM" && name != "LRECL")) return kStatusFileOptionUnknown;
            const ScannerToken& eq = sc->Peek(1);
            const ScannerToken& value = sc->Peek(2);
            if (eq.kind != kScanSymbol || Scanner::TextOf(eq) != "=") return kStatusFileOptionValue;
            FileOptions got;
            if (name == "RECFM") {
                const std::string v = Scanner::Upper(value);
                // D and E both stand for the default format, which OpenPath() passes on to
                // EffectiveFormat().
                static const std::pair<const char*, int32_t> kFormats[] = {
                    {"V", vak::kFormatVariable}, {"D", vak::kFormatDefault}, {"E", vak::kFormatDefault},
                    {"F", vak::kFormatFixed},    {"B", vak::kFormatBinary},  {"P", vak::kFormatPrint}};
                if (value.kind != kScanName) return kStatusFileOptionValue;
                for (const auto& [letter, code] : kFormats)
                    if (v == letter) got.format = code;
                // Zero means that no letter matched; `got` starts out with format 0, so this
                // depends on no entry in the table having the code 0.
                if (got.format == 0) return kStatusFileOptionValue;
            } else {
                const std::string_view v = Scanner::TextOf(value);
                // Ten digits at most keep the value under 10000000000, which fits in the 64-bit
                // sum below without overflow. The range test after the loop then narrows it to a
                // valid length.
                if (value.kind != kScanNumber || v.empty() || v.size() > 10) return kStatusFileOptionValue;
                int64_t n = 0;
                for (char c : v) {
                    // Rejects number tokens that are not plain digits, such as "1.5" or "1e3". For
                    // "256" the sum runs 2, 25, 256.
                    if (c < '0' || c > '9') return kStatusFileOptionValue;
                    n = n * 10 + (c - '0');
                }
                if (n < 1 || n > kMaxLrecl) return kStatusFileOptionValue;
                got.lrecl = static_cast<int32_t>(n);
            }
            // Reached only with a valid value, so a refused first option leaves no record behind.
            // The new record's address goes to the caller, while the state keeps the ownership.
            if (*options == nullptr) {
                auto record = std::make_unique<FileOptions>();
                *options = record.get();
                s.options[record.get()] = std::move(record);
            }
            FileOptions& o = *s.options[*options];
            // Only what this call set is merged, so RECFM=F followed by LRECL=80 ends with both in
            // the record, and a repeated option replaces its earlier value.
            if (got.format != 0) o.format = got.format;
            if (got.lrecl != 0) o.lrecl = got.lrecl;
            *consume = 2;
            return 0;
        });
    }

    // 359
    static void OptionsRelease(const char* fref8, const char* dev8, void* task, void* options) {
        constexpr EntryAt at = vak::kEntryOptionsRelease;
        Run(at, [&](Host* h, Host::FileState::Impl& s) -> int32_t {
            TraceCall(h, at, {I(task), I(options), 0, 0},
                      (fref8 ? Key(Field8(fref8)) : "") + " " + (dev8 ? Key(Field8(dev8)) : ""));
            // Null is accepted and does nothing. A record that an assignment has already taken
            // over is no longer in the table, so releasing it afterwards is reported as an error.
            if (options != nullptr && s.options.erase(options) == 0)
                return Bad(h, at, "not an options record " + Ptr(options));
            return 0;
        });
    }
};

}  // namespace

// Makes the state first, then fills the vectors. Each constant must match the one its function
// uses for tracing, as nothing here compares the two; with a wrong pair, calls would be logged
// under another entry's name.
void Host::BuildFiles() {
    fileState();
    InstallEntry<vak::kEntryFilerefAssign>(vectors_, &FileEntries::Assign);
    InstallEntry<vak::kEntryFilerefClear>(vectors_, &FileEntries::Clear);
    InstallEntry<vak::kEntryFilerefLookup>(vectors_, &FileEntries::Lookup);
    InstallEntry<vak::kEntryFileExists>(vectors_, &FileEntries::Exists);
    InstallEntry<vak::kEntryFileInfo>(vectors_, &FileEntries::Info);
    InstallEntry<vak::kEntryInfoFetch>(vectors_, &FileEntries::InfoFetch);
    InstallEntry<vak::kEntryInfoRelease>(vectors_, &FileEntries::InfoRelease);
    InstallEntry<vak::kEntryFileOpen>(vectors_, &FileEntries::Open);
    InstallEntry<vak::kEntryFileClose>(vectors_, &FileEntries::Close);
    InstallEntry<vak::kEntryDirClose>(vectors_, &FileEntries::DirClose);
    InstallEntry<vak::kEntryDirReaderOpen>(vectors_, &FileEntries::ReaderOpen);
    InstallEntry<vak::kEntryDirReaderRelease>(vectors_, &FileEntries::ReaderRelease);
    InstallEntry<vak::kEntryDirEntry>(vectors_, &FileEntries::DirEntry);
    InstallEntry<vak::kEntryDirOpen>(vectors_, &FileEntries::DirOpen);
    InstallEntry<vak::kEntryMemberClose>(vectors_, &FileEntries::MemberClose);
    InstallEntry<vak::kEntryMemberOpen>(vectors_, &FileEntries::MemberOpen);
    InstallEntry<vak::kEntryFilerefOption>(vectors_, &FileEntries::Option);
    InstallEntry<vak::kEntryFilerefAssignIn>(vectors_, &FileEntries::AssignIn);
    InstallEntry<vak::kEntryFileDelete>(vectors_, &FileEntries::Delete);
    InstallEntry<vak::kEntryOptionsRelease>(vectors_, &FileEntries::OptionsRelease);
}

}  // namespace vh

namespace vh {

void CloseTaskFiles(Host& host, const void* taskContext) {
    auto& s = *host.fileState().impl;
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Newest first: a member before its directory, as the program would.
    struct Left {
        // One of `file` and `dir` is set and the other is null; the loop below uses `file` to tell
        // which kind it has.
        uint64_t serial;
        OpenFile* file;
        const void* dir;
    };
    // The handles are collected before anything is closed, because CloseFile() and the erase below
    // remove entries from the very maps being walked.
    std::vector<Left> left;
    for (auto& [handle, f] : s.files)
        if (f->task == taskContext) left.push_back({f->serial, f.get(), nullptr});
    for (auto& [key, d] : s.dirs)
        if (d->task == taskContext) left.push_back({d->serial, nullptr, key});
    // A directory with serial 4 and its member with serial 5 are closed as 5, then 4.
    std::sort(left.begin(), left.end(), [](const Left& a, const Left& b) { return a.serial > b.serial; });
    for (const Left& l : left) {
        if (l.file != nullptr) {
            // The path is copied out first, since CloseFile() destroys the object that holds it
            // and the note is written after the close.
            const std::string path = FullPath(l.file->path);
            CloseFile(&host, s, l.file);  // a failure is reported as an ERROR by the close
            host.Report("NOTE: The file " + path + " was still open at the end of the step and has been closed.");
        } else {
            OpenDir* d = s.dirs[l.dir].get();
            const std::string path = FullPath(d->path);
            // The same steps as in DirClose(): readers and directory are untracked before the
            // erase destroys them. Keep the two in step when either changes.
            for (auto& [reader, chain] : d->readers) host.UntrackHandle(reader);
            host.UntrackHandle(l.dir);
            s.dirs.erase(l.dir);
            host.Report("NOTE: The directory " + path + " was still open at the end of the step and has been closed.");
        }
    }
}

}  // namespace vh
