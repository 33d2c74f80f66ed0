// ds_exist.cpp - EXIST: members and catalog entries, without opening them.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnExist(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
