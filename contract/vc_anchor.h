// vc_anchor.h - the host anchor the module receives at load time, the words
// it reads there, the memory pools, and the task records.
//
// Every host service is entry s of host vector k: word kAnchorVectors holds
// the table of vectors, each an array of entry addresses.  Before a call the
// module marks byte k of the vector-usage map (word kAnchorUsageMap).  The
// entries themselves are listed in vc_entries.h.
#pragma once

#include <cstdint>

namespace vak {

// Words of the host anchor.
enum AnchorWord : int32_t {
    kAnchorVectors = 0,
    kAnchorUsageMap = 1,
    kAnchorMainTask = 4,
    kAnchorUpperTable = 6,
    kAnchorClassTable = 8,
    kAnchorModulePool = 10,
    kAnchorEncoding = 13,
    kAnchorCurrentTaskCell = 56,
    kAnchorPlatform = 82,
    kAnchorNoMainTask = 95,
};
inline constexpr int32_t kAnchorWords = 96;

// Multi-byte encodings: word 3 of the encoding record (kAnchorEncoding)
// designates a detail record; byte 72 of it above 0 says the host compares.
inline constexpr int32_t kEncodingDetailWord = 3;
inline constexpr int32_t kEncodingComparesByte = 72;

// Character classes of the class table (kAnchorClassTable).
inline constexpr uint8_t kClassUpper = 0x01;
inline constexpr uint8_t kClassLower = 0x02;
inline constexpr uint8_t kClassDigit = 0x04;
inline constexpr uint8_t kClassSpace = 0x08;

// ---- memory pools --------------------------------------------------------

// Allocation flags: zeroed blocks, zeroed instance blocks, raw blocks; a free
// with kPoolFreeNoSize does not give the block's size.
inline constexpr int32_t kPoolZeroed = 8198;
inline constexpr int32_t kPoolZeroedInstance = 12294;
inline constexpr int32_t kPoolRaw = 8192;
inline constexpr int32_t kPoolRawSmall = 8196;
inline constexpr int32_t kPoolFreeNoSize = 4;

using PoolAllocFn = void* (*)(void* pool, int64_t size, int32_t flags);
using PoolFreeFn = void (*)(void* pool, void* block, int64_t size, int32_t flags);

// A pool is a record whose first two words are its operations.
struct PoolRecord {
    PoolAllocFn alloc;
    PoolFreeFn free;
};
static_assert(sizeof(PoolRecord) == 16);

// ---- tasks ---------------------------------------------------------------

// A task context (the `task` of a call frame): its pool at byte 40 and the
// module's area, an array of words, at byte 48.
inline constexpr int32_t kTaskContextPool = 40;
inline constexpr int32_t kTaskContextModuleArea = 48;

// A task record: word 34 is its service handle.  The value 1, in the current
// task cell or in the main record's first word, stands for the main record.
inline constexpr int32_t kTaskRecordServiceWord = 34;

// Word 37 of the module area: the module's instance state (vc_stream.h says
// what a host may read of it).
inline constexpr int32_t kModuleWordInstance = 37;

}  // namespace vak
