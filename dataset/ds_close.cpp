// ds_close.cpp - CLOSE and DSNAME: the end of an identifier and its name.
#include <algorithm>

#include "contract/vc_dataset.h"
#include "dataset/ds_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

const NameRecord& NameOf(const Slot& slot) { return *reinterpret_cast<const NameRecord*>(slot.nameRecord); }

int32_t SlotNumber(void* task, const Slot* slot) {
    return static_cast<int32_t>(slot - GetStatusBlock(task)->slots) + 1;
}

}  // namespace

static_assert(sizeof(Slot::nameRecord) == sizeof(NameRecord));

int32_t FnClose(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);

    // The binding is forgotten whether or not its release succeeded, so a
    // second CLOSE does not release it again; a failed release keeps the data
    // set open and the identifier valid.
    if (slot->binding) {
        const int32_t status = HostBindFree(slot->binding);
        slot->binding = nullptr;
        if (status < 0) return ResultFromStatus(frame, result, status);
    }

    const int32_t status = HostDsClose(slot->dsHandle);
    FreeSlot(task, SlotNumber(task, slot));
    return ResultFromStatus(frame, result, status < 0 ? status : 0);
}

int32_t FnDsname(CallFrame* frame, CharValue* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    const NameRecord& name = NameOf(*slot);
    char joined[256];
    const int32_t length = JoinParts(
        joined, sizeof joined, '.',
        {{name.library, static_cast<int32_t>(TrimmedLength(name.library, sizeof name.library))},
         {name.member, std::clamp<int32_t>(name.memberLength, 0, sizeof name.member)},
         {name.memberType, static_cast<int32_t>(TrimmedLength(name.memberType, sizeof name.memberType))}});
    PutCharResult(result, joined, length);
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
