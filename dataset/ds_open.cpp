// ds_open.cpp - OPEN: data set names, options, modes and generations.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnOpen(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
