// Placeholders for the data set functions not yet in place: each reports
// failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

// Gives the listed functions a body that returns kStatusFailed without reading the frame. Callers
// have to go by the return value alone: the result area keeps what it held before, and no status
// is recorded for the task. The signatures come in three shapes: a double result, a CharValue
// result and, for FnSet, no result. The linker takes one definition per name and signature, so a
// function given a body elsewhere in the namespace gives up its line here.
int32_t FnOpen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnAttrc(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnAttrn(CallFrame*, double*) { return kStatusFailed; }
int32_t FnExist(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFetch(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFetchobs(CallFrame*, double*) { return kStatusFailed; }
int32_t FnGetvarc(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnGetvarn(CallFrame*, double*) { return kStatusFailed; }
int32_t FnSet(CallFrame*) { return kStatusFailed; }
int32_t FnRewind(CallFrame*, double*) { return kStatusFailed; }
int32_t FnNote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnPoint(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDropnote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnCurobs(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVarfmt(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarinfmt(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarlabel(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarlen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVartranscode(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVarname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnVarnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnVartype(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnCexist(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
