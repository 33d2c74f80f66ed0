// fn_args.cpp - the argument and result layer.
#include "frame/fn_args.h"

#include "frame/fn_text.h"

namespace vak {

// Turns the host's raw argument slots into checked values and writes text back within the caller's
// capacity. The readers of single arguments test ArgPresent before touching a slot, so an omitted
// argument yields false, null or an empty text. Both writers of character values take their bound
// from CharResultCapacity, while slot lookups and rejections work on the task the frame carries.
bool IntArg(const CallFrame* frame, int32_t k, int32_t lo, int32_t hi, int32_t* out) {
    if (!ArgPresent(frame, k)) return false;
    const double x = NumArg(frame, k);
    // Compared as reals, before the conversion: converting an out-of-range
    // real is undefined.  A real below lo or above hi is out of range even
    // where it would truncate to lo or hi.
    if (IsMissing(x) || x < static_cast<double>(lo) || x > static_cast<double>(hi)) return false;
    *out = static_cast<int32_t>(x);
    return true;
}

TextArg CharArg(const CallFrame* frame, int32_t k) {
    if (!ArgPresent(frame, k)) return {nullptr, 0};
    const auto* value = static_cast<const CharValue*>(frame->args[k].value);
    const int32_t length = static_cast<int32_t>(value->length);
    // A length that is negative as 32 bits counts as empty, which also keeps TrimmedArg's widening
    // to uint64_t from making it a huge count.
    if (!value->text || length < 0) return {value->text, 0};
    return {value->text, length};
}

TextArg TrimmedArg(const CallFrame* frame, int32_t k) {
    TextArg arg = CharArg(frame, k);
    arg.length = static_cast<int32_t>(TrimmedLength(arg.text, static_cast<uint64_t>(arg.length)));
    return arg;
}

char* CharArgBuffer(CallFrame* frame, int32_t k) {
    if (!ArgPresent(frame, k)) return nullptr;
    return static_cast<CharValue*>(frame->args[k].value)->text;
}

int32_t StoreCharArg(CallFrame* frame, int32_t k, const char* text, int32_t len) {
    if (!ArgPresent(frame, k)) return 0;
    auto* variable = static_cast<CharValue*>(frame->args[k].value);
    const int32_t capacity = CharResultCapacity(variable);
    const int64_t current = variable->length < 0 ? 0 : variable->length;
    int64_t wanted = len > current ? len : current;
    // With capacity 10 and current length 6, a 3-byte text gives 6, its last three bytes blank,
    // and a 12-byte text gives 10.
    const int32_t n = static_cast<int32_t>(wanted < capacity ? wanted : capacity);
    if (n > 0) CopyPadded(text, len < 0 ? 0 : len, variable->text, n);
    variable->length = n;
    return n;
}

Slot* OpenSlotArg(const CallFrame* frame, SlotUse use) {
    Slot* slot = SlotFromArg(TaskOf(frame), frame);
    if (!slot) return nullptr;
    switch (use) {
        case SlotUse::kDataSet: return slot->dsHandle ? slot : nullptr;
        // Directories use fileHandle too, so only the kind tells these two uses apart.
        case SlotUse::kFile: return slot->fileHandle && slot->kind != kSlotDirectory ? slot : nullptr;
        case SlotUse::kDirectory: return slot->fileHandle && slot->kind == kSlotDirectory ? slot : nullptr;
    }
    return nullptr;
}

int32_t RejectArg(CallFrame* frame, int32_t k, int32_t status) {
    SetStatus(TaskOf(frame), status);
    // Bounded by kMaxArgs, not by argCount, so an argument the caller omitted can be flagged as
    // well.
    if (k >= 0 && k < kMaxArgs) frame->args[k].error = 1;
    return kStatusArgError;
}

int32_t CharResultCapacity(const CharValue* result) {
    if (result->capacity <= 0 || !result->text) return 0;
    return result->capacity > INT32_MAX ? INT32_MAX : static_cast<int32_t>(result->capacity);
}

int32_t PutCharResult(CharValue* result, const char* text, int32_t len) {
    const int32_t capacity = CharResultCapacity(result);
    // With capacity 8, a length of 12 is cut to 8, and a length of 3 leaves five blanks after the
    // text.
    const int32_t n = !text || len <= 0 ? 0 : (len < capacity ? len : capacity);
    result->length = n;
    // An empty text blank-fills the area too: a host may show all of it.
    if (capacity > 0) CopyPadded(text, n, result->text, capacity);
    return n;
}

}  // namespace vak
