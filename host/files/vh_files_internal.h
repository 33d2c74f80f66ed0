// vh_files_internal.h - the file services' own records (not for tests):
// the open file behind a handle, the open directory, information lists and
// the thin layer over the system's file calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/vc_files.h"
#include "host/files/vh_files.h"
#include "host/files/vh_replace.h"

namespace vh::files {

namespace fs = std::filesystem;

// ---- system calls -------------------------------------------------------------

enum class OpenHow {
    kRead,             // existing file, read only
    kUpdate,           // existing file, read and write (a link is followed)
    kAppend,           // write at the end, made when missing (a link is followed)
    kCreateExclusive,  // a new file; fails when the name exists, never through a link
};
// A descriptor, or -1 with the reason.
int SysOpen(const fs::path& path, OpenHow how, std::string* why);
int64_t SysRead(int fd, void* buffer, size_t n);  // -1 on error
bool SysWriteAll(int fd, const void* bytes, size_t n);
bool SysSeek(int fd, int64_t offset);
int64_t SysSize(int fd);  // -1 on error
bool SysTruncate(int fd, int64_t size);
bool SysClose(int fd);
// Text of the last error of a Sys call, as every service words it.
std::string SysError();
// Writes over the size limit fail with EFBIG instead of ending the process.
void IgnoreFileSizeSignal();

// ---- information lists ------------------------------------------------------------

// A chain of InfoList blocks with the texts they point to.
class InfoChain {
public:
    using Items = std::vector<std::pair<std::string, std::string>>;
    // One block per element of `blocks`.
    explicit InfoChain(const std::vector<Items>& blocks);
    vak::InfoList* head() { return blocks_.empty() ? nullptr : reinterpret_cast<vak::InfoList*>(blocks_[0].get()); }

private:
    std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

// ---- open files -------------------------------------------------------------------

struct OpenFile;
// The object pointer the operations table gets (FileHandle offset 32).
struct FileObject {
    OpenFile* file;
};

struct OpenFile {
    vak::FileHandle head{};  // the handle the module holds: first member
    FileObject object{this};

    Host* host = nullptr;
    const void* task = nullptr;  // the task that opened it (a member: its directory's)
    std::string fileref;        // the fileref opened, or the member's generated one
    std::string memberFileref;  // generated for a member; cleared at its close
    std::string path;           // UTF-8
    fs::path target;            // the file the data ends in
    // Mode O: the writer that puts the output in place at a good close
    // (host/vh_replace.h); its descriptor is `fd`.
    std::unique_ptr<ReplacingWriter> replacing;
    int32_t mode = 0;
    int32_t format = 0;  // effective: 2 B, 8 F, 17 P, 32 V
    int32_t lrecl = 0;
    bool member = false;
    uint64_t serial = 0;  // handed out in the open record's offset 16; also the order of opens
    int fd = -1;
    bool failed = false;  // a write went wrong: mode O keeps the target as it was
    std::string failWhy;  // the system's message for it
    // The caller asked for the record length (204 kind 36): it holds a record
    // buffer of that size, so V and P lines are cut to it.  A caller that takes
    // records by pointer without asking (a copy) gets them whole unless a
    // record length was given (by the open or LRECL=).
    bool sizedBuffer = false;
    bool lengthGiven = false;
    // Lines longer than the record length that were cut, and the longest.
    uint64_t cutRecords = 0;
    uint64_t longestCut = 0;
    uint8_t reported = 0;  // failure kinds already reported (Trouble bits)

    // Reading: buffer [pos, end) holds file bytes from offset `bufOffset`.
    // Empty until the first read; it grows to kFileBlockSize as the file is
    // read, and beyond only while one line needs it.
    std::vector<char> buf;
    size_t pos = 0, end = 0;
    int64_t bufOffset = 0;
    int64_t fdOffset = 0;  // where the descriptor stands
    bool eof = false;
    int64_t lastRead = -1;  // where the record read last began; -1 after a write or point
    std::vector<char> record;  // records that are not a slice of `buf`
    // Writing (modes O and A): bytes not yet written, after `written` bytes.
    std::vector<char> pending;
    int64_t written = 0;

    std::map<const void*, std::unique_ptr<InfoChain>> lists;

    std::atomic<uint64_t>* reads = nullptr;
    std::atomic<uint64_t>* writes = nullptr;

    void* handle() { return &head; }
    bool Reads() const;   // modes that may read
    bool Writes() const;  // modes that may write
    // Lines are cut to the record length (else delivered and written whole).
    bool CutsLines() const { return sizedBuffer || lengthGiven || format == vak::kFormatFixed; }
    size_t BufferedBytes() const { return buf.capacity() + record.capacity() + pending.capacity(); }

    // The operations; statuses as the handle's table answers them.
    int32_t Read(char** bytes, int32_t* len, uint8_t* cc);
    int32_t Write(const char* bytes, int32_t len, int32_t ccCode);
    int32_t Note(uint8_t* position);
    int32_t Point(const uint8_t* position);
    // Flushes and closes; mode O puts the output in place when everything
    // went well and drops it otherwise.
    int32_t Close();
    // Drops everything without keeping the output (host going away).
    void Abandon();
    // The WARNING for lines cut to the record length, once, at the close.
    void ReportCuts();

    int64_t Position() const;
    // The longest line a record comes from: P lines carry the control byte.
    size_t LineLimit() const { return static_cast<size_t>(lrecl) + (format == vak::kFormatPrint ? 1 : 0); }
    int64_t Size();  // -1 on error; pending output included

    bool Flush();  // pending output to the file; false on error (reported)

    // Kinds of failure reported once per file as an ERROR line.
    enum Trouble : uint8_t { kTroubleRead = 1, kTroubleWrite = 2, kTroubleCommit = 4 };
    // Reports "ERROR: <path>: <why>" unless this kind was reported already.
    void ReportTrouble(Trouble kind, const std::string& why);

private:
    int32_t Fail(const std::string& what);
    int32_t WriteFailed(const std::string& why);
    bool WriteOut(const char* bytes, size_t n);
    bool Fill();
    int32_t ReadFailed();
    int32_t ReadLine(const char** p, size_t* n, size_t* full);
    int32_t SkipRestOfLine(size_t* full);
    int32_t Cut(size_t full);
    int32_t ReadBlock(const char** p, size_t* n);
    int32_t Replace(const std::string& out);
    bool Reposition(int64_t offset);
};

// Effective record format of an open-record code (0: not accepted).
int32_t EffectiveFormat(int32_t code);
int32_t DefaultLrecl(int32_t format);

// ---- open directories ---------------------------------------------------------------

struct OpenDir {
    const void* task = nullptr;
    uint64_t serial = 0;  // order of opens, shared with files
    std::string fileref;
    std::string path;  // UTF-8
    struct Entry {
        std::string name;
        uint64_t value;  // size in bytes, 0 for a directory
    };
    std::vector<Entry> entries;  // in name order (bytes)
    std::map<const void*, std::unique_ptr<InfoChain>> readers;
};

// ---- the state --------------------------------------------------------------------

struct Fileref {
    std::string path;    // UTF-8, as handed out by 204 kind 1
    std::string device;  // DISK or TEMP
    FileOptions options;
    bool temp = false;   // the host made the file: removed when cleared
};

}  // namespace vh::files

namespace vh {

struct Host::FileState::Impl {
    Host* host;
    mutable std::recursive_mutex mutex;
    std::map<std::string, files::Fileref> filerefs;  // by fileref without trailing blanks
    std::map<const void*, std::unique_ptr<files::OpenFile>> files;  // by handle
    std::map<const void*, files::OpenFile*> objects;                // by object pointer
    std::map<const void*, std::unique_ptr<files::OpenDir>> dirs;
    std::map<const void*, std::unique_ptr<FileOptions>> options;
    std::string workDir;
    bool errorForm = false;
    bool altForDisk = false;
    uint64_t nextSerial = 1;
    uint64_t nextGenerated = 1;
    uint64_t nextTemp = 1;
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> writes{0};

    int32_t Unassigned() const { return errorForm ? kStatusFilerefUnassigned : kStatusFilerefUnassignedNote; }
    const files::Fileref* Find(std::string_view key) const;
    std::string Generate();
    std::string NewTempPath(std::string* why);
    // Paths of files being written (mode O), for 197's in-use answer.
    bool BeingWritten(const std::string& path) const;
    // Dead writers' temporary files go when this host first writes output
    // into a directory (DOPEN cleans every time it lists one).
    void CleanDirectoryOnce(const std::string& dir);
    std::set<std::string> cleaned;
};

}  // namespace vh
