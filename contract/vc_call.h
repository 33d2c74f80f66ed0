// vc_call.h - the call of a function: the frame the host passes to every
// implementation, its argument slots, character values and the statuses an
// implementation returns.
//
// Inside the module, implementations read arguments and write results through
// frame/fn_args.h, not through these records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

// Statuses an implementation returns to the host.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusArgError = 120836;                        // 0x1D804
inline constexpr int32_t kStatusFailed = static_cast<int32_t>(0x8001D84Au);
inline constexpr int32_t kStatusCharBackFailed = static_cast<int32_t>(0x8001D802u);

inline constexpr uint8_t kArgReadOnly = 0x04;

struct ArgSlot {
    uint8_t attributes;   // kArgReadOnly: the argument cannot receive a value back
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
