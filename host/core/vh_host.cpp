// vh_host.cpp - the host anchor, its tables, tasks, options and the fatal stop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/vh_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vh {
namespace {

std::vector<Host*>& LiveHosts() {
    static std::vector<Host*> hosts;
    return hosts;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string NumberKey(int32_t number) { return "#" + std::to_string(number); }

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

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
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    hosts.push_back(this);
}

// ---- tasks -------------------------------------------------------------------

Task::Task(Host* host, int32_t id)
    : host_(host), id_(id), pool_(std::make_unique<Pool>(host, "task " + std::to_string(id) + " pool")) {
    context_[0] = this;               // host data
    context_[vak::kTaskContextPool / sizeof(void*)] = pool_->record();
    context_[vak::kTaskContextModuleArea / sizeof(void*)] = area_.data();
}

Task::~Task() = default;

void* Task::ModuleWord(int32_t k) const {
    return k >= 0 && k < kModuleAreaWords ? area_[static_cast<size_t>(k)] : nullptr;
}

void Task::SetModuleWord(int32_t k, void* value) {
    if (k >= 0 && k < kModuleAreaWords) area_[static_cast<size_t>(k)] = value;
}

// ---- host --------------------------------------------------------------------

Host::Host() {
    LiveHosts().push_back(this);
    if (const char* t = Env("VAKHOST_TRACE")) trace_.print_ = std::strcmp(t, "0") != 0;
    messages_ = std::make_unique<MessageService>(this);
    if (const char* m = Env("VAKHOST_MESSAGES")) {
        messages_->SetPrintLevel(std::atoi(m));
        log_.SetPrint(true);
    }
    modulePool_ = std::make_unique<Pool>(this, "module pool");
    BuildTables();
    BuildVectors();
    BuildPlatform();

    mainTask_[0] = reinterpret_cast<void*>(uintptr_t{1});  // "the main task record itself"
    serviceObject_[0] = reinterpret_cast<void*>(uintptr_t{0x5653564348534856ull});  // tag
    serviceObject_[1] = this;
    mainTask_[vak::kTaskRecordServiceWord] = serviceObject_.data();

    anchor_[vak::kAnchorVectors] = vectorTable_.data();
    anchor_[vak::kAnchorUsageMap] = usage_.data();
    anchor_[vak::kAnchorMainTask] = mainTask_.data();
    anchor_[vak::kAnchorUpperTable] = upper_.data();
    anchor_[vak::kAnchorClassTable] = class_.data();
    anchor_[vak::kAnchorModulePool] = modulePool_->record();
    anchor_[vak::kAnchorEncoding] = nullptr;
    anchor_[vak::kAnchorCurrentTaskCell] = nullptr;
    anchor_[vak::kAnchorPlatform] = platform_.data();
    anchor_[vak::kAnchorNoMainTask] = nullptr;

    SetOption("YEARCUTOFF", 1940.0);
}

Host::~Host() {
    tasks_.clear();
    // Open data sets map files in the libraries: close them before WORK goes.
    engine_.reset();
    services_.reset();
    RemoveWorkDirectory();
    auto& hosts = LiveHosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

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
            u = static_cast<uint8_t>(c - 0x20);
            cls = 0x02;
        } else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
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

void Host::Error(std::string text) {
    if (printErrors_) std::fprintf(stderr, "vakhost: error: %s\n", text.c_str());
    trace_.Add(kTraceError, 0, {}, text);
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    errors_.push_back(std::move(text));
}

void Host::ClearErrors() {
    errors_.clear();
    unexpected_.clear();
    modulePool_->ClearErrors();
    for (auto& t : tasks_) t->pool().ClearErrors();
}

void Host::FailEntryAt(int32_t vector, int32_t entry, uint64_t n, int64_t value) {
    entryFail_ = Injection{n != 0, vector, entry, n, 0, value};
}

void Host::FailAllocationAt(uint64_t n) { allocFail_ = Injection{n != 0, 0, 0, n, 0, 0}; }

void Host::ClearInjection() {
    entryFail_ = Injection{};
    allocFail_ = Injection{};
}

bool Host::TakeEntryFailure(int32_t vector, int32_t entry, int64_t* value) {
    Injection& f = entryFail_;
    if (!f.armed || f.vector != vector || f.entry != entry) return false;
    if (++f.calls != f.at) return false;
    *value = f.value;
    ++injected_;
    trace_.Add(vector, entry, {f.value, 0, 0, 0}, "failed on request");
    return true;
}

bool Host::TakeAllocationFailure() {
    Injection& f = allocFail_;
    if (!f.armed || ++f.calls != f.at) return false;
    ++injected_;
    return true;
}

void Host::TrackHandle(const void* handle, std::string what) {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    handles_[handle] = std::move(what);
}

void Host::UntrackHandle(const void* handle) {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    handles_.erase(handle);
}

bool Host::VectorUsed(int32_t vector) const {
    return vector >= 0 && vector < kVectorCount && usage_[static_cast<size_t>(vector)] != 0;
}

void Host::ResetUsageMap() { usage_.fill(0); }

Task* Host::NewTask() {
    tasks_.push_back(std::make_unique<Task>(this, nextTaskId_++));
    return tasks_.back().get();
}

std::vector<BlockInfo> Host::EndTask(Task* task) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [task](const std::unique_ptr<Task>& t) { return t.get() == task; });
    if (it == tasks_.end()) {
        Error("EndTask of an unknown task");
        return {};
    }
    std::vector<BlockInfo> live = (*it)->pool().ReleaseAll();
    tasks_.erase(it);
    return live;
}

Task* Host::FindTask(const void* context) const {
    if (context == nullptr) return nullptr;
    for (const auto& t : tasks_) {
        if (t->context() == context) return t.get();
    }
    return nullptr;
}

void Host::SetCurrentTaskCell(void* value) {
    currentCell_ = value;
    anchor_[vak::kAnchorCurrentTaskCell] = &currentCell_;
}

void Host::ClearCurrentTaskCell() {
    currentCell_ = nullptr;
    anchor_[vak::kAnchorCurrentTaskCell] = nullptr;
}

void Host::SetNoMainTask(bool on) { anchor_[vak::kAnchorNoMainTask] = reinterpret_cast<void*>(uintptr_t{on ? 1u : 0u}); }

void Host::SetMultiByte(bool compareToo) {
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
    StopPoint* prev;
};

namespace {

// Holds the stop point's frame while the body runs; __builtin_setjmp needs a
// frame that outlives the jump and must not share it with __builtin_longjmp.
__attribute__((noinline)) int GuardedBody(void** buf, const std::function<void()>* body) {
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
        stops_ = point.prev;
        throw;
    }
    stops_ = point.prev;
    return stopped == 0;
}

void Host::FatalStop(int32_t message) {
    lastStop_ = message;
    ++stopCount_;
    trace_.Add(39, 4, {message, 0, 0, 0}, "fatal stop");
    if (stops_ == nullptr) {
        std::fprintf(stderr, "vakhost: fatal stop %d with no stop point\n", message);
        std::abort();
    }
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
    __builtin_longjmp(stops_->buf, 1);
}

// ---- options -------------------------------------------------------------------

void Host::SetOption(std::string_view name, double value) {
    Option o;
    std::memcpy(o.raw.data(), &value, 8);
    options_[Upper(name)] = o;
}

void Host::SetOptionRaw(std::string_view name, std::array<uint8_t, 8> raw) {
    Option o;
    o.raw = raw;
    options_[Upper(name)] = o;
}

void Host::SetOption(int32_t number, double value) {
    Option o;
    std::memcpy(o.raw.data(), &value, 8);
    options_[NumberKey(number)] = o;
}

void Host::SetCharOption(std::string_view name, std::string value) {
    Option o;
    o.isChar = true;
    o.text = std::move(value);
    options_[Upper(name)] = o;
}

void Host::SetCharOption(int32_t number, std::string value) {
    Option o;
    o.isChar = true;
    o.text = std::move(value);
    options_[NumberKey(number)] = o;
}

void Host::RemoveOption(std::string_view name) { options_.erase(Upper(name)); }
void Host::RemoveOption(int32_t number) { options_.erase(NumberKey(number)); }

void Host::ForceOptionStatus(int32_t status, int32_t count) {
    optionForced_ = status;
    optionForcedCount_ = count;
}

void Host::SetWideUpper(bool present) { platform_[27] = present ? wideUpper_ : nullptr; }

void Host::ForceQueryStatus(int32_t status, int32_t count) {
    queryForced_ = status;
    queryForcedCount_ = count;
}

void Host::ForceConverterStatus(int32_t status, int32_t count) {
    convForced_ = status;
    convForcedCount_ = count;
}

}  // namespace vh
