// vh_options.cpp - the host's options.
#include "host/core/vh_options.h"

namespace vh {

// Stores options under a normalised key and hands out a forced status while its count lasts. Only
// ASCII letters are folded; other bytes must match exactly.
std::string Options::Key(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string Options::Key(int32_t number) { return "#" + std::to_string(number); }

Options::Option* Options::Find(const std::string& key) {
    auto it = options_.find(key);
    return it == options_.end() ? nullptr : &it->second;
}

void Options::ForceStatus(int32_t status, int32_t count) {
    forced_ = status;
    forcedCount_ = count;
}

bool Options::TakeForcedStatus(int32_t* status) {
    if (forcedCount_ == 0) return false;
    // A negative count is left alone, so it never runs out.
    if (forcedCount_ > 0) --forcedCount_;
    *status = forced_;
    return true;
}

}  // namespace vh
