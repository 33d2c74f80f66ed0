// ds_outcome.cpp - SYSRC and SYSMSG: the outcome of the task's last call.
#include <cstring>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnSysrc(CallFrame* frame, double* result) {
    StatusBlock* sb = GetStatusBlock(TaskOf(frame));
    SetNumResult(result, sb->sysrc);
    return kStatusOk;
}

int32_t FnSysmsg(CallFrame* frame, CharValue* result) {
    StatusBlock* sb = GetStatusBlock(TaskOf(frame));
    // Nothing to hand out leaves the result area and the message alone.
    if (sb->messageLen <= 0 || CharResultCapacity(result) == 0) {
        result->length = 0;
        return kStatusOk;
    }
    PutCharResult(result, sb->message, sb->messageLen);
    // The message is handed out once.
    std::memset(sb->message, ' ', static_cast<size_t>(sb->messageLen));
    sb->messageLen = 0;
    return kStatusOk;
}

}  // namespace vak
