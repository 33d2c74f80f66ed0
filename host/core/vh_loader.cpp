// vh_loader.cpp - loads the module library and calls its functions the way
// a host does: through the exports, the image block, the module descriptor,
// the provider and the call frame, by raw offsets only.
#include <cstring>
#include <stdexcept>

#include "contract/vc_image.h"
#include "contract/vc_values.h"
#include "host/core/vh_internal.h"
#include "host/os/vh_os.h"

namespace vh {
namespace {

using vak::FunctionDescriptor;
using vak::ImageInfo;
using vak::ModuleDescriptor;
using vak::RegistrationRecord;
// Loads a shared library, reads its tables at byte offsets and calls its functions under the
// host's guard. Load resolves two exports; Attach calls the main one with the host's anchor and
// keeps the image pointer it returns. From that image, descriptor and Provider lead to the
// catalogue and the implementation table, which Catalogue reads once per attach. A Call gathers
// arguments in a frame that points to values it owns or the caller lends, and Invoke picks the
// implementation by index and packs the outcome into a CallResult. Attach has to succeed first, as
// Provider throws without an image.
constexpr uint32_t kMaxFunctions = 4096;

// Copies byte by byte, so the field needs no particular alignment. T has to be trivially copyable,
// and nothing is checked: the caller makes sure base is not null and the field is readable.
template <class T>
T ReadAt(const void* base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}

}  // namespace

// ---- module ----------------------------------------------------------------

Module::Module() { Load(DefaultPath()); }
Module::Module(const std::string& path) { Load(path); }

Module::~Module() {
    // A failed load leaves handle_ null, so there is nothing to close. After the close, pointers
    // into the library such as image_ and impls_ no longer hold.
    if (handle_ == nullptr) return;
    os::CloseLibrary(handle_);
}

std::string Module::ExecutableDir() {
    std::string path = os::ExecutablePath();
    // Where the separator is not "/", both slashes count, so a mixed path is still cut at its last
    // one. A path without a separator gives ".".
    size_t cut = path.find_last_of(os::PathSeparator() == '/' ? "/" : "\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string Module::DefaultPath() { return ExecutableDir() + os::PathSeparator() + os::ModuleFileName(); }

// A failure does not throw: the reason goes to error_, which McnMain and Kwvercn1 quote when they
// are called later.
void Module::Load(const std::string& path) {
    path_ = path;
    std::string why;
    void* h = os::OpenLibrary(path, &why);
    if (h == nullptr) {
        error_ = "cannot load " + path + ": " + why;
        return;
    }
    auto sym = [h](const char* name) { return os::Symbol(h, name); };
    void* mcn = sym(vak::kExportMain);
    void* ver = sym(vak::kExportImage);
    if (mcn == nullptr || ver == nullptr) {
        error_ = path + " lacks " + (mcn == nullptr ? vak::kExportMain : vak::kExportImage);
        // Closed here because handle_ is not yet set, so the destructor would not do it.
        os::CloseLibrary(h);
        return;
    }
    // The members are set only once both exports are found, so a non-null handle_ means both
    // function pointers are usable.
    handle_ = h;
    mcnMain_ = reinterpret_cast<void* (*)(void*, void*)>(mcn);
    kwvercn1_ = reinterpret_cast<int64_t (*)(void*)>(ver);
}

void* Module::McnMain(void* anchor, void* context) {
    if (mcnMain_ == nullptr) throw std::runtime_error("module not loaded: " + error_);
    return mcnMain_(anchor, context);
}

int64_t Module::Kwvercn1(void* dest) {
    if (kwvercn1_ == nullptr) throw std::runtime_error("module not loaded: " + error_);
    return kwvercn1_(dest);
}

// The host is kept as a plain pointer and has to outlive its use here. The cached catalogue and
// table are dropped first, since they belong to the previous image.
bool Module::Attach(Host& host) {
    if (!ok()) return false;
    host_ = &host;
    fetched_ = false;
    catalogue_.clear();
    impls_ = nullptr;
    image_ = static_cast<const uint8_t*>(McnMain(host.anchor(), nullptr));
    return image_ != nullptr;
}

// The image points to a list of descriptor pointers, of which the first is used. Null means no
// image, no list or an empty first slot.
const uint8_t* Module::descriptor() const {
    if (image_ == nullptr) return nullptr;
    auto list = ReadAt<const uint8_t* const*>(image_, offsetof(ImageInfo, moduleList));
    return list != nullptr ? list[0] : nullptr;
}

// Being unattached is a caller's error and throws; a descriptor without a provider, or a provider
// call that does not complete, gives null.
void* Module::Provider(int32_t mode) {
    const uint8_t* d = descriptor();
    if (d == nullptr || host_ == nullptr) throw std::runtime_error("module not attached");
    auto provider = ReadAt<vak::ProviderFn>(d, offsetof(ModuleDescriptor, provider));
    if (provider == nullptr) return nullptr;
    void* result = nullptr;
    if (!host_->RunGuarded([&] { result = provider(mode); })) return nullptr;
    return result;
}

// Filled on first use and then reused. If a check throws, fetched_ stays false and the next call
// asks the provider again. Attach empties the vector, so references to its elements must not be
// kept across it.
const std::vector<FunctionInfo>& Module::Catalogue() {
    if (fetched_) return catalogue_;
    void* record = Provider(vak::kProviderCatalogue);
    void* table = Provider(vak::kProviderImplementations);
    if (record == nullptr || table == nullptr) {
        throw std::runtime_error("the provider gave no catalogue or implementation table");
    }
    uint32_t count = ReadAt<uint32_t>(record, offsetof(RegistrationRecord, count));
    auto entries = ReadAt<const uint8_t*>(record, offsetof(RegistrationRecord, catalogue));
    // Checked before any entry is read: 4096 functions pass, 4097 do not. A null entry pointer is
    // accepted only with a count of 0.
    if (count > kMaxFunctions || (entries == nullptr && count > 0)) {
        throw std::runtime_error("implausible catalogue of " + std::to_string(count) + " functions");
    }
    catalogue_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + i * sizeof(FunctionDescriptor);
        FunctionInfo f;
        f.index = static_cast<int32_t>(i);
        // The field size is given as the bound because a name may fill the field with no NUL after
        // it.
        f.name.assign(reinterpret_cast<const char*>(e), BoundedLength(reinterpret_cast<const char*>(e), sizeof(FunctionDescriptor::name)));
        f.minArgs = ReadAt<uint16_t>(e, offsetof(FunctionDescriptor, minArgs));
        f.maxArgs = ReadAt<uint16_t>(e, offsetof(FunctionDescriptor, maxArgs));
        f.kind = ReadAt<uint32_t>(e, offsetof(FunctionDescriptor, kind));
        f.resultFlags = ReadAt<uint32_t>(e, offsetof(FunctionDescriptor, resultFlags));
        f.typeMask = ReadAt<uint32_t>(e, offsetof(FunctionDescriptor, typeMask));
        catalogue_.push_back(std::move(f));
    }
    impls_ = static_cast<void* const*>(table);
    fetched_ = true;
    return catalogue_;
}

void* const* Module::Implementations() {
    // Called for its side effect: it sets impls_, or throws when the tables cannot be had.
    Catalogue();
    return impls_;
}

// Only a to z are folded, whatever the locale, and the catalogue's names are compared as stored.
// The first match wins; -1 means no match.
int32_t Module::IndexOf(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const FunctionInfo& f : Catalogue()) {
        if (f.name == upper) return f.index;
    }
    return -1;
}

void* Module::Implementation(int32_t index) {
    const auto& cat = Catalogue();
    if (index < 0 || static_cast<size_t>(index) >= cat.size()) return nullptr;
    // The table is shifted by one against the catalogue: function 0 is in slot 1, and with 3
    // functions the slots used are 1 to 3.
    return impls_[index + 1];
}

// ---- call builder ------------------------------------------------------------

namespace {
enum Shape : int32_t { kNumeric = 0, kCharacter = 1, kRoutine = 2 };
}

Call::Call(Module& module, Task& task) : module_(module), task_(task) {
    frame_.task = task.context();
    frame_.callerKind = vak::kCallerDataStep;
}

Call& Call::Kind(uint8_t callerKind) {
    frame_.callerKind = callerKind;
    return *this;
}

// Takes the next slot and returns its zero-based index. The frame stores only the address, so the
// value has to stay in place until the call is over.
int32_t Call::Add(void* value) {
    if (count_ >= vak::kMaxArgs) throw std::out_of_range("more than 6 arguments");
    frame_.args[count_].value = value;
    return count_++;
}

Call& Call::Num(double value) {
    // Each number has its own heap block, so its address in the frame survives the growth of
    // nums_.
    nums_.push_back(std::make_unique<double>(value));
    Add(nums_.back().get());
    return *this;
}

// A missing value is a real argument with a special bit pattern, copied bit for bit; Omit passes a
// null pointer instead.
Call& Call::Missing() {
    uint64_t bits = vak::kMissingBits;
    double v;
    std::memcpy(&v, &bits, 8);
    return Num(v);
}

Call& Call::Char(std::string_view text, int64_t capacity) {
    int64_t len = static_cast<int64_t>(text.size());
    // Capacity is raised to the text length if smaller: "ABC" with capacity 2 gets 3, with
    // capacity 8 it is followed by five blanks and keeps length 3.
    int64_t cap = capacity < len ? len : capacity;
    auto storage = std::make_unique<std::vector<char>>(static_cast<size_t>(cap > 0 ? cap : 1), ' ');
    std::memcpy(storage->data(), text.data(), text.size());
    auto cv = std::make_unique<vak::CharValue>(vak::CharValue{cap, len, storage->data()});
    texts_.push_back(std::move(storage));
    chars_.push_back(std::move(cv));
    Add(chars_.back().get());
    return *this;
}

// The caller's variable is passed directly and must outlive the call. ArgNum does not find it
// among nums_ and returns 0 for it.
Call& Call::NumRef(double* value) {
    Add(value);
    return *this;
}

Call& Call::CharRef(vak::CharValue* value) {
    Add(value);
    return *this;
}

Call& Call::Omit() {
    Add(nullptr);
    return *this;
}

Call& Call::Attributes(uint8_t attr) {
    if (count_ == 0) throw std::logic_error("Attributes before any argument");
    frame_.args[count_ - 1].attributes = attr;
    return *this;
}

// Zero or more replaces the counted number in the frame without touching the argument slots; a
// negative value restores the count.
Call& Call::ArgCount(int32_t count) {
    forcedCount_ = count;
    return *this;
}

Call& Call::SiteWork(void* work) {
    frame_.siteWork = work;
    return *this;
}

int32_t Call::FirstArgError() const {
    // Looks at all slots, not just the filled ones, so an error set beyond the given arguments is
    // found too.
    for (int32_t k = 0; k < vak::kMaxArgs; ++k) {
        if (frame_.args[k].error != 0) return k;
    }
    return -1;
}

std::string Call::ArgText(int32_t k) const {
    if (k < 0 || k >= count_ || frame_.args[k].value == nullptr) return {};
    for (const auto& cv : chars_) {
        // Matched by address, so only texts made by Char are found. A length of 12 in a capacity
        // of 8 is read as 8.
        if (cv.get() == frame_.args[k].value) {
            int64_t n = cv->length < 0 ? 0 : cv->length > cv->capacity ? cv->capacity : cv->length;
            return std::string(cv->text, static_cast<size_t>(n));
        }
    }
    return {};
}

double Call::ArgNum(int32_t k) const {
    if (k < 0 || k >= count_ || frame_.args[k].value == nullptr) return 0;
    for (const auto& d : nums_) {
        if (d.get() == frame_.args[k].value) return *d;
    }
    return 0;
}

CallResult Call::Invoke(int32_t index, int32_t shape, int64_t capacity) {
    const auto& cat = module_.Catalogue();
    if (index < 0 || static_cast<size_t>(index) >= cat.size()) {
        throw std::out_of_range("no function with index " + std::to_string(index));
    }
    const FunctionInfo& f = cat[static_cast<size_t>(index)];
    int32_t want = f.isCharacter() ? kCharacter : f.isRoutine() ? kRoutine : kNumeric;
    // The shape selects the function pointer type below, so a mismatch would call the
    // implementation with the wrong signature.
    if (want != shape) throw std::logic_error(f.name + " is called with the wrong result kind");
    void* fn = module_.Implementation(index);
    if (fn == nullptr) throw std::runtime_error(f.name + " has no implementation");
    Host* host = module_.host();

    // Clears errors from an earlier Invoke, so the same Call can be used again; argument values
    // stay as that call left them.
    for (int32_t k = 0; k < vak::kMaxArgs; ++k) frame_.args[k].error = 0;
    frame_.argCount = forcedCount_ >= 0 ? forcedCount_ : count_;

    CallResult r;
    double number = 0;
    std::vector<char> text(static_cast<size_t>(capacity > 0 ? capacity : 1), static_cast<char>(kFillByte));
    vak::CharValue result{capacity, 0, text.data()};
    int32_t status = 0;
    bool done = host->RunGuarded([&] {
        switch (shape) {
        case kNumeric:
            status = reinterpret_cast<vak::NumericImpl>(fn)(&frame_, &number);
            break;
        case kCharacter:
            status = reinterpret_cast<vak::CharImpl>(fn)(&frame_, &result);
            break;
        default:
            status = reinterpret_cast<vak::RoutineImpl>(fn)(&frame_);
            break;
        }
    });
    r.completed = done;
    // After an incomplete call, only the fatal message is filled in; status, number and text are
    // not taken over.
    if (!done) {
        r.fatalMessage = host->LastFatalStop();
        return r;
    }
    r.status = status;
    r.number = number;
    if (shape == kCharacter) {
        r.length = result.length;
        int64_t n = result.length;
        // The reported length stays in r.length, but the text is cut to the buffer: length 12 with
        // capacity 8 logs an error and returns 8 characters.
        if (n < 0 || n > capacity) {
            host->Error(f.name + ": result length " + std::to_string(n) + " outside 0.." + std::to_string(capacity));
            n = n < 0 ? 0 : capacity;
        }
        r.text.assign(text.data(), static_cast<size_t>(n));
    }
    return r;
}

// The name forms look up the index, throw if there is none, and go on to the index forms, where
// Invoke checks the result kind.
CallResult Call::Numeric(std::string_view name) {
    int32_t i = module_.IndexOf(name);
    if (i < 0) throw std::out_of_range("no function " + std::string(name));
    return Numeric(i);
}
CallResult Call::Numeric(int32_t index) { return Invoke(index, kNumeric, 0); }
CallResult Call::Character(std::string_view name, int64_t capacity) {
    int32_t i = module_.IndexOf(name);
    if (i < 0) throw std::out_of_range("no function " + std::string(name));
    return Character(i, capacity);
}
CallResult Call::Character(int32_t index, int64_t capacity) { return Invoke(index, kCharacter, capacity); }
CallResult Call::Routine(std::string_view name) {
    int32_t i = module_.IndexOf(name);
    if (i < 0) throw std::out_of_range("no function " + std::string(name));
    return Routine(i);
}
CallResult Call::Routine(int32_t index) { return Invoke(index, kRoutine, 0); }

}  // namespace vh
