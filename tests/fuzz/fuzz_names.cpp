// Member names as programs write them: any bytes at all.
#include <cstdint>
#include <string_view>

#include "host/dataset/vh_names.h"

// Parses the input once as a member name and traps if a success has missing or oversized parts, or
// a failure lacks a message or points past the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vh::names::ParsedName name;
    vh::names::NameError error;
    if (vh::names::ParseName(text, &name, &error)) {
        // Only a physical name may have no parts.
        if (!name.physical && (name.parts.empty() || name.parts.size() > vh::names::kMaxParts)) __builtin_trap();
        for (const std::string& part : name.parts)
            if (part.empty() || part.size() > vh::names::kMaxPart) __builtin_trap();
    } else if (error.offset > size || error.message.empty()) {
        __builtin_trap();
    }
    return 0;
}
