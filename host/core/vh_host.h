// vh_host.h - the stand-in host: anchor, vectors, tasks, pools, messages,
// platform services, call trace, and the loader that drives the module.
//
// One include for tests, the runner and the benchmarks.
//
// Ground rules:
//  * Every entry the module can reach is a plain C function that catches
//    everything; bad input from the module is recorded (Host::errors(), the
//    trace) and answered with a failure status, never a crash.
//  * Entries that get no host argument find their host through the active
//    host: the most recently constructed live Host, or the one Activate()
//    picked.  Use one Host per test.
//  * Single-threaded: the host runs one call at a time.
//  * A fatal stop (vector 39 entry 4) jumps back to the innermost RunGuarded
//    without unwinding: destructors of frames between the stop point and the
//    stop do not run.  Keep owning objects outside the guarded body.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/vc_anchor.h"
#include "contract/vc_call.h"
#include "host/core/vh_log.h"

namespace vh {

class Host;
class Scanner;
struct LibraryHandle;

// Statuses the host answers with.
inline constexpr int32_t kStatusUnexpected = static_cast<int32_t>(0x80000805u);
inline constexpr int32_t kStatusNoOption = static_cast<int32_t>(0x8000100Bu);
inline constexpr int32_t kStatusStoreNotFound = static_cast<int32_t>(0x803FC26Au);
inline constexpr int32_t kStatusStoreWrongType = static_cast<int32_t>(0x803FC264u);
inline constexpr int32_t kStatusBadArgument = static_cast<int32_t>(0x803FC002u);

// Pool flags the host distinguishes, and the byte raw blocks are filled with.
using vak::kPoolFreeNoSize;
using vak::kPoolZeroed;
using vak::kPoolZeroedInstance;
inline constexpr uint8_t kFillByte = 0xA5;

// ---- call trace ------------------------------------------------------------

// Pseudo vector numbers for calls that do not go through the vector table.
inline constexpr int32_t kTracePlatform = -1;  // platform table entry
inline constexpr int32_t kTracePool = -2;      // entry 0 PoolAlloc, 1 PoolFree
inline constexpr int32_t kTraceMessages = -3;  // message service: 0 format, 1 print, 2 issue
inline constexpr int32_t kTraceConverter = -4; // converter operation 0
inline constexpr int32_t kTraceError = -5;     // a host error (entry 0), text only
inline constexpr int32_t kTraceUnusedVector = -6;  // trap of a vector the module does not use

struct TraceRecord {
    int32_t vector;
    int32_t entry;
    std::array<int64_t, 4> args;  // the main arguments, as the entry documents
    std::string text;             // a short text argument, when useful
};

class Trace {
public:
    void Enable(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    void Clear() { records_.clear(); }
    const std::vector<TraceRecord>& records() const { return records_; }
    size_t Count(int32_t vector, int32_t entry) const;
    // Index of the first call of (vector, entry) at or after `from`, or -1.
    int64_t Find(int32_t vector, int32_t entry, size_t from = 0) const;
    // True when the calls occur in this order (other calls may lie between).
    bool InOrder(const std::vector<std::pair<int32_t, int32_t>>& calls) const;
    // Recorded calls of one (vector, entry).
    std::vector<TraceRecord> Calls(int32_t vector, int32_t entry) const;

    void Add(int32_t vector, int32_t entry, std::array<int64_t, 4> args = {},
             std::string text = {});

private:
    bool enabled_ = true;
    bool print_ = false;  // VAKHOST_TRACE=1
    std::mutex mutex_;    // tasks on several threads add at once
    std::vector<TraceRecord> records_;
    friend class Host;
};

// ---- memory pools ----------------------------------------------------------

struct BlockInfo {
    void* address;
    int64_t size;
    int32_t flags;
    uint64_t number;  // 1-based allocation number within the pool
};

// A host memory pool.  record() is what the module gets: word 0 PoolAlloc,
// word 1 PoolFree, then host data.
class Pool {
public:
    Pool(Host* host, std::string name);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void* record() { return &record_; }
    const std::string& name() const { return name_; }
    // The pool whose record this is; null for anything else.
    static Pool* FromRecord(const void* record);

    // The same operations the module reaches through the record (traced,
    // counted, failable).
    void* Alloc(int64_t size, int32_t flags);
    void Free(void* block, int64_t size, int32_t flags);
    // Vector 39 entry 34: new block with the old contents, added bytes zero.
    void* Realloc(void* old, int64_t newSize, int32_t flags);

    size_t LiveCount() const { return live_.size(); }
    int64_t LiveBytes() const { return liveBytes_; }
    std::vector<BlockInfo> LiveBlocks() const;  // in allocation order
    std::optional<BlockInfo> Find(const void* block) const;
    uint64_t AllocationCount() const { return allocations_; }  // attempts, failed ones too
    uint64_t FailedCount() const { return failed_; }

    // Make the n-th allocation from now (1 = the next) fail; sticky: that
    // one and every later one.
    void FailAt(uint64_t n, bool sticky = false);
    void ClearFailure();

    const std::vector<std::string>& Errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }

    // Frees every live block; returns what was live.
    std::vector<BlockInfo> ReleaseAll();

private:
    struct Record {
        void* (*alloc)(void*, int64_t, int32_t);
        void (*free)(void*, void*, int64_t, int32_t);
        Pool* self;
    };
    void Error(std::string text);
    bool ShouldFail();
    void* DoAlloc(int64_t size, int32_t flags, uint64_t number);
    bool DoFree(void* block, int64_t size, int32_t flags, const char* what);

    Record record_;
    Host* host_;
    std::string name_;
    std::map<uintptr_t, BlockInfo> live_;
    int64_t liveBytes_ = 0;
    uint64_t allocations_ = 0;
    uint64_t failed_ = 0;
    uint64_t failAt_ = 0;  // allocation number that fails; 0: none
    bool failSticky_ = false;
    std::vector<std::string> errors_;
    std::map<uintptr_t, uint64_t> freed_;  // address -> allocation number, for double frees
    friend struct PoolEntries;
};

// ---- tasks -----------------------------------------------------------------

inline constexpr int32_t kModuleAreaWords = 64;

class Task {
public:
    Task(Host* host, int32_t id);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void* context() { return context_.data(); }  // call frame word 0
    Pool& pool() { return *pool_; }
    int32_t id() const { return id_; }
    void** moduleArea() { return area_.data(); }
    void* ModuleWord(int32_t k) const;
    void SetModuleWord(int32_t k, void* value);

private:
    Host* host_;
    int32_t id_;
    std::unique_ptr<Pool> pool_;
    std::array<void*, 16> context_{};           // offsets 40 pool, 48 module area
    std::array<void*, kModuleAreaWords> area_{};
};

// ---- name-value store (platform entries 13, 14, 15) ------------------------

class Store {
public:
    enum Type : int32_t { kReal = 2, kInt = 3, kText = 4 };
    enum Op : int32_t { kExists = 13, kGet = 14, kSet = 15 };

    void SetText(std::u16string_view key, std::u16string_view value);
    void SetInt(std::u16string_view key, int64_t value);
    void SetReal(std::u16string_view key, double value);
    void Remove(std::u16string_view key);
    void Clear();

    // What the module would see (OSENV fallback included).
    bool Has(std::u16string_view key) const;
    std::optional<Type> TypeOf(std::u16string_view key) const;
    std::optional<std::u16string> GetText(std::u16string_view key) const;
    std::optional<int64_t> GetInt(std::u16string_view key) const;
    std::optional<double> GetReal(std::u16string_view key) const;

    // The next `count` calls of `op` on `key` answer `status` (for kExists:
    // a nonzero status answers "absent").  count < 0: every call.
    void ForceStatus(std::u16string_view key, Op op, int32_t status, int32_t count = 1);
    void ClearForced();
    // Keys "OSENV.X" fall back to environment variable X (default on).
    void UseEnvironment(bool on) { useEnv_ = on; }

    // The entries' logic (sizes in bytes).
    uint8_t Exists(std::u16string_view key);
    int32_t Get(std::u16string_view key, int32_t type, void* buffer, int64_t* size);
    int32_t Set(std::u16string_view key, int32_t type, const void* value, int64_t size);

private:
    struct Value {
        Type type;
        std::u16string text;
        int64_t i = 0;
        double r = 0;
    };
    std::optional<Value> Lookup(std::u16string_view key) const;
    bool Forced(std::u16string_view key, Op op, int32_t* status);

    std::map<std::u16string, Value, std::less<>> values_;
    struct Force {
        std::u16string key;
        Op op;
        int32_t status;
        int32_t count;
    };
    std::vector<Force> forced_;
    bool useEnv_ = true;
};

// ---- message service (platform entry 26) -----------------------------------

struct ServiceMessage {
    enum Kind : int32_t { kPrint = 1, kIssue = 2 };
    Kind kind;
    int32_t severity;
    uint32_t code;                     // 0 for print lines
    std::u16string text;               // formatted line, or the catalogue text with inserts
    std::vector<std::string> inserts;  // issue: each insert as UTF-8 text
    std::string Utf8() const;
};

class MessageService {
public:
    explicit MessageService(Host* host);
    void* record() { return &record_; }

    const std::vector<ServiceMessage>& messages() const { return messages_; }
    void Clear() { messages_.clear(); }
    size_t CountCode(uint32_t code) const;
    size_t CountPrints() const;

    // Print to stderr what has at least this severity (default 5: nothing,
    // or the level in VAKHOST_MESSAGES).
    void SetPrintLevel(int32_t level) { printLevel_ = level; }
    // The next `count` operations answer `status` and record nothing.
    void FailNext(int32_t status, int32_t count = 1);

    // Formats a wide format with a va_list (also used by the entries).
    static std::u16string FormatV(const char16_t* format, std::va_list* args);
    // Catalogue texts of the issued codes, %1.. for inserts.
    static std::u16string CatalogueText(uint32_t code);

private:
    struct Record {
        void* format;
        void* print;
        void* issue;
        MessageService* self;
    };
    Record record_;
    Host* host_;
    std::vector<ServiceMessage> messages_;
    int32_t printLevel_ = 5;
    int32_t failStatus_ = 0;
    int32_t failCount_ = 0;
    friend struct ServiceEntries;
};

// ---- the host --------------------------------------------------------------

using vak::kAnchorWords;
inline constexpr int32_t kVectorCount = 517;
inline constexpr int32_t kVectorEntries = 512;
inline constexpr int32_t kPlatformWords = 64;

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* Active();
    void Activate();

    void* anchor() { return anchor_.data(); }
    void** anchorWords() { return anchor_.data(); }
    void** platform() { return platform_.data(); }

    // Vectors.  Entries without an implementation trap.
    void* Entry(int32_t vector, int32_t entry) const;
    // Installs an entry (any C function of the entry's shape); null puts back
    // the host's own entry, or the trap.
    void SetEntry(int32_t vector, int32_t entry, void* fn);
    template <class Fn>
    void SetEntryFn(int32_t vector, int32_t entry, Fn* fn) {
        SetEntry(vector, entry, reinterpret_cast<void*>(fn));
    }
    const std::vector<std::string>& UnexpectedCalls() const { return unexpected_; }
    const uint8_t* UsageMap() const { return usage_.data(); }
    bool VectorUsed(int32_t vector) const;
    void ResetUsageMap();

    // Problems the module caused (bad arguments, unexpected calls, pool
    // misuse), printed to stderr as they happen.  ClearErrors also clears
    // the unexpected calls and every pool's own list.
    const std::vector<std::string>& errors() const { return errors_; }
    void ClearErrors();
    void Error(std::string text);
    void SetErrorPrint(bool on) { printErrors_ = on; }  // default on
    // Records an unexpected call (trap entries).
    void RecordUnexpected(int32_t vector, int32_t entry, const std::string& text);

    Trace& trace() { return trace_; }

    // What the host tells the user: NOTE, WARNING and ERROR lines of its own
    // (a file it closed at the end of a step, records it had to cut, an
    // operating-system error), in the order they happened.  The runner takes
    // them after each call and at the end of each step; ERROR lines make the
    // run fail.
    void Report(std::string line);
    std::vector<std::string> TakeReports();
    uint64_t ReportedErrors() const { return reportedErrors_; }

    // The end of a step: closes every file, directory and data set the task
    // still has open, committing output as a good close does, and reports a
    // NOTE for each (an ERROR where the close failed).  Call before EndTask.
    void CloseStep(Task* task);

    // Tasks.
    Task* NewTask();
    // Frees the task; returns what was still live in its pool.
    std::vector<BlockInfo> EndTask(Task* task);
    Task* FindTask(const void* context) const;  // null when unknown
    Pool& ModulePool() { return *modulePool_; }

    // Main task record (word 4): word 0 = 1, word 34 service handle.
    void** mainTaskRecord() { return mainTask_.data(); }
    void* serviceHandle() const { return mainTask_[34]; }
    // Word 56: null, or a cell holding `value`.
    void SetCurrentTaskCell(void* value);
    void ClearCurrentTaskCell();
    void SetNoMainTask(bool on);  // word 95

    // Encoding record (word 13).
    void SetMultiByte(bool compareToo);
    void SetSingleByte(bool withRecord = false);  // word 13 null, or a record with word 3 null
    const uint8_t* upperTable() const { return upper_.data(); }
    const uint8_t* classTable() const { return class_.data(); }

    // Fatal stop.  RunGuarded returns false when the body was stopped.
    bool RunGuarded(const std::function<void()>& body);
    int32_t LastFatalStop() const { return lastStop_; }
    int32_t FatalStopCount() const { return stopCount_; }
    [[noreturn]] void FatalStop(int32_t message);

    // Host messages.
    // Inserts given through vector 0 entry 144, as raw bytes, until the next
    // status text consumes them.
    const std::vector<std::string>& PendingInserts() const { return inserts_; }
    // What the message entries wrote.
    vh::Log& log() { return log_; }
    // Text of a status with the given raw inserts, as vector 39 entry 104
    // makes it (an insert of 4 bytes where the message wants a number is an
    // int32; where it wants a data set name, a 120-byte name record).
    static std::string StatusText(int32_t code, const std::vector<std::string>& inserts);
    // Catalogue template (%1 %2 ...), or empty for an unknown code.
    static std::string StatusTemplate(int32_t code);
    // Narrow formatter of vector 39 entries 95 and 102.
    static std::string FormatNarrowV(const char* format, size_t formatLen, std::va_list* args);

    // Options (vector 39 entries 56, 57).  Names compare without case;
    // options without a name use their number.
    void SetStartupOptions(std::string text) { startup_ = std::move(text); }
    void SetOption(std::string_view name, double value);
    void SetOptionRaw(std::string_view name, std::array<uint8_t, 8> raw);
    void SetOption(int32_t number, double value);
    void SetCharOption(std::string_view name, std::string value);
    void SetCharOption(int32_t number, std::string value);
    void RemoveOption(std::string_view name);
    void RemoveOption(int32_t number);
    // The next `count` option lookups (56 or 57) answer `status`.
    void ForceOptionStatus(int32_t status, int32_t count = 1);

    // Platform services.
    Store& store() { return store_; }
    MessageService& messages() { return *messages_; }
    void SetTaskIdentity(uint64_t id) { identity_[0] = id; }
    void SetWideUpper(bool present);
    void SetRdrand(bool on) { rdrand_ = on; }
    enum class ProcessorMode { kReal, kNull, kInvalid };
    void SetProcessorMode(ProcessorMode mode) { cpuMode_ = mode; }
    void SetClock(std::function<double()> seconds) { clock_ = std::move(seconds); }
    void SetCounter(std::function<uint64_t()> counter) { counter_ = std::move(counter); }
    // The next `count` system queries answer `status`.
    void ForceQueryStatus(int32_t status, int32_t count = 1);
    void ForceConverterStatus(int32_t status, int32_t count = 1);
    // Platform entry 6; default answers null.
    void SetExtensionLoader(std::function<void*(const char* name)> loader) {
        extensionLoader_ = std::move(loader);
    }

    // Failure injection.  Calls are counted per entry as the trace names
    // them: vector k entry s, or (kTracePlatform, platform entry), or
    // (kTraceMessages, operation), or (kTraceConverter, 0).  The n-th call
    // from now (1 = the next) does nothing and answers `value`: as the
    // status of an entry that returns one, null for an entry that returns an
    // address, absent for the store's existence test.  Entries without a
    // result simply do nothing.  The fatal stop cannot be made to fail.
    void FailEntryAt(int32_t vector, int32_t entry, uint64_t n, int64_t value);
    // The n-th allocation from now from any pool of this host (task pools,
    // the module pool, reallocations) fails.
    void FailAllocationAt(uint64_t n);
    void ClearInjection();
    // Failures injected since the host was made.
    uint64_t InjectedCount() const { return injected_; }
    // Calls of the armed entry, and allocations, since they were armed.
    uint64_t ArmedEntryCalls() const { return entryFail_.calls; }
    uint64_t ArmedAllocations() const { return allocFail_.calls; }
    // The entries' side: true when this call is to fail, with the answer.
    bool TakeEntryFailure(int32_t vector, int32_t entry, int64_t* value);
    bool TakeAllocationFailure();

    // Libraries: directories assigned to library references.  WORK is a new
    // directory of this host's own, made on first use and removed with the
    // host.  Statuses as the assign and clear services answer them.
    const std::string& WorkDirectory();
    void RemoveWorkDirectory();
    int32_t AssignLibrary(std::string_view libref, const std::vector<std::string>& paths,
                          std::string_view engine = {});
    int32_t ClearLibrary(std::string_view libref);
    // The directories of a library (several for a concatenation); none when
    // it is not assigned.
    std::vector<std::string> LibraryPaths(std::string_view libref);
    std::vector<std::string> LibraryNames() const;  // WORK included, in name order

    // Handles that the host's services hand out and expect back (data sets,
    // files, libraries), by description; a test checks none is left open.
    void TrackHandle(const void* handle, std::string what);
    void UntrackHandle(const void* handle);
    const std::map<const void*, std::string>& OpenHandles() const { return handles_; }

    // The inserts of the next status text the host formats (vector 39 entry
    // 104), as an entry sets them when it fails.
    void SetStatusInserts(std::vector<std::string> inserts) { inserts_ = std::move(inserts); }

    // The data set engine: vector 212, vector 46 entry 44, vector 48 entries
    // 39 and 42.  State and test interface in host/vh_engine.h.
    struct EngineState;
    EngineState& engineState();
    // Members, catalogs, name checks, numeric formatting and the caller's
    // variables: vector 48 entries 85, 142, 128, 135, 136, 35; vector 39
    // entries 184, 188; vector 243 entry 3; vector 40 entry 277; vector 49.
    // State and test interface in host/vh_services.h.
    struct ServiceState;
    ServiceState& serviceState();
    // Filerefs, files, directories and information lists: vector 39 entries
    // 197 to 220 and 359 and the file handles' operations.  State and test
    // interface in host/vh_files.h.
    struct FileState;
    FileState& fileState();
    // Directory creation, renames, the module list, hexadecimal decoding,
    // options 4291 and 4218 and the password extension.  State and test
    // interface in host/vh_fsadmin.h.
    struct AdminState;
    AdminState& adminState();

private:
    struct Option {
        bool isChar = false;
        std::array<uint8_t, 8> raw{};
        std::string text;
    };
    friend struct HostEntries;
    friend struct PlatformEntries;
    void BuildVectors();
    void BuildPlatform();
    void BuildTables();

    std::array<void*, kAnchorWords> anchor_{};
    std::vector<void**> vectors_;  // kVectorCount tables
    std::map<std::pair<int32_t, int32_t>, void*> defaults_;  // the host's own entries
    std::vector<std::unique_ptr<std::array<void*, kVectorEntries>>> vectorStore_;
    std::array<void*, kVectorCount> vectorTable_{};
    std::array<uint8_t, 520> usage_{};
    std::array<void*, 48> mainTask_{};
    std::array<void*, 8> serviceObject_{};
    void* currentCell_ = nullptr;
    std::array<uint8_t, 256> upper_{};
    std::array<uint8_t, 256> class_{};
    std::array<void*, 8> encoding_{};
    std::array<uint8_t, 128> encodingDetail_{};
    std::array<void*, kPlatformWords> platform_{};
    std::array<uint64_t, 2> identity_{0x5641'4B48'0000'0001ull, 0};
    std::array<void*, 2> converter_{};
    void* wideUpper_ = nullptr;
    std::array<uint8_t, 8> cpuRecord_{};

    std::unique_ptr<Pool> modulePool_;
    std::vector<std::unique_ptr<Task>> tasks_;
    int32_t nextTaskId_ = 1;

    Trace trace_;
    std::vector<std::string> errors_;
    std::vector<std::string> unexpected_;
    std::vector<std::string> inserts_;
    vh::Log log_;
    std::vector<std::string> reports_;
    uint64_t reportedErrors_ = 0;

    std::string startup_;
    std::map<std::string, Option> options_;
    int32_t optionForced_ = 0, optionForcedCount_ = 0;

    Store store_;
    std::unique_ptr<MessageService> messages_;
    bool rdrand_ = true;
    ProcessorMode cpuMode_ = ProcessorMode::kReal;
    std::function<double()> clock_;
    std::function<uint64_t()> counter_;
    int32_t queryForced_ = 0, queryForcedCount_ = 0;
    int32_t convForced_ = 0, convForcedCount_ = 0;
    std::function<void*(const char*)> extensionLoader_;

    struct Injection {
        bool armed = false;
        int32_t vector = 0, entry = 0;
        uint64_t at = 0;     // the call that fails, counted from arming
        uint64_t calls = 0;  // calls since arming
        int64_t value = 0;
    };
    Injection entryFail_;
    Injection allocFail_;
    uint64_t injected_ = 0;
    std::map<const void*, std::string> handles_;
    // Host-wide state that tasks on several threads change: inserts, the
    // log, errors, handles.
    std::recursive_mutex stateLock_;

    struct Library {
        std::vector<std::string> paths;
        bool concatenation = false;
    };
    std::map<std::string, Library> libraries_;
    std::string workDir_;
    std::map<std::string, std::string> libraryText_;  // path texts handed to the module
    std::map<const void*, std::unique_ptr<LibraryHandle>> openLibraries_;
    std::map<const void*, std::unique_ptr<Scanner>> scanners_;
    friend struct LibraryEntries;
    friend struct NameEntries;
    std::string PhysicalLibrary(const std::string& directory);
    friend struct ScannerEntries;
    friend class Scanner;
    void BuildLibraries();
    void BuildScanner();
    void BuildEngine();
    void BuildServices();
    void BuildFiles();
    void BuildAdmin();
    // Shared pointers: their deleters are bound where the state is made.
    std::shared_ptr<EngineState> engine_;
    std::shared_ptr<ServiceState> services_;
    std::shared_ptr<FileState> files_;
    std::shared_ptr<AdminState> admin_;

    struct StopPoint;
    StopPoint* stops_ = nullptr;
    int32_t lastStop_ = 0;
    int32_t stopCount_ = 0;

    bool printErrors_ = true;
};

// ---- loader ------------------------------------------------------------------

struct FunctionInfo {
    int32_t index;
    std::string name;
    uint16_t minArgs;
    uint16_t maxArgs;
    uint32_t kind;
    uint32_t resultFlags;
    uint32_t typeMask;  // 3 bits per argument: 1 numeric, 2 character
    bool isCharacter() const { return resultFlags == 0xA; }
    bool isRoutine() const { return resultFlags == 0x1; }
};

class Module {
public:
    // The module from the running executable's directory.
    Module();
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    static std::string ExecutableDir();
    static std::string DefaultPath();

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The exports, called directly.
    void* McnMain(void* anchor, void* context);
    int64_t Kwvercn1(void* dest);

    // Calls mcn_main(host.anchor(), null) and keeps the image block; false
    // when that fails.
    bool Attach(Host& host);
    const uint8_t* image() const { return image_; }
    const uint8_t* descriptor() const;  // through the module list at offset 88
    // The provider, called inside RunGuarded; null when stopped or absent.
    void* Provider(int32_t mode);

    // Mode 1 and mode 2 results (fetched once).
    const std::vector<FunctionInfo>& Catalogue();
    void* const* Implementations();  // word 0 zero, word i+1 function i
    int32_t IndexOf(std::string_view name);  // case-insensitive; -1 when absent
    void* Implementation(int32_t index);
    Host* host() const { return host_; }

private:
    void Load(const std::string& path);
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
    void* (*mcnMain_)(void*, void*) = nullptr;
    int64_t (*kwvercn1_)(void*) = nullptr;
    Host* host_ = nullptr;
    const uint8_t* image_ = nullptr;
    bool fetched_ = false;
    std::vector<FunctionInfo> catalogue_;
    void* const* impls_ = nullptr;
};

// ---- call builder --------------------------------------------------------------

struct CallResult {
    bool completed = false;  // false: a fatal stop ended the call
    int32_t status = 0;
    int32_t fatalMessage = 0;
    double number = 0;
    std::string text;  // character result, `length` bytes
    int64_t length = 0;
};

class Call {
public:
    Call(Module& module, Task& task);
    Call& Kind(uint8_t callerKind);
    Call& Num(double value);
    Call& Missing();  // the plain missing value
    // Character argument: blank-padded to `capacity` (default: the text's length).
    Call& Char(std::string_view text, int64_t capacity = -1);
    // The caller's own storage, passed as itself: the function may write
    // into it.  It must outlive the call.
    Call& NumRef(double* value);
    Call& CharRef(vak::CharValue* value);
    Call& Omit();                     // slot present, value address null
    Call& Attributes(uint8_t attr);   // of the last argument added
    Call& ArgCount(int32_t count);    // overrides the number of arguments passed
    Call& SiteWork(void* work);

    CallResult Numeric(std::string_view name);
    CallResult Numeric(int32_t index);
    CallResult Character(std::string_view name, int64_t capacity = 200);
    CallResult Character(int32_t index, int64_t capacity = 200);
    CallResult Routine(std::string_view name);
    CallResult Routine(int32_t index);

    // After a call.
    bool ArgError(int32_t k) const { return frame_.args[k].error != 0; }
    int32_t FirstArgError() const;  // 0-based, -1 when none
    vak::CallFrame& frame() { return frame_; }
    std::string ArgText(int32_t k) const;  // a character argument's current text
    double ArgNum(int32_t k) const;

private:
    int32_t Add(void* value);
    CallResult Invoke(int32_t index, int32_t shape, int64_t capacity);
    Module& module_;
    Task& task_;
    vak::CallFrame frame_{};
    int32_t count_ = 0;
    int32_t forcedCount_ = -1;
    std::vector<std::unique_ptr<double>> nums_;
    std::vector<std::unique_ptr<vak::CharValue>> chars_;
    std::vector<std::unique_ptr<std::vector<char>>> texts_;
};

}  // namespace vh
