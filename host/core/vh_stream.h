// vh_stream.h - a task's random stream as the host reads it
// (contract/vc_stream.h gives the layout).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "contract/vc_stream.h"
#include "host/core/vh_host.h"

namespace vh::stream {

using vak::kDescriptorDescription;
using vak::kDescriptorName;
using vak::kDescriptorNext64;
using vak::kInstanceStream;
using vak::kStreamDescriptor;
using vak::kStreamSeed;
using vak::kStreamState;
using vak::kStreamStatus;

// A copy of a task's random stream, which Read fills by following the module's instance word to
// the stream and copying fields at the contract's offsets. The text and numbers are copies, but
// state and next64 still point at the module's own data and code. When present is false, the other
// fields keep their defaults.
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
    const auto* instance = static_cast<const uint8_t*>(task.ModuleWord(vak::kModuleWordInstance));
    if (instance == nullptr) return v;
    const uint8_t* s = nullptr;
    // memcpy reads the pointer from raw bytes without assuming alignment or type.
    std::memcpy(&s, instance + kInstanceStream, sizeof s);
    if (s == nullptr) return v;
    v.present = true;
    // The descriptor lies inside the stream block, so its address is an offset and not another
    // pointer to follow.
    const uint8_t* d = s + kStreamDescriptor;
    // The bound covers a name that fills all 16 bytes without a terminator.
    v.method.assign(reinterpret_cast<const char*>(d + kDescriptorName), strnlen(reinterpret_cast<const char*>(d + kDescriptorName), 16));
    v.description.assign(reinterpret_cast<const char*>(d + kDescriptorDescription),
                         strnlen(reinterpret_cast<const char*>(d + kDescriptorDescription), 64));
    std::memcpy(&v.seed, s + kStreamSeed, sizeof v.seed);
    std::memcpy(&v.status, s + kStreamStatus, sizeof v.status);
    std::memcpy(&v.state, s + kStreamState, sizeof v.state);
    std::memcpy(&v.next64, d + kDescriptorNext64, sizeof v.next64);
    return v;
}

}  // namespace vh::stream
