// vh_host.h - the stand-in host: anchor and vectors, the parts it is made
// of, and the loader and call builder that drive the module.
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
#include "host/core/vh_notices.h"
#include "host/core/vh_options.h"
#include "host/core/vh_platform.h"
#include "host/core/vh_service.h"
#include "host/core/vh_store.h"
#include "host/core/vh_tasks.h"
#include "host/core/vh_trace.h"
#include "host/core/vh_vectors.h"

namespace vh {

class Host;
class Libraries;
class FileRooms;

// Statuses the host answers with.
inline constexpr int32_t kStatusUnexpected = static_cast<int32_t>(0x80000805u);
inline constexpr int32_t kStatusNoOption = static_cast<int32_t>(0x8000100Bu);
inline constexpr int32_t kStatusStoreNotFound = static_cast<int32_t>(0x803FC26Au);
inline constexpr int32_t kStatusStoreWrongType = static_cast<int32_t>(0x803FC264u);
inline constexpr int32_t kStatusBadArgument = static_cast<int32_t>(0x803FC002u);

// ---- the host --------------------------------------------------------------

using vak::kAnchorWords;

// The host is made of parts, each with its own header: the vector tables
// (vh_vectors.h), tasks and pools
// (vh_tasks.h), the messages and the log (vh_notices.h), options
// (vh_options.h), platform services (vh_platform.h), the store (vh_store.h),
// the message service (vh_service.h), the trace (vh_trace.h), libraries
// (dataset/vh_libraries.h) and the file rooms' state (files/vh_file_rooms.h).
// Host holds them with the anchor and the records it points to, and forwards
// what tests use most.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* Active();
    void Activate();

    // ---- the parts ----
    Trace& trace() { return trace_; }
    Vectors& vectors() { return vectors_; }
    Notices& notices() { return notices_; }
    vh::Log& log() { return notices_.log(); }
    Tasks& tasks() { return tasks_; }
    Options& options() { return options_; }
    PlatformServices& platformServices() { return platform_; }
    Store& store() { return store_; }
    MessageService& messages() { return *messages_; }
    Libraries& libraries() { return *libraries_; }
    FileRooms& fileRooms() { return *files_; }

    // ---- the anchor and the vectors ----
    void* anchor() { return anchor_.data(); }
    void** anchorWords() { return anchor_.data(); }
    void** platform() { return platform_.table(); }

    // Entries without an implementation trap.
    void* Entry(int32_t vector, int32_t entry) const { return vectors_.Entry(vector, entry); }
    // Installs an entry (any C function of the entry's shape); null puts back
    // the host's own entry, or the trap.
    void SetEntry(int32_t vector, int32_t entry, void* fn) { vectors_.SetEntry(vector, entry, fn); }
    template <class Fn>
    void SetEntryFn(int32_t vector, int32_t entry, Fn* fn) {
        SetEntry(vector, entry, reinterpret_cast<void*>(fn));
    }
    const uint8_t* UsageMap() const { return vectors_.usageMap(); }
    bool VectorUsed(int32_t vector) const { return vectors_.VectorUsed(vector); }
    void ResetUsageMap() { vectors_.ResetUsageMap(); }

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

    // Failure injection.  Calls are counted per entry as the trace names
    // them: vector k entry s, or (kTracePlatform, platform entry), or
    // (kTraceMessages, operation), or (kTraceConverter, 0).  The n-th call
    // from now (1 = the next) does nothing and answers `value`: as the
    // status of an entry that returns one, null for an entry that returns an
    // address, absent for the store's existence test.  Entries without a
    // result simply do nothing.  The fatal stop cannot be made to fail.
    void FailEntryAt(int32_t vector, int32_t entry, uint64_t n, int64_t value) {
        vectors_.FailEntryAt(vector, entry, n, value);
    }
    // The same from the n-th call on: that call and every later one fail.
    void FailEntryFrom(int32_t vector, int32_t entry, uint64_t n, int64_t value) {
        vectors_.FailEntryAt(vector, entry, n, value, true);
    }
    // The n-th allocation from now from any pool of this host fails.
    void FailAllocationAt(uint64_t n) { tasks_.FailAllocationAt(n); }
    void ClearInjection();
    // Failures injected since the host was made.
    uint64_t InjectedCount() const { return vectors_.injected() + tasks_.injected(); }
    // Calls of the armed entry, and allocations, since they were armed.
    uint64_t ArmedEntryCalls() const { return vectors_.armedCalls(); }
    uint64_t ArmedAllocations() const { return tasks_.armedAllocations(); }
    // The entries' side: true when this call is to fail, with the answer.
    bool TakeEntryFailure(int32_t vector, int32_t entry, int64_t* value) {
        return vectors_.TakeEntryFailure(vector, entry, value);
    }

    // Handles that the host's services hand out and expect back (data sets,
    // files, libraries), by description; a test checks none is left open.
    void TrackHandle(const void* handle, std::string what);
    void UntrackHandle(const void* handle);
    const std::map<const void*, std::string>& OpenHandles() const { return handles_; }

    // The end of a step: closes every file, directory and data set the task
    // still has open, committing output as a good close does, and reports a
    // NOTE for each (an ERROR where the close failed).  Call before EndTask.
    void CloseStep(Task* task);

    // Host messages: texts of the catalogue.
    // Text of a status with the given raw inserts, as vector 39 entry 104
    // makes it (an insert of 4 bytes where the message wants a number is an
    // int32; where it wants a data set name, a 120-byte name record).
    static std::string StatusText(int32_t code, const std::vector<std::string>& inserts);
    // Catalogue template (%1 %2 ...), or empty for an unknown code.
    static std::string StatusTemplate(int32_t code);
    // Narrow formatter of vector 39 entries 95 and 102.
    static std::string FormatNarrowV(const char* format, size_t formatLen, std::va_list* args);

    // ---- forwarded to the parts ----

    // Problems the module caused (bad arguments, unexpected calls, pool
    // misuse), printed to stderr as they happen.  ClearErrors also clears
    // the unexpected calls and every pool's own list.
    const std::vector<std::string>& errors() const { return notices_.errors(); }
    void ClearErrors();
    void Error(std::string text) { notices_.Error(std::move(text)); }
    void SetErrorPrint(bool on) { notices_.SetErrorPrint(on); }  // default on
    void RecordUnexpected(int32_t vector, int32_t entry, const std::string& text) {
        notices_.RecordUnexpected(vector, entry, text);
    }
    const std::vector<std::string>& UnexpectedCalls() const { return notices_.unexpected(); }
    // Inserts given through vector 0 entry 144 (or by a failing entry), as
    // raw bytes, until the next status text consumes them.
    const std::vector<std::string>& PendingInserts() const { return notices_.inserts(); }
    void SetStatusInserts(std::vector<std::string> inserts) { notices_.SetInserts(std::move(inserts)); }
    // What the host tells the user: NOTE, WARNING and ERROR lines of its own
    // (a file it closed at the end of a step, records it had to cut, an
    // operating-system error), in the order they happened.  The runner takes
    // them after each call and at the end of each step; ERROR lines make the
    // run fail.
    void Report(std::string line) { notices_.Report(std::move(line)); }
    std::vector<std::string> TakeReports() { return notices_.TakeReports(); }
    uint64_t ReportedErrors() const { return notices_.reportedErrors(); }

    // Tasks.
    Task* NewTask() { return tasks_.New(); }
    // Frees the task; returns what was still live in its pool.
    std::vector<BlockInfo> EndTask(Task* task) { return tasks_.End(task); }
    Task* FindTask(const void* context) const { return tasks_.Find(context); }
    Pool& ModulePool() { return tasks_.modulePool(); }

    // Options (vector 39 entries 56, 57).  Names compare without case;
    // options without a name use their number.
    void SetStartupOptions(std::string text) { options_.SetStartup(std::move(text)); }
    void SetOption(std::string_view name, double value);
    void SetOptionRaw(std::string_view name, std::array<uint8_t, 8> raw);
    void SetOption(int32_t number, double value);
    void SetCharOption(std::string_view name, std::string value);
    void SetCharOption(int32_t number, std::string value);
    void RemoveOption(std::string_view name) { options_.Remove(Options::Key(name)); }
    void RemoveOption(int32_t number) { options_.Remove(Options::Key(number)); }
    // The next `count` option lookups (56 or 57) answer `status`.
    void ForceOptionStatus(int32_t status, int32_t count = 1) { options_.ForceStatus(status, count); }

    // Platform services.
    void SetTaskIdentity(uint64_t id) { platform_.SetTaskIdentity(id); }
    void SetWideUpper(bool present) { platform_.SetWideUpper(present); }
    void SetRdrand(bool on) { platform_.SetRdrand(on); }
    using ProcessorMode = PlatformServices::ProcessorMode;
    void SetProcessorMode(ProcessorMode mode) { platform_.SetProcessorMode(mode); }
    void SetClock(std::function<double()> seconds) { platform_.SetClock(std::move(seconds)); }
    void SetCounter(std::function<uint64_t()> counter) { platform_.SetCounter(std::move(counter)); }
    // The next `count` system queries answer `status`.
    void ForceQueryStatus(int32_t status, int32_t count = 1) { platform_.ForceQueryStatus(status, count); }
    void ForceConverterStatus(int32_t status, int32_t count = 1) { platform_.ForceConverterStatus(status, count); }
    // Platform entry 6; default answers null.
    void SetExtensionLoader(std::function<void*(const char* name)> loader) {
        platform_.SetExtensionLoader(std::move(loader));
    }

    // Libraries (dataset/vh_libraries.h).
    const std::string& WorkDirectory();
    void RemoveWorkDirectory();
    int32_t AssignLibrary(std::string_view libref, const std::vector<std::string>& paths,
                          std::string_view engine = {});
    int32_t ClearLibrary(std::string_view libref);
    std::vector<std::string> LibraryPaths(std::string_view libref);
    std::vector<std::string> LibraryNames() const;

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
    void BuildVectors();
    void BuildTables();
    void BuildLibraries();
    void BuildScanner();
    void BuildEngine();
    void BuildServices();
    void BuildFiles();
    void BuildAdmin();

    std::array<void*, kAnchorWords> anchor_{};
    std::array<void*, 48> mainTask_{};
    std::array<void*, 8> serviceObject_{};
    void* currentCell_ = nullptr;
    std::array<uint8_t, 256> upper_{};
    std::array<uint8_t, 256> class_{};
    std::array<void*, 8> encoding_{};
    std::array<uint8_t, 128> encodingDetail_{};

    std::mutex handleLock_;  // tasks on several threads open and close at once
    std::map<const void*, std::string> handles_;

    Trace trace_;
    Vectors vectors_{trace_};
    Notices notices_{trace_};
    Tasks tasks_{this};
    Options options_;
    PlatformServices platform_;
    Store store_;
    std::unique_ptr<MessageService> messages_;
    std::unique_ptr<Libraries> libraries_;
    std::unique_ptr<FileRooms> files_;
    // Shared pointers: their deleters are bound where the state is made, at
    // the first use (once, whichever task's thread comes first).
    std::shared_ptr<EngineState> engine_;
    std::shared_ptr<ServiceState> services_;
    std::once_flag engineOnce_, servicesOnce_;

    struct StopPoint;
    StopPoint* stops_ = nullptr;
    int32_t lastStop_ = 0;
    int32_t stopCount_ = 0;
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
