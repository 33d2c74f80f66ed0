// ds_vars.cpp - the variable metadata functions.
#include <algorithm>
#include <cstring>

#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Answers questions about the variables of an open data set. Most functions set a default result,
// get the descriptor through DescriptorArg, copy one property out of it and finish with Succeed.
// When DescriptorArg returns null it has already recorded the outcome, so they return its status
// and the default stands. VARNUM goes the other way, from a name to a number, and therefore checks
// its arguments and asks the host itself.
constexpr int32_t kStatusBadVarName = static_cast<int32_t>(0x8001F809u);
constexpr int32_t kNameLocal = 256;
constexpr int32_t kFormatted = 256;
constexpr int32_t kShownName = 32;

// Steps 2 to 4 of every function but VARNUM: the descriptor of the variable
// that arguments 1 and 2 name.  Null when they name none; the outcome is
// then recorded, the argument flagged and *status is what to return.
const VarDescriptor* DescriptorArg(CallFrame* frame, int32_t* status) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) {
        *status = RejectArg(frame, 0, kStatusBadIdentifier);
        return nullptr;
    }
    int32_t varnum = 0;
    if (!VarnumArg(frame, 1, &varnum)) {
        *status = RejectArg(frame, 1, kStatusBadNumber);
        return nullptr;
    }
    VarDescriptor* descriptor = nullptr;
    int32_t found = VarInfoOrInserts(TaskOf(frame), *slot, varnum, &descriptor);
    if (found == 0 && !descriptor) found = kStatusFailed;  // success without a descriptor is none
    if (found != 0) {
        *status = RejectArg(frame, 1, found);
        return nullptr;
    }
    // Borrowed: the callers read from it at once and free nothing.
    return descriptor;
}

int32_t Succeed(CallFrame* frame) {
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

// The format-name builder: name, width and decimals as a program writes
// them ("PCT6.1", "8.2" for a blank name); empty when there is no format.
void PutFormatName(CharValue* result, const char* name, int16_t nameLength, int16_t w, int16_t d) {
    // A null name or a negative length counts as a blank name.
    const int32_t n = name ? std::max<int32_t>(nameLength, 0) : 0;
    // All three parts must be empty for there to be no format: a blank name with width 8 still
    // gives "8.". The result then stays as the caller cleared it.
    if (TrimmedLength(name, static_cast<uint64_t>(n)) == 0 && w == 0 && d == 0) return;
    const char* text = n > 0 ? name : "";

    char formatted[kFormatted];
    void* context = CurrentServiceHandle();
    int32_t length = 0;
    // A zero width or decimal count is left out, but the point is written in all four forms, for
    // it marks the text as a format. With the name PCT, width 6 and decimals 0 give "PCT6.", width
    // 0 and decimals 2 give "PCT.2", and both 0 give "PCT.".
    if (w == 0 && d == 0)
        length = HostFormat(context, formatted, kFormatted, "%*b.", n, text);
    else if (w == 0)
        length = HostFormat(context, formatted, kFormatted, "%*b.%d", n, text, static_cast<int>(d));
    else if (d == 0)
        length = HostFormat(context, formatted, kFormatted, "%*b%d.", n, text, static_cast<int>(w));
    else
        length = HostFormat(context, formatted, kFormatted, "%*b%d.%d", n, text, static_cast<int>(w),
                            static_cast<int>(d));
    // A negative length from the host becomes an empty result, and a length beyond the buffer is
    // cut to it.
    PutCharResult(result, formatted, std::clamp(length, 0, kFormatted));
}

void FreeName(void* task, char* name, const char* local) {
    // Only a name that moved to the pool is freed; comparing it with the caller's local buffer
    // tells the two apart.
    if (name != local) PoolFree(TaskPool(task), name, 0, kPoolFreeNoSize);
}

}  // namespace

int32_t FnVarfmt(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    PutFormatName(result, var->formatName, var->formatNameLength, var->formatWidth, var->formatDecimals);
    return Succeed(frame);
}

int32_t FnVarinfmt(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    PutFormatName(result, var->informatName, var->informatNameLength, var->informatWidth,
                  var->informatDecimals);
    return Succeed(frame);
}

int32_t FnVarlabel(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    PutCharResult(result, var->label, var->labelLength);
    return Succeed(frame);
}

int32_t FnVarlen(CallFrame* frame, double* result) {
    // 0 is what the caller sees when no variable is found.
    SetNumResult(result, 0);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    SetNumResult(result, var->length);
    return Succeed(frame);
}

int32_t FnVartranscode(CallFrame* frame, double* result) {
    // Missing, not 0, is the failure value here, because 0 is a real answer.
    SetMissingResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    // The flag says that the variable is not transcoded, so the answer is its opposite.
    SetNumResult(result, (var->flags & kVarNotTranscoded) ? 0 : 1);
    return Succeed(frame);
}

int32_t FnVarname(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    PutCharResult(result, var->name, var->nameLength);
    return Succeed(frame);
}

int32_t FnVartype(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    int32_t status = 0;
    const VarDescriptor* var = DescriptorArg(frame, &status);
    if (!var) return status;
    // Every type other than numeric is reported as "C".
    PutCharResult(result, var->type == kVarNumeric ? "N" : "C", 1);
    return Succeed(frame);
}

int32_t FnVarnum(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    // Stays 0 when the name is rejected or not found, which no variable has as its number, since
    // they count from 1.
    SetNumResult(result, 0);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    // A working copy: the name is upper-cased in place.
    const TextArg arg = CharArg(frame, 1);
    char local[kNameLocal];
    char* name = local;
    // 256 bytes fit the local buffer; 257 need a pool block, which every way out from here on has
    // to release through FreeName.
    if (arg.length > kNameLocal) {
        name = static_cast<char*>(PoolAlloc(TaskPool(task), arg.length, kPoolRawSmall));
        if (!name) return Fail(frame, kStatusNoMemory);
    }
    // Skipped for an empty argument, whose text pointer may not be valid for memcpy.
    if (arg.length > 0) std::memcpy(name, arg.text, static_cast<size_t>(arg.length));

    // Checks the name as it was passed, before trailing blanks are cut and letters raised.
    if (HostCheckName(name, arg.length) != 0) {
        // The message shows at most 32 bytes: a 40-byte name is cut to its first 32, and a shorter
        // one is padded with blanks.
        const int32_t shownLength = std::min(arg.length, kShownName);
        NamePart shown;
        shown.length = static_cast<int16_t>(shownLength);
        CopyPadded(name, shownLength, shown.text, kShownName);
        HostMsgInserts(2, static_cast<const void*>(&shownLength), 4, static_cast<const void*>(&shown),
                       static_cast<int>(sizeof shown));
        // The message has its own copy in shown, so the name can go before the rejection.
        FreeName(task, name, local);
        return RejectArg(frame, 1, kStatusBadVarName);
    }

    // Trailing blanks and case do not count in the lookup: "age   " has length 6, is trimmed to 3
    // and is searched as "AGE".
    const auto trimmed = static_cast<int32_t>(TrimmedLength(name, static_cast<uint64_t>(arg.length)));
    UpperInPlace(name, trimmed);
    int32_t varnum = 0;
    const int32_t status = HostVarFind(slot->dsHandle, name, trimmed, &varnum);
    // Freed before the status is looked at, so that a failed lookup releases it too.
    FreeName(task, name, local);
    if (status != 0) return Fail(frame, status);

    SetNumResult(result, varnum);
    return Succeed(frame);
}

}  // namespace vak
