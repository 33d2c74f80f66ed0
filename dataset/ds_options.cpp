// ds_options.cpp - the option scanner's set-up and release.
#include "dataset/ds_options.h"

#include <cstring>

#include "dataset/ds_host.h"
#include "frame/fn_instance.h"

namespace vak {
namespace {

// Gives the caller a host scanner running over a private copy of an option text, and later takes
// both away. The two functions are a pair on one OptionScan and need the same task, because the
// copy goes back to that task's pool.
constexpr int32_t kScanModeStart = 83;
constexpr int32_t kScanModeEnd = 82;

}  // namespace

int32_t StartOptionScan(void* task, const char* text, int32_t len, OptionScan* scan) {
    *scan = OptionScan{nullptr, nullptr};
    if (len < 0) len = 0;
    // The extra zeroed byte ends the copy in NUL: a 5-byte text takes 6 bytes. Adding in 64 bits
    // keeps INT32_MAX + 1 from overflowing.
    scan->copy = static_cast<char*>(PoolAlloc(TaskPool(task), int64_t{len} + 1, kPoolZeroed));
    if (!scan->copy) return kStatusNoMemory;
    if (len > 0) std::memcpy(scan->copy, text, static_cast<size_t>(len));

    scan->scanner = HostScannerCreate(CurrentServiceHandle());
    if (!scan->scanner) {  // without one the options would be dropped unseen
        PoolFree(TaskPool(task), scan->copy, 0, kPoolFreeNoSize);
        scan->copy = nullptr;
        return kStatusNoMemory;
    }
    HostScannerStart(scan->scanner);
    HostScannerText(scan->scanner, scan->copy, len);
    HostScannerMode(scan->scanner, kScanModeStart);
    return 0;
}

void EndOptionScan(void* task, OptionScan* scan) {
    if (scan->scanner) {
        HostScannerMode(scan->scanner, kScanModeEnd);
        HostScannerEnd(scan->scanner);
        HostScannerFree(scan->scanner);
    }
    // Freed after the scanner, which was given this pointer.
    if (scan->copy) PoolFree(TaskPool(task), scan->copy, 0, kPoolFreeNoSize);
    *scan = OptionScan{nullptr, nullptr};
}

}  // namespace vak
