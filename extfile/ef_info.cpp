// ef_info.cpp - information items of files and directories.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFinfo(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnDinfo(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFoptname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnDoptname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFoptnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDoptnum(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
