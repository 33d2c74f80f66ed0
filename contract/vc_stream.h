// vc_stream.h - what a host may read of a task's random stream.  The module
// publishes its instance state in word kModuleWordInstance of the task's
// module area (vc_anchor.h); the word at kInstanceStream of that state is
// the stream record, null until the task first draws.  The offsets below are
// those of the stream record and of the method descriptor embedded in it; a
// host reads them and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

inline constexpr size_t kInstanceStream = 8;

// Stream record.
inline constexpr size_t kStreamSeed = 40;        // uint64_t
inline constexpr size_t kStreamStatus = 72;      // int32_t
inline constexpr size_t kStreamState = 88;       // void*: the generator state
inline constexpr size_t kStreamDescriptor = 216; // the embedded descriptor

// Method descriptor.
inline constexpr size_t kDescriptorName = 8;          // 16 bytes, NUL-terminated
inline constexpr size_t kDescriptorDescription = 24;  // 64 bytes, NUL-terminated
inline constexpr size_t kDescriptorNext64 = 160 + 16 * 8;  // uint64_t (*)(void* state)

}  // namespace vak
