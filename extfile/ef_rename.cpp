// ef_rename.cpp - DCREATE, RENAME and MODEXIST.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnDcreate(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnRename(CallFrame*, double*) { return kStatusFailed; }
int32_t FnModexist(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
