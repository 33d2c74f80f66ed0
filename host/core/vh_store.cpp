// vh_store.cpp - the typed name-value store of the platform table.
//
// Keys compare exactly.  A key "OSENV.X" that the store does not hold reads
// as the text of environment variable X, so settings can come from the
// process environment as well as from a test.
#include <cstdlib>
#include <cstring>

#include "host/core/vh_internal.h"

namespace vh {
namespace {

// Keeps values tagged as text, integer or real in a map and serves them to tests through typed
// accessors and to the module through Exists, Get and Set. Reads go through Lookup, which adds the
// environment fallback; the three module operations first ask Forced for a status requested by
// ForceStatus. Lookup and Forced take no lock themselves, so their callers must hold it. The mutex
// is recursive because locked methods call other locked ones, such as Set calling SetInt.
constexpr std::u16string_view kEnvPrefix = u"OSENV.";

}  // namespace

// Replaces whatever the key held, its type included; SetInt and SetReal do the same.
void Store::SetText(std::u16string_view key, std::u16string_view value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Value v{kText, std::u16string(value)};
    values_[std::u16string(key)] = v;
}

void Store::SetInt(std::u16string_view key, int64_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Value v{kInt, {}};
    v.i = value;
    values_[std::u16string(key)] = v;
}

void Store::SetReal(std::u16string_view key, double value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Value v{kReal, {}};
    v.r = value;
    values_[std::u16string(key)] = v;
}

// Removing an "OSENV." key only drops the stored value, so the environment variable shows through
// again.
void Store::Remove(std::u16string_view key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
}

void Store::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    values_.clear();
}

// A stored value hides the environment. Otherwise "OSENV.HOME" reads variable HOME, while "OSENV."
// alone has no name left and is not found.
std::optional<Store::Value> Store::Lookup(std::u16string_view key) const {
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
    if (useEnv_ && key.size() > kEnvPrefix.size() && key.substr(0, kEnvPrefix.size()) == kEnvPrefix) {
        std::string name = ToUtf8(key.substr(kEnvPrefix.size()));
        // c_str() would end the name at an embedded null and read a different variable.
        if (name.find('\0') != std::string::npos) return std::nullopt;
        const char* env = std::getenv(name.c_str());
        // Environment values are always text, even when they look like numbers, and a variable set
        // to nothing still counts as present.
        if (env != nullptr) return Value{kText, FromUtf8(env)};
    }
    return std::nullopt;
}

bool Store::Has(std::u16string_view key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Lookup(key).has_value();
}

std::optional<Store::Type> Store::TypeOf(std::u16string_view key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto v = Lookup(key);
    if (!v) return std::nullopt;
    return v->type;
}

std::optional<std::u16string> Store::GetText(std::u16string_view key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto v = Lookup(key);
    if (!v || v->type != kText) return std::nullopt;
    return v->text;
}

// No conversion is made: a value of another type reads as if it were missing, as in GetText and
// GetReal.
std::optional<int64_t> Store::GetInt(std::u16string_view key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto v = Lookup(key);
    if (!v || v->type != kInt) return std::nullopt;
    return v->i;
}

std::optional<double> Store::GetReal(std::u16string_view key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto v = Lookup(key);
    if (!v || v->type != kReal) return std::nullopt;
    return v->r;
}

void Store::ForceStatus(std::u16string_view key, Op op, int32_t status, int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    forced_.push_back(Force{std::u16string(key), op, status, count});
}

void Store::ClearForced() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    forced_.clear();
}

// Takes the oldest matching request. Requests of status 5 once and then 7 once answer 5, then 7,
// then nothing.
bool Store::Forced(std::u16string_view key, Op op, int32_t* status) {
    for (auto it = forced_.begin(); it != forced_.end(); ++it) {
        if (it->op != op || it->key != key || it->count == 0) continue;
        *status = it->status;
        // A negative count is never used up, so it also hides later requests for the same key and
        // operation. The erase invalidates the iterator, hence the immediate return.
        if (it->count > 0 && --it->count == 0) forced_.erase(it);
        return true;
    }
    return false;
}

uint8_t Store::Exists(std::u16string_view key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t forced = 0;
    if (Forced(key, kExists, &forced)) return forced != 0 ? 1 : 0;
    return Has(key) ? 1 : 0;
}

// On entry *size is the room in bytes, on success the bytes copied; on an error it is left as it
// was. Bad arguments are reported before a missing key, and that before a wrong type.
int32_t Store::Get(std::u16string_view key, int32_t type, void* buffer, int64_t* size) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t forced = 0;
    if (Forced(key, kGet, &forced)) return forced;
    if (size == nullptr || *size < 0 || (buffer == nullptr && *size > 0)) return kStatusBadArgument;
    if (type != kReal && type != kInt && type != kText) return kStatusBadArgument;
    auto v = Lookup(key);
    if (!v) return kStatusStoreNotFound;
    if (v->type != type) return kStatusStoreWrongType;
    if (type == kText) {
        // Whole units only: with 7 bytes of room, "ABCDE" yields 3 units, *size becomes 6 and the
        // answer is still 0. No terminator is added.
        int64_t room = *size / 2;
        int64_t n = static_cast<int64_t>(v->text.size()) < room ? static_cast<int64_t>(v->text.size()) : room;
        if (n > 0) std::memcpy(buffer, v->text.data(), static_cast<size_t>(n) * 2);
        *size = n * 2;
        return 0;
    }
    // This also rules out a null buffer, which was accepted above only with size 0.
    if (*size < 8) return kStatusBadArgument;
    if (type == kInt) {
        std::memcpy(buffer, &v->i, 8);
    } else {
        std::memcpy(buffer, &v->r, 8);
    }
    *size = 8;
    return 0;
}

int32_t Store::Set(std::u16string_view key, int32_t type, const void* value, int64_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t forced = 0;
    if (Forced(key, kSet, &forced)) return forced;
    if (size < 0 || (value == nullptr && size > 0)) return kStatusBadArgument;
    switch (type) {
    case kText: {
        // Sizes are in bytes, so an odd one would split a unit; the limit equals 8,388,608 units.
        if (size % 2 != 0 || size > (int64_t{1} << 24)) return kStatusBadArgument;
        std::u16string text(static_cast<size_t>(size / 2), u'\0');
        if (size > 0) std::memcpy(text.data(), value, static_cast<size_t>(size));
        SetText(key, text);
        return 0;
    }
    case kInt: {
        // The exact size also excludes a null value, which passed the check above only with size
        // 0.
        if (size != 8) return kStatusBadArgument;
        int64_t v = 0;
        std::memcpy(&v, value, 8);
        SetInt(key, v);
        return 0;
    }
    case kReal: {
        if (size != 8) return kStatusBadArgument;
        double v = 0;
        std::memcpy(&v, value, 8);
        SetReal(key, v);
        return 0;
    }
    default:
        return kStatusBadArgument;
    }
}

}  // namespace vh
