// ds_attr.cpp - ATTRC and ATTRN: attributes of an open data set by keyword.
#include "frame/fn_catalog.h"

namespace vak {

int32_t FnAttrc(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnAttrn(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
