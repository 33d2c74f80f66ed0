// ds_position.cpp - values of the current observation, and positioning.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnGetvarc(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnGetvarn(CallFrame*, double*) { return kStatusFailed; }
int32_t FnRewind(CallFrame*, double*) { return kStatusFailed; }
int32_t FnNote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnPoint(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDropnote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnCurobs(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
