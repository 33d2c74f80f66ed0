// vh_stream.h - what a host reads of a task's random stream: the module
// publishes it through word 37 of the task's module area (the instance),
// whose word at offset 8 is the stream.  Offsets are those of the stream
// record and its embedded method descriptor.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "host/vh_host.h"

namespace vh::stream {

inline constexpr int32_t kInstanceWord = 37;
inline constexpr size_t kInstanceStream = 8;
inline constexpr size_t kSeed = 40;
inline constexpr size_t kStatus = 72;
inline constexpr size_t kState = 88;
inline constexpr size_t kDescriptor = 216;
inline constexpr size_t kDescriptorName = 8;          // 16 bytes, NUL-terminated
inline constexpr size_t kDescriptorDescription = 24;  // NUL-terminated
inline constexpr size_t kDescriptorNext64 = 160 + 16 * 8;

struct View {
    bool present = false;
    std::string method;
    std::string description;
    uint64_t seed = 0;
    int32_t status = 0;
    void* state = nullptr;
    uint64_t (*next64)(void*) = nullptr;
};

// The task's stream, or present = false before the module made one.
inline View Read(const Task& task) {
    View v;
    const auto* instance = static_cast<const uint8_t*>(task.ModuleWord(kInstanceWord));
    if (instance == nullptr) return v;
    const uint8_t* s = nullptr;
    std::memcpy(&s, instance + kInstanceStream, sizeof s);
    if (s == nullptr) return v;
    v.present = true;
    const uint8_t* d = s + kDescriptor;
    v.method.assign(reinterpret_cast<const char*>(d + kDescriptorName), strnlen(reinterpret_cast<const char*>(d + kDescriptorName), 16));
    v.description.assign(reinterpret_cast<const char*>(d + kDescriptorDescription),
                         strnlen(reinterpret_cast<const char*>(d + kDescriptorDescription), 64));
    std::memcpy(&v.seed, s + kSeed, sizeof v.seed);
    std::memcpy(&v.status, s + kStatus, sizeof v.status);
    std::memcpy(&v.state, s + kState, sizeof v.state);
    std::memcpy(&v.next64, d + kDescriptorNext64, sizeof v.next64);
    return v;
}

}  // namespace vh::stream
