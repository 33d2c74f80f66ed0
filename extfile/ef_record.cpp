// ef_record.cpp - the record buffer: FREAD, FGET, FPUT, FWRITE, FAPPEND, columns, separators, positions, and DREAD.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFread(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDread(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFget(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFwrite(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFput(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFcol(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFpos(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFsep(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFrewind(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFnote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFpoint(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFrlen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFappend(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
