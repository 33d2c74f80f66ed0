// ef_fileref.cpp - FEXIST, FILENAME, FILEREF, FILEEXIST and PATHNAME.
// Placeholder until written: each reports failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFexist(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFilename(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFileref(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFileexist(CallFrame*, double*) { return kStatusFailed; }
int32_t FnPathname(CallFrame*, CharValue*) { return kStatusFailed; }

}  // namespace vak
