// fn_catalog.h - the function catalogue and the implementations it names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/vc_call.h"
#include "contract/vc_image.h"

namespace vak {

// Ties the host's function numbering to the code behind it. The count sizes both the row table and
// the catalogue built from it, and the declarations below supply the addresses those rows hold.
// Their signatures come in three shapes, for a numeric result, a character result and no result,
// and each must match the union member its row initialises. Adding a function therefore means a
// declaration here, a row in the table, a new count and a new expected catalogue size.
inline constexpr int32_t kFunctionCount = 67;

// Points to the first of kFunctionCount descriptors in constant storage; the caller must not free
// it.
const FunctionDescriptor* Catalogue();

// Implementations, one per catalogue row; VARFORMAT, VARINFORMAT and
// VARLENGTH share those of VARFMT, VARINFMT and VARLEN.
int32_t FnOpen(CallFrame* frame, double* result);
int32_t FnClose(CallFrame* frame, double* result);
// A character result arrives as a CharValue whose text area and capacity are already set, so the
// implementation fills that area instead of returning a pointer of its own.
int32_t FnAttrc(CallFrame* frame, CharValue* result);
int32_t FnAttrn(CallFrame* frame, double* result);
// Its row allows zero arguments, as does the one for OPEN, so even the first argument may be
// absent.
int32_t FnExist(CallFrame* frame, double* result);
int32_t FnDsname(CallFrame* frame, CharValue* result);
int32_t FnFetch(CallFrame* frame, double* result);
int32_t FnFetchobs(CallFrame* frame, double* result);
int32_t FnGetvarc(CallFrame* frame, CharValue* result);
int32_t FnGetvarn(CallFrame* frame, double* result);
// The only implementation without a result address, hence the only row that uses the union's
// routine member.
int32_t FnSet(CallFrame* frame);
int32_t FnRewind(CallFrame* frame, double* result);
int32_t FnNote(CallFrame* frame, double* result);
int32_t FnPoint(CallFrame* frame, double* result);
int32_t FnDropnote(CallFrame* frame, double* result);
int32_t FnCurobs(CallFrame* frame, double* result);
int32_t FnVarfmt(CallFrame* frame, CharValue* result);
int32_t FnVarinfmt(CallFrame* frame, CharValue* result);
int32_t FnVarlabel(CallFrame* frame, CharValue* result);
int32_t FnVarlen(CallFrame* frame, double* result);
int32_t FnVartranscode(CallFrame* frame, double* result);
int32_t FnVarname(CallFrame* frame, CharValue* result);
int32_t FnVarnum(CallFrame* frame, double* result);
int32_t FnVartype(CallFrame* frame, CharValue* result);
int32_t FnSysrc(CallFrame* frame, double* result);
int32_t FnSysmsg(CallFrame* frame, CharValue* result);
int32_t FnLibref(CallFrame* frame, double* result);
int32_t FnLibname(CallFrame* frame, double* result);
int32_t FnCexist(CallFrame* frame, double* result);
int32_t FnFopen(CallFrame* frame, double* result);
int32_t FnDopen(CallFrame* frame, double* result);
// Takes two to five arguments, typed "nccnc", which gives the type mask 0x2291.
int32_t FnMopen(CallFrame* frame, double* result);
int32_t FnDnum(CallFrame* frame, double* result);
int32_t FnFclose(CallFrame* frame, double* result);
int32_t FnDclose(CallFrame* frame, double* result);
int32_t FnFread(CallFrame* frame, double* result);
int32_t FnDread(CallFrame* frame, CharValue* result);
int32_t FnFget(CallFrame* frame, double* result);
int32_t FnFwrite(CallFrame* frame, double* result);
int32_t FnFput(CallFrame* frame, double* result);
int32_t FnFcol(CallFrame* frame, double* result);
int32_t FnFpos(CallFrame* frame, double* result);
int32_t FnFsep(CallFrame* frame, double* result);
int32_t FnFrewind(CallFrame* frame, double* result);
int32_t FnFnote(CallFrame* frame, double* result);
int32_t FnFpoint(CallFrame* frame, double* result);
int32_t FnFrlen(CallFrame* frame, double* result);
int32_t FnFappend(CallFrame* frame, double* result);
int32_t FnFdelete(CallFrame* frame, double* result);
int32_t FnFcopy(CallFrame* frame, double* result);
int32_t FnFinfo(CallFrame* frame, CharValue* result);
int32_t FnDinfo(CallFrame* frame, CharValue* result);
int32_t FnFoptname(CallFrame* frame, CharValue* result);
int32_t FnDoptname(CallFrame* frame, CharValue* result);
int32_t FnFoptnum(CallFrame* frame, double* result);
int32_t FnDoptnum(CallFrame* frame, double* result);
int32_t FnFexist(CallFrame* frame, double* result);
int32_t FnFilename(CallFrame* frame, double* result);
int32_t FnFileref(CallFrame* frame, double* result);
int32_t FnFileexist(CallFrame* frame, double* result);
int32_t FnPathname(CallFrame* frame, CharValue* result);
int32_t FnDcreate(CallFrame* frame, CharValue* result);
// Has the longest argument list, two to six with only the last numeric: "cccccn" gives the type
// mask 0xA492.
int32_t FnRename(CallFrame* frame, double* result);
int32_t FnModexist(CallFrame* frame, double* result);

}  // namespace vak
