// ds_vars.cpp - the variable metadata functions.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnVarfmt(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarinfmt(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarlabel(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarlen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVartranscode(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVarname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVartype(CallFrame*, CharValue*) { return kStatusFailed; }

}  // namespace vak
