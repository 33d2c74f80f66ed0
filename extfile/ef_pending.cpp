// Placeholders for the external file functions not yet in place: each reports
// failure and touches nothing.
#include "frame/fn_catalog.h"

namespace vak {

// The parameters are unnamed because nothing reads them. The result keeps whatever value the
// caller had in it and no task status is recorded, so the return code is the only sign of failure.
int32_t FnFopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnMopen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFclose(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDclose(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFread(CallFrame*, double*) { return kStatusFailed; }
// Functions that answer text take a CharValue instead of a double. Here it is neither cleared nor
// given a length, so a caller must not use it after this return.
int32_t FnDread(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFget(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFwrite(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFput(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFcol(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFpos(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFsep(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFrewind(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFnote(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFpoint(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFrlen(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFappend(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFdelete(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFcopy(CallFrame*, double*) { return kStatusFailed; }
// Each name may have only one definition in a linked program, so a line here has to go when a
// build takes in a working function of that name and signature.
int32_t FnFinfo(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnDinfo(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFoptname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnDoptname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnFoptnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnDoptnum(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFexist(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFilename(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFileref(CallFrame*, double*) { return kStatusFailed; }
int32_t FnFileexist(CallFrame*, double*) { return kStatusFailed; }
int32_t FnPathname(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnDcreate(CallFrame*, CharValue*) { return kStatusFailed; }
int32_t FnRename(CallFrame*, double*) { return kStatusFailed; }
// The signatures must match the declarations exactly: a changed parameter type would make a new
// overload and leave the declared function undefined.
int32_t FnModexist(CallFrame*, double*) { return kStatusFailed; }

}  // namespace vak
