// ds_fetch.cpp - FETCH, FETCHOBS and SET.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnFetch(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFetchobs(CallFrame*, double*) { return kStatusFailed; }
int32_t FnSet(CallFrame*) { return kStatusFailed; }

}  // namespace vak
