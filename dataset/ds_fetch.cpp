// ds_fetch.cpp - FETCH, FETCHOBS and SET.
#include <cstring>

#include "contract/vc_dataset.h"
#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "dataset/ds_transfer.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Reads observations from an open data set and, when SET is in force, transfers them to variables.
// FnFetch reads the next one and FnFetchobs a numbered one, either directly through InlineRead or
// by stepping from the slot's counter in StepRelative. FnSet leaves a flag in the slot that
// TransferUnlessNoset consults after each successful read. The slot's obsMark, relativeObs and
// at-start flag carry the position between calls, so a change to one path must keep them
// consistent for the other.
inline constexpr int32_t kStatusFirstObsActive = static_cast<int32_t>(0x8001D84Eu);
inline constexpr int32_t kStatusObsLimitActive = static_cast<int32_t>(0x8001D84Fu);
inline constexpr int32_t kStatusNoBackward = static_cast<int32_t>(0x8001F86Du);
inline constexpr int32_t kStatusNoteUnavailable = static_cast<int32_t>(0x8001F84Bu);
// Positive, unlike the errors above, so tests for a negative status let it through and it has to
// be checked separately.
inline constexpr int32_t kStatusEndOfData = 0x801;

constexpr int32_t kOptionsCapacity = 256;

// The options argument, upper-cased; keywords are plain substrings of it,
// and no other text is looked at.
struct FetchOptions {
    char text[kOptionsCapacity];
    int32_t length = 0;

    // Being a substring test, it finds ABS in ABSOLUTE as well.
    bool Has(const char* keyword) const {
        return FindText(text, length, keyword, static_cast<int32_t>(std::strlen(keyword))) >= 0;
    }
};

void ReadOptions(const CallFrame* frame, int32_t k, FetchOptions* options) {
    const TextArg arg = TrimmedArg(frame, k);
    // Text beyond 256 characters is dropped, so a keyword that starts there has no effect.
    options->length = arg.length < kOptionsCapacity ? arg.length : kOptionsCapacity;
    if (options->length <= 0) return;
    std::memcpy(options->text, arg.text, static_cast<size_t>(options->length));
    UpperInPlace(options->text, options->length);
}

// A read through the engine handle's own method table, settling the
// handle's counters as the vector entry would.
int32_t InlineRead(EngineRequest* request, int32_t method) {
    // The method index selects the kind of read: FnFetch passes 0 and FnFetchobs passes 1 for an
    // absolute read.
    auto* engine = static_cast<EngineHandle*>(request->dataSet);
    int32_t status = engine->methods[method](request);
    engine->lastStatus = status;
    // The handle's failed state counts as a failure even when the method returned 0. For an inline
    // request HostReadFailed then decides the status returned.
    if (status != 0 || (engine->state & kEngineFailed)) {
        if (request->flags & kRequestInline) status = HostReadFailed(request, status);
    } else {
        if (request->flags & kRequestInline) engine->obsRead += 1;
        engine->record = request->record;
    }
    return status;
}

// The outcome of a successful read: the transfer when SET is in force.
int32_t TransferUnlessNoset(Slot* slot, CallFrame* frame, const FetchOptions& options) {
    // NOSET suppresses the transfer for this call; the slot's flag stays set for the next one.
    if ((slot->flags & kSlotSetFlag) && !options.Has("NOSET")) return TransferToVariables(slot, frame);
    return 0;
}

// Relative FETCHOBS: from the observation that the slot's counter names,
// or from the first after a restart, one read per observation.
int32_t StepRelative(Slot* slot, int64_t obsnum) {
    EngineRequest request{};
    request.dataSet = slot->dsHandle;
    request.note = slot->position;
    request.operation = kOpTakeNote;
    int32_t status = HostDsNote(&request);

    // The counter cannot be used when the engine must restart, no mark exists, the data set is
    // still at its start or the note is unavailable. An absolute read zeroes obsMark, so the
    // relative read after it comes through here.
    const bool restart = (slot->capabilities & kCapRestart) || slot->obsMark == 0 ||
                         (status == 0 && (slot->accessFlags & kAccessAtStart)) ||
                         StatusClass(status) == kStatusNoteUnavailable;
    if (!restart) {
        if (status != 0) return status;
        slot->obsMark = request.obs;
    } else {
        request.operation = kOpStart;
        HostDsPoint(&request);
        request.operation = kOpReadNext;
        status = HostDsRead(&request);
        if (status != 0) return status;
        // The read above delivered the first observation, so both counters start at 1.
        slot->obsMark = 1;
        slot->relativeObs = 1;
    }

    // From observation 1 to number 5 the distance is 4, so four forward reads follow. After a
    // restart asking for number 1 it is 0, and the read already made is the answer.
    const int64_t distance = obsnum - slot->relativeObs;
    if (distance > 0 || restart) {
        request.operation = kOpReadForward;
        for (int64_t k = 0; k < distance; ++k) {
            status = HostDsRead(&request);
            if (status < 0) return status;
            slot->relativeObs += 1;
            // Past the end every further read reports the end again: the
            // counter reaches the number without reading to it.
            if (StatusClass(status) == kStatusEndOfData) {
                slot->relativeObs = obsnum;
                break;
            }
        }
        return status;
    }

    if (!(slot->capabilities & kCapBackward) || !(slot->accessFlags & kAccessAddressable)) return kStatusNoBackward;
    request.operation = kOpReadBackward;
    // Going from 10 to 7 takes three reads, and the counter drops with each one, so it stays right
    // if a later read fails.
    for (int64_t k = 0; k < -distance; ++k) {
        status = HostDsRead(&request);
        if (status < 0) return status;
        slot->relativeObs -= 1;
    }
    return status;
}

}  // namespace

int32_t FnFetch(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    SetNumResult(result, 0);
    FetchOptions options;
    ReadOptions(frame, 1, &options);

    EngineRequest request{};
    request.dataSet = slot->dsHandle;
    request.position = slot->position;
    request.operation = kOpReadNext;
    request.flags = kRequestInline;
    const int32_t status = InlineRead(&request, 0);
    // The end of the data leaves here too, as a nonzero status, before a transfer could use a
    // record that was not read.
    if (status != 0) return ResultFromStatus(frame, result, status);

    return ResultFromStatus(frame, result, TransferUnlessNoset(slot, frame, options));
}

int32_t FnFetchobs(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    const double number = NumArg(frame, 1);
    // The range is checked before the conversion to an integer, which would be undefined for a
    // missing or huge value. Fractions are truncated, so 2.9 asks for observation 2.
    if (IsMissing(number) || number < 1.0 || number > kTwoTo53) return ResultFromStatus(frame, result, kStatusBadNumber);
    const auto obsnum = static_cast<int64_t>(number);

    SetNumResult(result, 0);
    FetchOptions options;
    ReadOptions(frame, 2, &options);
    const bool absolute = options.Has("ABS") || (slot->accessFlags & kAccessAbsolute);

    // Both refusals come before either kind of read, so the position is unchanged.
    if (slot->accessFlags & kAccessFirstObs) return ResultFromStatus(frame, result, kStatusFirstObsActive);
    if (slot->accessFlags & kAccessObsLimit) return ResultFromStatus(frame, result, kStatusObsLimitActive);

    int32_t status = 0;
    if (absolute) {
        EngineRequest request{};
        request.dataSet = slot->dsHandle;
        request.obs = obsnum;
        request.flags = kRequestInline;
        request.operation = kOpReadAbsolute;
        status = InlineRead(&request, 1);
        // Clears the mark even when the read failed, since the slot's counter no longer describes
        // the position.
        slot->obsMark = 0;
    } else {
        status = StepRelative(slot, obsnum);
    }
    if (status != 0) return ResultFromStatus(frame, result, status);

    status = TransferUnlessNoset(slot, frame, options);
    // Cleared after both the read and the transfer succeed; until then the flag can still make
    // StepRelative start over.
    if (status == 0) slot->accessFlags &= ~kAccessAtStart;
    return ResultFromStatus(frame, result, status);
}

int32_t FnSet(CallFrame* frame) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);
    // Affects later fetches through this identifier; nothing is transferred by this call.
    slot->flags |= kSlotSetFlag;
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
