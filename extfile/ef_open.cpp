// ef_open.cpp - FOPEN, DOPEN, MOPEN, DNUM, FCLOSE and DCLOSE.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnMopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFclose(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDclose(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
