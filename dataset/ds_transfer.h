// ds_transfer.h - copying the current observation into the caller's variables.
#pragma once

#include <cstdint>

#include "contract/vc_call.h"
#include "frame/fn_host.h"
#include "frame/fn_instance.h"

namespace vak {

// 0, or the status of the failure (not recorded).
int32_t TransferToVariables(Slot* slot, CallFrame* frame);

// Formats a message of the module's own making into the insert buffer and
// makes it insert 1, without recording anything; returns 0x80000805 for the
// caller to record (or to reject an argument with).  Recording twice would
// hand the host's formatter the insert only the first time.
template <class... Args>
int32_t OwnMessageStatus(void* task, const char* format, Args... args) {
    StatusBlock* sb = GetStatusBlock(task);
    int32_t len = HostFormat(CurrentServiceHandle(), sb->inserts, kInsertCapacity, format, args...);
    if (len < 0) len = 0;
    if (len > kInsertCapacity) len = kInsertCapacity;
    HostMsgInserts(1, static_cast<const void*>(sb->inserts), static_cast<int>(len));
    return kStatusOwnMessage;
}

}  // namespace vak
