// ef_copy.cpp - FDELETE and FCOPY.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFdelete(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFcopy(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
