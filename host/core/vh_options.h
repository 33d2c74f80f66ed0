// vh_options.h - the host's options (vector 39 entries 49, 56, 57): the
// start-up text, and numeric or character options by name or by number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vh {

class Options {
public:
    struct Option {
        bool isChar = false;
        std::array<uint8_t, 8> raw{};  // a numeric option's double
        std::string text;
    };

    // Names compare without case; options without a name use their number.
    static std::string Key(std::string_view name);
    static std::string Key(int32_t number);

    void SetStartup(std::string text) { startup_ = std::move(text); }
    const std::string& startup() const { return startup_; }
    void Set(std::string key, Option option) { options_[std::move(key)] = std::move(option); }
    void Remove(const std::string& key) { options_.erase(key); }
    Option* Find(const std::string& key);  // null when there is none

    // The next `count` lookups answer `status` (count < 0: every one).
    void ForceStatus(int32_t status, int32_t count);
    bool TakeForcedStatus(int32_t* status);

private:
    std::string startup_;
    std::map<std::string, Option> options_;
    int32_t forced_ = 0, forcedCount_ = 0;
};

}  // namespace vh
