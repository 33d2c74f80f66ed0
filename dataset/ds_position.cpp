// ds_position.cpp - values of the current observation, and positioning.
#include <cstring>

#include "contract/vc_dataset.h"
#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "dataset/ds_transfer.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"

namespace vak {
namespace {

// Reads values of the current observation and moves the position of an open data set. The
// functions find the slot from argument 0, check the other arguments, let a host call do the work
// and record the outcome. NOTE, POINT and DROPNOTE share the slot's notes table: NOTE stores a
// copy of the engine's position under a 1-based number, POINT copies it back into slot->position,
// and DROPNOTE releases it.
inline constexpr int32_t kStatusCannotRewind = static_cast<int32_t>(0x8001D84Du);
inline constexpr int32_t kStatusNoNote = static_cast<int32_t>(0x8041F80Fu);
inline constexpr int32_t kStatusNotAddressable = static_cast<int32_t>(0x8041F842u);
inline constexpr int32_t kStatusBadNote = static_cast<int32_t>(0x80001012u);

// One of the three capabilities is enough for REWIND.
constexpr uint32_t kCapAnyRewind = kCapBackward | kCapRewindable | kCapRestart;

// The data set's name as the single insert of the next message.
void NameInsert(const Slot& slot) {
    HostMsgInserts(1, static_cast<const void*>(slot.nameRecord), static_cast<int>(sizeof slot.nameRecord));
}

// 0 while there is no table, so the upper-bound checks in POINT and DROPNOTE refuse a number
// before notes is indexed.
int32_t NoteCapacity(const Slot& slot) { return slot.notes ? slot.noteCount : 0; }

// The engine's note of the current position, into the second position buffer.
int32_t NoteCurrent(Slot* slot, EngineRequest* request) {
    request->dataSet = slot->dsHandle;
    // CUROBS uses this buffer too, though it wants only request.obs. A note to be kept must
    // therefore be copied out before the next call, as FnNote does.
    request->note = slot->position2;
    request->operation = kOpTakeNote;
    return HostDsNote(request);
}

}  // namespace

int32_t FnGetvarc(CallFrame* frame, CharValue* result) {
    void* task = TaskOf(frame);
    ClearCharResult(result);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);
    int32_t varnum = 0;
    if (!VarnumArg(frame, 1, &varnum)) return RejectArg(frame, 1, kStatusBadNumber);

    VarDescriptor* var = nullptr;
    int32_t status = VarInfoOrInserts(task, *slot, varnum, &var);
    if (status != 0) return RejectArg(frame, 1, status);
    if (var->type != kVarCharacter) return RejectArg(frame, 1, OwnMessageStatus(task, "%1zIncompatible variable types."));

    const int32_t capacity = CharResultCapacity(result);
    // The smaller of the variable's length and the room in the result: a 200-byte variable with a
    // capacity of 80 reads 80 bytes, and a negative length reads none.
    const int32_t length = var->length < 0 ? 0 : (var->length < capacity ? var->length : capacity);
    // The host writes straight into the result text, so the length is set first and a failed read
    // has to clear the result again.
    SetCharResultLength(result, length);
    status = HostDsGetChar(slot->dsHandle, varnum, length, CharResultText(result));
    if (status != 0) {
        ClearCharResult(result);
        return Fail(frame, status);
    }
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnGetvarn(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetMissingResult(result);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);
    int32_t varnum = 0;
    if (!VarnumArg(frame, 1, &varnum)) return RejectArg(frame, 1, kStatusBadNumber);

    VarDescriptor* var = nullptr;
    int32_t status = VarInfoOrInserts(task, *slot, varnum, &var);
    if (status != 0) return RejectArg(frame, 1, status);
    if (var->type != kVarNumeric) return RejectArg(frame, 1, OwnMessageStatus(task, "%1zIncompatible variable types."));

    status = HostDsGetNum(slot->dsHandle, varnum, result);
    if (status != 0) {
        // The host was handed the result itself, so the missing value is set again in case the
        // failed read stored something.
        SetMissingResult(result);
        return Fail(frame, status);
    }
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnRewind(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    if (!(slot->capabilities & kCapAnyRewind)) return ResultFromStatus(frame, result, kStatusCannotRewind);

    EngineRequest request{};
    request.dataSet = slot->dsHandle;
    request.operation = kOpStart;
    const int32_t status = HostDsPoint(&request);
    // The next relative FETCHOBS starts again from the first observation.
    slot->accessFlags |= kAccessAtStart;
    // Both marks are reset whatever HostDsPoint returned; its status is only reported afterwards.
    slot->obsMark = 0;
    return ResultFromStatus(frame, result, status);
}

int32_t FnNote(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    // 0 is what a failure leaves behind, and POINT refuses it because notes count from 1.
    SetNumResult(result, 0);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    // The identifier is 1-based, so note 1 lives in notes[0]; -1 means no buffer could be had.
    const int32_t id = AddSlotBuffer(task, slot);
    if (id == -1) return Fail(frame, kStatusNoMemory);

    EngineRequest request{};
    const int32_t status = NoteCurrent(slot, &request);
    // Kept even when the note fails: the identifier is not handed out, and
    // the buffer goes with the slot.
    if (request.note && slot->positionSize > 0)
        std::memcpy(slot->notes[id - 1], request.note, static_cast<size_t>(slot->positionSize));
    if (status != 0) return Fail(frame, status);
    SetNumResult(result, id);
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnPoint(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);

    const double noteid = NumArg(frame, 1);
    if (IsMissing(noteid)) return ResultFromStatus(frame, result, kStatusBadNumber);
    // -1 needs no stored note: the request goes out with slot->position as it stands.
    if (noteid == -1.0) {
        slot->lastPositioning = kOpReadBackward;
    } else {
        // Compared as doubles before the cast, since casting a value outside the int32_t range is
        // undefined. Fractions are cut off after the check: with a capacity of 3, 2.7 uses
        // notes[1], while 3.2 is refused.
        if (noteid < 1.0 || noteid > static_cast<double>(NoteCapacity(*slot)))
            return ResultFromStatus(frame, result, kStatusBadNumber);
        const void* note = slot->notes[static_cast<int32_t>(noteid) - 1];
        // The number is in range but its entry holds no note, which has a status of its own with
        // the data set's name as insert.
        if (!note) {
            NameInsert(*slot);
            return ResultFromStatus(frame, result, kStatusNoNote);
        }
        if (slot->position && slot->positionSize > 0) std::memcpy(slot->position, note, static_cast<size_t>(slot->positionSize));
        // Stored in the slot before the host call, so it stays set even when that call fails.
        slot->lastPositioning = kOpPointAtNote;
    }

    EngineRequest request{};
    request.dataSet = slot->dsHandle;
    request.position = slot->position;
    request.operation = slot->lastPositioning;
    return ResultFromStatus(frame, result, HostDsPoint(&request));
}

int32_t FnDropnote(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    // 1 stands for "not dropped" and is what a rejected argument leaves; 0 is set only once the
    // buffer has been released.
    SetNumResult(result, 1);
    // A file's notes live in the same table.
    Slot* slot = SlotFromArg(task, frame);
    if (!slot || (!slot->dsHandle && !slot->fileHandle)) return RejectArg(frame, 0, kStatusBadIdentifier);
    int32_t noteid = 0;
    if (!VarnumArg(frame, 1, &noteid)) return RejectArg(frame, 1, kStatusBadNumber);

    // Only the upper bound is tested here, so the index needs VarnumArg to deliver 1 or more.
    if (noteid <= NoteCapacity(*slot) && slot->notes[noteid - 1]) {
        FreeSlotBuffer(task, slot, noteid - 1);
        SetNumResult(result, 0);
        SetStatus(task, 0);
        return kStatusOk;
    }
    return ResultFromStatus(frame, result, kStatusBadNote);
}

int32_t FnCurobs(CallFrame* frame, double* result) {
    SetMissingResult(result);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);
    // Not an error for the caller: the function returns kStatusOk with a missing result, and the
    // reason is found only in the recorded status.
    if (!(slot->accessFlags & kAccessAddressable)) {
        NameInsert(*slot);
        SetStatus(TaskOf(frame), kStatusNotAddressable);
        return kStatusOk;
    }

    EngineRequest request{};
    const int32_t status = NoteCurrent(slot, &request);
    if (status != 0) return Fail(frame, status);
    // A double holds every integer exactly only up to 2^53, so a larger observation number is
    // reported as kTwoTo53 rather than rounded.
    SetNumResult(result, request.obs > static_cast<int64_t>(kTwoTo53) ? kTwoTo53 : static_cast<double>(request.obs));
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
