// fn_abi.h - the records the host passes to every function implementation.
//
// Call-frame rules (read these before writing an implementation):
//  * The host calls an implementation with a CallFrame and, for functions
//    with a result, the address of that result: a double for numeric
//    functions, a CharValue for character functions.  SET gets no result.
//  * Argument k (0-based) is present when k < argCount and its value address
//    is not null.  Read arguments only through the accessors below.
//  * A numeric argument is a double; the host's missing values are NaNs.
//  * A character argument is a CharValue: blank-padded, never NUL-terminated;
//    its length is read as a 32-bit count.
//  * To reject an argument, set its error flag (RejectArg) and return
//    kStatusArgError; the outcome must already be recorded for SYSRC.
//  * A character result is written with at most `capacity` bytes of text and
//    its length is stored in `length`.
//  * Every implementation returns one of the kStatus values below and never
//    lets an exception or a longjmp of its own leave the module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

// Statuses an implementation returns to the host.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusArgError = 120836;                        // 0x1D804
inline constexpr int32_t kStatusFailed = static_cast<int32_t>(0x8001D84Au);
inline constexpr int32_t kStatusCharBackFailed = static_cast<int32_t>(0x8001D802u);

// The host's plain missing value.
inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

struct ArgSlot {
    uint8_t attributes;   // 0x04: the argument cannot receive a value back
    uint8_t error;        // set to 1 to name this argument as the invalid one
    uint8_t reserved[6];
    void* value;          // double* or CharValue*, null when omitted
};
static_assert(sizeof(ArgSlot) == 16);
static_assert(offsetof(ArgSlot, attributes) == 0);
static_assert(offsetof(ArgSlot, error) == 1);
static_assert(offsetof(ArgSlot, value) == 8);

// Character value descriptor; also the character result descriptor.
struct CharValue {
    int64_t capacity;
    int64_t length;
    char* text;
};
static_assert(sizeof(CharValue) == 24);
static_assert(offsetof(CharValue, capacity) == 0);
static_assert(offsetof(CharValue, length) == 8);
static_assert(offsetof(CharValue, text) == 16);

inline constexpr uint8_t kCallerDataStep = 'h';
inline constexpr uint8_t kCallerNamed = 'x';
inline constexpr int32_t kMaxArgs = 6;

struct CallFrame {
    void* task;           // task context of the calling task
    void* hostReserved;
    void* siteWork;       // call-site work area, kept by the host between calls
    uint8_t callerKind;   // kCallerDataStep, kCallerNamed, ...
    uint8_t reserved[7];
    int32_t argCount;
    int32_t reserved2;
    ArgSlot args[kMaxArgs];  // the host provides as many as the maximum count

    bool HasArg(int32_t k) const { return k < argCount && args[k].value != nullptr; }
    const double* NumArg(int32_t k) const {
        return HasArg(k) ? static_cast<const double*>(args[k].value) : nullptr;
    }
    const CharValue* CharArg(int32_t k) const {
        return HasArg(k) ? static_cast<const CharValue*>(args[k].value) : nullptr;
    }
    void RejectArg(int32_t k) { args[k].error = 1; }
};
static_assert(offsetof(CallFrame, task) == 0);
static_assert(offsetof(CallFrame, siteWork) == 16);
static_assert(offsetof(CallFrame, callerKind) == 24);
static_assert(offsetof(CallFrame, argCount) == 32);
static_assert(offsetof(CallFrame, args) == 40);

using NumericImpl = int32_t (*)(CallFrame*, double*);
using CharImpl = int32_t (*)(CallFrame*, CharValue*);
using RoutineImpl = int32_t (*)(CallFrame*);

}  // namespace vak
