// fn_args.h - reading arguments and writing results: the layer every
// function implementation stands on.
//
// Call-frame rules (read these before writing an implementation):
//  * The host calls an implementation with a CallFrame and, for functions
//    with a result, the address of that result: a double for numeric
//    functions, a CharValue for character functions.  SET gets no result.
//  * Argument k (0-based) is present when k < argCount and its value address
//    is not null.  A numeric argument is a double; the host's missing values
//    are the doubles with all exponent bits set (IsMissing).  A character
//    argument is blank-padded, never NUL-terminated, and its length is read
//    as a 32-bit count.
//  * Implementations read arguments and write results only through the
//    functions below; nothing outside frame/ touches an ArgSlot or a
//    CharValue itself.
//  * Every call records its outcome (SetStatus) before it returns, so that
//    SYSRC and SYSMSG report it; only those two leave it alone.
//  * To reject an argument: `return RejectArg(frame, k, status);` records
//    the status, flags argument k and returns kStatusArgError.  Set the
//    documented failure result first.
//  * A character result is written with at most `capacity` bytes of text,
//    blank-padded over the whole capacity (PutCharResult, also for an empty
//    text), and its length stored.
//  * Return kStatusOk, kStatusArgError, kStatusFailed or
//    kStatusCharBackFailed, and never let an exception or a longjmp of the
//    module's own leave the implementation.
//
// An implementation reads its arguments into locals, validates them,
// computes, records the outcome and returns:
//
//     int32_t FnDnum(CallFrame* frame, double* result) {
//         Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
//         if (!dir) {
//             SetNumResult(result, 0);
//             return RejectArg(frame, 0, kStatusBadIdentifier);
//         }
//         SetNumResult(result, dir->memberCount);
//         SetStatus(TaskOf(frame), 0);
//         return kStatusOk;
//     }
#pragma once

#include <cstdint>

#include "contract/vc_call.h"
#include "frame/fn_instance.h"
#include "frame/fn_values.h"

namespace vak {

inline void* TaskOf(const CallFrame* frame) { return frame->task; }
inline int32_t ArgCount(const CallFrame* frame) { return frame->argCount; }
inline uint8_t CallerKind(const CallFrame* frame) { return frame->callerKind; }
// The call site's work area word, which the host keeps between calls.
inline void* SiteWork(const CallFrame* frame) { return frame->siteWork; }
inline void SetSiteWork(CallFrame* frame, void* work) { frame->siteWork = work; }

// ---- arguments -------------------------------------------------------------

inline bool ArgPresent(const CallFrame* frame, int32_t k) {
    return k >= 0 && k < frame->argCount && k < kMaxArgs && frame->args[k].value != nullptr;
}
// Bit 0x04 of the host's attributes: the argument cannot receive a value back.
inline bool ArgIsReadOnly(const CallFrame* frame, int32_t k) {
    return ArgPresent(frame, k) && (frame->args[k].attributes & kArgReadOnly) != 0;
}

// Numeric argument k, or the plain missing value when it is absent.
inline double NumArg(const CallFrame* frame, int32_t k) {
    return ArgPresent(frame, k) ? *static_cast<const double*>(frame->args[k].value) : MissingValue();
}
// True when numeric argument k is absent or one of the host's missing values.
inline bool NumArgMissing(const CallFrame* frame, int32_t k) { return IsMissing(NumArg(frame, k)); }

// Numeric argument k truncated toward zero, when it is present, not missing
// and within [lo, hi]; false otherwise (and *out untouched).
bool IntArg(const CallFrame* frame, int32_t k, int32_t lo, int32_t hi, int32_t* out);

// A character value as address and 32-bit length; an absent argument is
// {nullptr, 0}.
struct TextArg {
    const char* text;
    int32_t length;
};
TextArg CharArg(const CallFrame* frame, int32_t k);
// The same without trailing blanks.
TextArg TrimmedArg(const CallFrame* frame, int32_t k);
// Present and not all blanks.
inline bool CharArgGiven(const CallFrame* frame, int32_t k) { return TrimmedArg(frame, k).length > 0; }
// The writable text of a character argument (named-variable services hand
// values back through it); null when absent.
char* CharArgBuffer(CallFrame* frame, int32_t k);
// Stores `text` into the variable of character argument k: its new length is
// max(len, its current length) capped at its capacity, and the text is
// blank-padded to that length.  Returns the new length (0 when absent).
int32_t StoreCharArg(CallFrame* frame, int32_t k, const char* text, int32_t len);

// What an identifier argument must name.
enum class SlotUse : int32_t {
    kDataSet,    // an open data set
    kFile,       // an open file or directory member (kinds 1 and 3)
    kDirectory,  // an open directory (kind 2)
};
// The open slot that argument 1 names, or null when it names none of that use.
Slot* OpenSlotArg(const CallFrame* frame, SlotUse use);

// Records `status`, flags argument k as the invalid one and returns
// kStatusArgError.
int32_t RejectArg(CallFrame* frame, int32_t k, int32_t status);

// ---- results ---------------------------------------------------------------

inline void SetNumResult(double* result, double value) { *result = value; }
inline void SetMissingResult(double* result) { *result = MissingValue(); }

// Functions whose result is a return code: the result is the SYSRC value of
// `status`, which is recorded; the call itself succeeds.
inline int32_t ResultFromStatus(CallFrame* frame, double* result, int32_t status) {
    *result = SetStatus(TaskOf(frame), status);
    return kStatusOk;
}
// Records `status` and returns the failure status.
inline int32_t Fail(CallFrame* frame, int32_t status) {
    SetStatus(TaskOf(frame), status);
    return kStatusFailed;
}

// Copies min(len, capacity) bytes of `text` into the result, blank-padded to
// its capacity, and stores that count as the result length, which it
// returns.  With nothing to copy the whole capacity is blanks, length 0.
int32_t PutCharResult(CharValue* result, const char* text, int32_t len);
inline void ClearCharResult(CharValue* result) { result->length = 0; }
// For results built in place: the text area, its usable capacity (0 to
// 2^31 - 1) and the length to store.
inline char* CharResultText(CharValue* result) { return result->text; }
int32_t CharResultCapacity(const CharValue* result);
inline void SetCharResultLength(CharValue* result, int32_t length) { result->length = length; }

}  // namespace vak
