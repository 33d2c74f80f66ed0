// fn_catalog.h - the function catalogue and the implementations it names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/fn_abi.h"

namespace vak {

struct FunctionDescriptor {
    char name[24];        // upper case, NUL-filled
    uint16_t minArgs;
    uint16_t maxArgs;
    uint32_t kind;        // 0x42
    uint32_t resultFlags;
    uint32_t typeMask;    // 3 bits per argument: 1 numeric, 2 character
};
static_assert(sizeof(FunctionDescriptor) == 40);
static_assert(offsetof(FunctionDescriptor, minArgs) == 24);
static_assert(offsetof(FunctionDescriptor, maxArgs) == 26);
static_assert(offsetof(FunctionDescriptor, kind) == 28);
static_assert(offsetof(FunctionDescriptor, resultFlags) == 32);
static_assert(offsetof(FunctionDescriptor, typeMask) == 36);

// Returned by the provider in mode 1.
struct RegistrationRecord {
    uint32_t count;
    uint32_t zero;
    const FunctionDescriptor* catalogue;
};
static_assert(sizeof(RegistrationRecord) == 16);
static_assert(offsetof(RegistrationRecord, catalogue) == 8);

inline constexpr int32_t kFunctionCount = 67;
inline constexpr int32_t kProviderCatalogue = 1;
inline constexpr int32_t kProviderImplementations = 2;

const FunctionDescriptor* Catalogue();

// Implementations, one per catalogue row; VARFORMAT, VARINFORMAT and
// VARLENGTH share those of VARFMT, VARINFMT and VARLEN.
int32_t FnOpen(CallFrame* frame, double* result);
int32_t FnClose(CallFrame* frame, double* result);
int32_t FnAttrc(CallFrame* frame, CharValue* result);
int32_t FnAttrn(CallFrame* frame, double* result);
int32_t FnExist(CallFrame* frame, double* result);
int32_t FnDsname(CallFrame* frame, CharValue* result);
int32_t FnFetch(CallFrame* frame, double* result);
int32_t FnFetchobs(CallFrame* frame, double* result);
int32_t FnGetvarc(CallFrame* frame, CharValue* result);
int32_t FnGetvarn(CallFrame* frame, double* result);
int32_t FnSet(CallFrame* frame);
int32_t FnRewind(CallFrame* frame, double* result);
int32_t FnNote(CallFrame* frame, double* result);
int32_t FnPoint(CallFrame* frame, double* result);
int32_t FnDropnote(CallFrame* frame, double* result);
int32_t FnCurobs(CallFrame* frame, double* result);
int32_t FnVarfmt(CallFrame* frame, CharValue* result);
int32_t FnVarinfmt(CallFrame* frame, CharValue* result);
int32_t FnVarlabel(CallFrame* frame, CharValue* result);
int32_t FnVarlen(CallFrame* frame, double* result);
int32_t FnVartranscode(CallFrame* frame, double* result);
int32_t FnVarname(CallFrame* frame, CharValue* result);
int32_t FnVarnum(CallFrame* frame, double* result);
int32_t FnVartype(CallFrame* frame, CharValue* result);
int32_t FnSysrc(CallFrame* frame, double* result);
int32_t FnSysmsg(CallFrame* frame, CharValue* result);
int32_t FnLibref(CallFrame* frame, double* result);
int32_t FnLibname(CallFrame* frame, double* result);
int32_t FnCexist(CallFrame* frame, double* result);
int32_t FnFopen(CallFrame* frame, double* result);
int32_t FnDopen(CallFrame* frame, double* result);
int32_t FnMopen(CallFrame* frame, double* result);
int32_t FnDnum(CallFrame* frame, double* result);
int32_t FnFclose(CallFrame* frame, double* result);
int32_t FnDclose(CallFrame* frame, double* result);
int32_t FnFread(CallFrame* frame, double* result);
int32_t FnDread(CallFrame* frame, CharValue* result);
int32_t FnFget(CallFrame* frame, double* result);
int32_t FnFwrite(CallFrame* frame, double* result);
int32_t FnFput(CallFrame* frame, double* result);
int32_t FnFcol(CallFrame* frame, double* result);
int32_t FnFpos(CallFrame* frame, double* result);
int32_t FnFsep(CallFrame* frame, double* result);
int32_t FnFrewind(CallFrame* frame, double* result);
int32_t FnFnote(CallFrame* frame, double* result);
int32_t FnFpoint(CallFrame* frame, double* result);
int32_t FnFrlen(CallFrame* frame, double* result);
int32_t FnFappend(CallFrame* frame, double* result);
int32_t FnFdelete(CallFrame* frame, double* result);
int32_t FnFcopy(CallFrame* frame, double* result);
int32_t FnFinfo(CallFrame* frame, CharValue* result);
int32_t FnDinfo(CallFrame* frame, CharValue* result);
int32_t FnFoptname(CallFrame* frame, CharValue* result);
int32_t FnDoptname(CallFrame* frame, CharValue* result);
int32_t FnFoptnum(CallFrame* frame, double* result);
int32_t FnDoptnum(CallFrame* frame, double* result);
int32_t FnFexist(CallFrame* frame, double* result);
int32_t FnFilename(CallFrame* frame, double* result);
int32_t FnFileref(CallFrame* frame, double* result);
int32_t FnFileexist(CallFrame* frame, double* result);
int32_t FnPathname(CallFrame* frame, CharValue* result);
int32_t FnDcreate(CallFrame* frame, CharValue* result);
int32_t FnRename(CallFrame* frame, double* result);
int32_t FnModexist(CallFrame* frame, double* result);

}  // namespace vak
