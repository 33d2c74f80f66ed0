// ds_outcome.cpp - SYSRC and SYSMSG: the outcome of the task's last call.
#include <cstring>

#include "frame/fn_catalog.h"
#include "frame/fn_instance.h"
#include "frame/fn_text.h"

namespace vak {

int32_t FnSysrc(CallFrame* frame, double* result) {
    StatusBlock* sb = GetStatusBlock(frame->task);
    *result = sb->sysrc;
    return kStatusOk;
}

// The message is handed out once: reading it blanks it.
int32_t FnSysmsg(CallFrame* frame, CharValue* result) {
    StatusBlock* sb = GetStatusBlock(frame->task);
    const int64_t capacity = result->capacity < 0 ? 0 : result->capacity;
    const int32_t n = static_cast<int32_t>(sb->messageLen < capacity ? sb->messageLen : capacity);
    result->length = n;
    if (n == 0) return kStatusOk;
    const int32_t width = capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(capacity);
    CopyPadded(sb->message, n, result->text, width);
    std::memset(sb->message, ' ', static_cast<size_t>(sb->messageLen));
    sb->messageLen = 0;
    return kStatusOk;
}

}  // namespace vak
