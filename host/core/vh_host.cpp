// vh_host.cpp - the host anchor, its tables, tasks, options and the fatal stop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/vh_internal.h"
#include "host/dataset/vh_libraries.h"
#include "host/files/vh_file_rooms.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vh {
namespace {

// The list runs from the oldest activation to the newest, and its last element is the active host.
// As a function-local static it is built on first use. Nothing locks it, so hosts must not be
// made, activated or destroyed concurrently.
std::vector<Host*>& LiveHosts() {
    static std::vector<Host*> hosts;
    return hosts;
}

// A variable that is set but empty counts as unset.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

// When the active host is destroyed, the one listed before it becomes active again.
Host* ActiveHost() { return LiveHosts().empty() ? nullptr : LiveHosts().back(); }
Host* Host::Active() { return ActiveHost(); }

std::string EntryName(const EntryAt& at) {
    if (at.name == nullptr) return EntryName(at.vector, at.entry);
    std::string name = at.name;
    if (!name.empty() && name.back() == ' ') name += std::to_string(at.entry);
    return name;
}

int32_t BadArgument(Host* h, int32_t vector, int32_t entry, const std::string& what) {
    h->Error(EntryName(vector, entry) + ": " + what);
    return kStatusBadArgument;
}

void FailedInsideHost(Host* h, const EntryAt& at) { h->Error(EntryName(at) + " failed inside the host"); }

void CalledWithNoHost(const EntryAt& at) {
    if (at.noHost == IfNoHost::kReport)
        std::fprintf(stderr, "vakhost: %s called with no host\n", EntryName(at).c_str());
}

void Host::Activate() {
    auto& hosts = LiveHosts();
    // Removing first keeps one entry per host: with A, B, C listed, activating A leaves B, C, A.
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    hosts.push_back(this);
}

// ---- tasks -------------------------------------------------------------------

Tasks::Tasks(Host* host) : host_(host), modulePool_(std::make_unique<Pool>(host, "module pool")) {}

Tasks::~Tasks() = default;

// Each Task sits behind its own unique_ptr, so the returned pointer stays valid while the vector
// grows. Tasks keeps ownership, and End or EndAll invalidates the pointer.
Task* Tasks::New() {
    tasks_.push_back(std::make_unique<Task>(host_, nextId_++));
    return tasks_.back().get();
}

std::vector<BlockInfo> Tasks::End(Task* task) {
    // Addresses are compared without dereferencing the argument, so null or a task of another host
    // ends as a recorded error and an empty list.
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [task](const std::unique_ptr<Task>& t) { return t.get() == task; });
    if (it == tasks_.end()) {
        host_->Error("EndTask of an unknown task");
        return {};
    }
    // The live blocks must be collected before the erase, which destroys the task and its pool.
    std::vector<BlockInfo> live = (*it)->pool().ReleaseAll();
    tasks_.erase(it);
    return live;
}

Task* Tasks::Find(const void* context) const {
    if (context == nullptr) return nullptr;
    for (const auto& t : tasks_) {
        if (t->context() == context) return t.get();
    }
    return nullptr;
}

void Tasks::EndAll() { tasks_.clear(); }

void Tasks::ClearPoolErrors() {
    modulePool_->ClearErrors();
    for (auto& t : tasks_) t->pool().ClearErrors();
}

void Tasks::FailAllocationAt(uint64_t n) {
    failAt_ = n;
    calls_ = 0;
}

bool Tasks::TakeAllocationFailure() {
    // With n = 3, calls 1 and 2 pass, call 3 fails and call 4 passes, because the count has moved
    // beyond the mark. While disarmed, nothing is counted.
    if (failAt_ == 0 || ++calls_ != failAt_) return false;
    ++injected_;
    return true;
}

Task::Task(Host* host, int32_t id)
    : host_(host), id_(id), pool_(std::make_unique<Pool>(host, "task " + std::to_string(id) + " pool")) {
    context_[0] = this;               // host data
    // The contract's constants are byte offsets; dividing by the pointer size turns them into word
    // indexes.
    context_[vak::kTaskContextPool / sizeof(void*)] = pool_->record();
    context_[vak::kTaskContextModuleArea / sizeof(void*)] = area_.data();
}

Task::~Task() = default;

void* Task::ModuleWord(int32_t k) const {
    // An index outside the area reads as null, and SetModuleWord ignores a write there.
    return k >= 0 && k < kModuleAreaWords ? area_[static_cast<size_t>(k)] : nullptr;
}

void Task::SetModuleWord(int32_t k, void* value) {
    if (k >= 0 && k < kModuleAreaWords) area_[static_cast<size_t>(k)] = value;
}

// ---- host --------------------------------------------------------------------

Host::Host()
    : messages_(std::make_unique<MessageService>(this)),
      libraries_(std::make_unique<Libraries>(this)),
      files_(std::make_unique<FileRooms>(this)) {
    // From here on this host is the active one, even while the rest of the constructor runs.
    LiveHosts().push_back(this);
    if (const char* t = Env("VAKHOST_TRACE")) trace_.SetPrint(std::strcmp(t, "0") != 0);
    if (const char* m = Env("VAKHOST_MESSAGES")) {
        // Text that is not a number gives level 0, yet the log is still printed.
        messages_->SetPrintLevel(std::atoi(m));
        log().SetPrint(true);
    }
    BuildTables();
    BuildVectors();
    platform_.Build(this, messages_->record());

    mainTask_[0] = reinterpret_cast<void*>(uintptr_t{1});  // "the main task record itself"
    serviceObject_[0] = reinterpret_cast<void*>(uintptr_t{0x5653564348534856ull});  // tag
    // Carrying the Host's address here lets code that holds only the service handle get back to
    // its host.
    serviceObject_[1] = this;
    mainTask_[vak::kTaskRecordServiceWord] = serviceObject_.data();

    // These words hold addresses of the host's own members, so the anchor is usable only while
    // this Host lives and stays in place.
    anchor_[vak::kAnchorVectors] = vectors_.table();
    anchor_[vak::kAnchorUsageMap] = vectors_.usageMap();
    anchor_[vak::kAnchorMainTask] = mainTask_.data();
    anchor_[vak::kAnchorUpperTable] = upper_.data();
    anchor_[vak::kAnchorClassTable] = class_.data();
    anchor_[vak::kAnchorModulePool] = tasks_.modulePool().record();
    anchor_[vak::kAnchorEncoding] = nullptr;
    anchor_[vak::kAnchorCurrentTaskCell] = nullptr;
    anchor_[vak::kAnchorPlatform] = platform_.table();
    anchor_[vak::kAnchorNoMainTask] = nullptr;

    SetOption("YEARCUTOFF", 1940.0);
}

Host::~Host() {
    // Tasks go first, while the host's other parts still exist.
    tasks_.EndAll();
    // Open data sets map files in the libraries: close them before WORK goes.
    engine_.reset();
    services_.reset();
    RemoveWorkDirectory();
    auto& hosts = LiveHosts();
    // The host stays listed until its parts are closed, so cleanup that looks up the active host
    // can still find it.
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

// Both tables are indexed by a Latin-1 byte: 0x65 (e) maps to 0x45 with class 0x02. Bytes that
// match no branch map to themselves with class 0.
void Host::BuildTables() {
    for (int c = 0; c < 256; ++c) {
        uint8_t u = static_cast<uint8_t>(c);
        uint8_t cls = 0;
        if (c >= 'a' && c <= 'z') {
            u = static_cast<uint8_t>(c - 0x20);
            cls = 0x02;
        } else if (c >= 'A' && c <= 'Z') {
            cls = 0x01;
        } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            // 0xF7 is the division sign, not a letter. 0xDF and 0xFF have no capital in Latin-1,
            // so both fall outside the ranges and stay unchanged.
            u = static_cast<uint8_t>(c - 0x20);
            cls = 0x02;
        } else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
            // 0xD7, the multiplication sign, sits among the capitals and is left out.
            cls = 0x01;
        } else if (c >= '0' && c <= '9') {
            cls = 0x04;
        } else if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            cls = 0x08;
        }
        upper_[static_cast<size_t>(c)] = u;
        class_[static_cast<size_t>(c)] = cls;
    }
}

void Host::ClearErrors() {
    notices_.ClearErrors();
    tasks_.ClearPoolErrors();
}

void Vectors::FailEntryAt(int32_t vector, int32_t entry, uint64_t n, int64_t value, bool onward) {
    // One injection is held at a time: arming another entry replaces it and restarts the count,
    // and n = 0 disarms it.
    fail_ = Injection{n != 0, vector, entry, n, 0, value, onward};
}

void Host::ClearInjection() {
    // The totals of failures already injected are kept.
    vectors_.FailEntryAt(0, 0, 0, 0);
    tasks_.FailAllocationAt(0);
}

bool Vectors::TakeEntryFailure(int32_t vector, int32_t entry, int64_t* value) {
    Injection& f = fail_;
    if (!f.armed || f.vector != vector || f.entry != entry) return false;
    ++f.calls;
    // With n = 2, a single injection fails only call 2, while an onward one fails calls 2, 3 and
    // so on. Calls of other entries were turned away above and do not count.
    if (f.onward ? f.calls < f.at : f.calls != f.at) return false;
    *value = f.value;
    ++injected_;
    trace_.Add(vector, entry, {f.value, 0, 0, 0}, "failed on request");
    return true;
}

void Host::TrackHandle(const void* handle, std::string what) {
    std::lock_guard<std::mutex> lock(handleLock_);
    handles_[handle] = std::move(what);
}

void Host::UntrackHandle(const void* handle) {
    std::lock_guard<std::mutex> lock(handleLock_);
    handles_.erase(handle);
}

void Host::SetCurrentTaskCell(void* value) {
    currentCell_ = value;
    // The anchor gets the cell's address, not the value, so a null value still differs from having
    // no cell.
    anchor_[vak::kAnchorCurrentTaskCell] = &currentCell_;
}

void Host::ClearCurrentTaskCell() {
    currentCell_ = nullptr;
    anchor_[vak::kAnchorCurrentTaskCell] = nullptr;
}

// The word holds the flag itself, 1 or 0, not an address.
void Host::SetNoMainTask(bool on) { anchor_[vak::kAnchorNoMainTask] = reinterpret_cast<void*>(uintptr_t{on ? 1u : 0u}); }

void Host::SetMultiByte(bool compareToo) {
    // Both records are cleared first so that nothing from an earlier setting remains.
    encodingDetail_.fill(0);
    encodingDetail_[vak::kEncodingComparesByte] = compareToo ? 1 : 0;
    encoding_.fill(nullptr);
    encoding_[vak::kEncodingDetailWord] = encodingDetail_.data();
    anchor_[vak::kAnchorEncoding] = encoding_.data();
}

void Host::SetSingleByte(bool withRecord) {
    encoding_.fill(nullptr);
    anchor_[vak::kAnchorEncoding] = withRecord ? encoding_.data() : nullptr;
}

// ---- fatal stop ----------------------------------------------------------------

struct Host::StopPoint {
    void* buf[5];
    // Links to the enclosing guard, which makes nested RunGuarded calls a stack.
    StopPoint* prev;
};

namespace {

// Holds the stop point's frame while the body runs; __builtin_setjmp needs a
// frame that outlives the jump and must not share it with __builtin_longjmp.
__attribute__((noinline)) int GuardedBody(void** buf, const std::function<void()>* body) {
    // This returns twice: first with 0, to run the body, then with nonzero when FatalStop jumps
    // back.
    if (__builtin_setjmp(buf) != 0) return 1;
    (*body)();
    return 0;
}

}  // namespace

bool Host::RunGuarded(const std::function<void()>& body) {
    StopPoint point{};
    point.prev = stops_;
    stops_ = &point;
    int stopped = 0;
    try {
        stopped = GuardedBody(point.buf, &body);
    } catch (...) {
        // The point lives in this frame, so it must be unlinked before the exception leaves;
        // otherwise a later stop would jump into a dead frame.
        stops_ = point.prev;
        throw;
    }
    // Finished and stopped bodies both arrive here. FatalStop does not unlink the point, so after
    // an inner stop the outer guard is in force again.
    stops_ = point.prev;
    return stopped == 0;
}

void Host::FatalStop(int32_t message) {
    lastStop_ = message;
    ++stopCount_;
    // All recording comes before the jump, since nothing after it runs. The temporaries of this
    // call are destroyed at the end of the statement, so the jump does not skip them.
    TraceCall(this, vak::kEntryFatalStop, {message, 0, 0, 0}, "fatal stop");
    if (stops_ == nullptr) {
        std::fprintf(stderr, "vakhost: fatal stop %d with no stop point\n", message);
        // The function may not return, and there is nowhere to jump.
        std::abort();
    }
#if defined(__SANITIZE_ADDRESS__)
    // Tells AddressSanitizer that the frames below are being abandoned, so their stack markings do
    // not cause false reports later.
    __asan_handle_no_return();
#endif
    // The builtin accepts only 1 as its second argument.
    __builtin_longjmp(stops_->buf, 1);
}

// ---- options -------------------------------------------------------------------

namespace {

Options::Option Numeric(double value) {
    Options::Option o;
    // Copying the bytes keeps the exact bit pattern, including that of a NaN.
    std::memcpy(o.raw.data(), &value, 8);
    return o;
}

Options::Option Character(std::string value) {
    Options::Option o;
    o.isChar = true;
    o.text = std::move(value);
    return o;
}

}  // namespace

void Host::SetOption(std::string_view name, double value) { options_.Set(Options::Key(name), Numeric(value)); }
void Host::SetOption(int32_t number, double value) { options_.Set(Options::Key(number), Numeric(value)); }

void Host::SetOptionRaw(std::string_view name, std::array<uint8_t, 8> raw) {
    Options::Option o;
    // The eight bytes are stored as given, so a caller can set patterns that no ordinary number
    // would produce.
    o.raw = raw;
    options_.Set(Options::Key(name), o);
}

void Host::SetCharOption(std::string_view name, std::string value) {
    options_.Set(Options::Key(name), Character(std::move(value)));
}

void Host::SetCharOption(int32_t number, std::string value) {
    options_.Set(Options::Key(number), Character(std::move(value)));
}

}  // namespace vh
