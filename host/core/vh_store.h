// vh_store.h - the typed name-value store of platform entries 13, 14 and 15.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// Tasks on several threads read and write it: every public member locks.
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
    mutable std::recursive_mutex mutex_;
};

}  // namespace vh
