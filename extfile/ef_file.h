// ef_file.h - what the record functions share with the open functions: the
// separator tables of a file slot, the slot's number, and the functions that
// only report a number the slot holds.
#pragma once

#include <cstdint>

#include "contract/vc_call.h"
#include "frame/fn_args.h"
#include "frame/fn_instance.h"

namespace vak {

// Builds the separator table (1 at each of the slot's separator bytes) and
// the non-separator table (its complement) from `separators` and
// `separatorCount`; tables that already exist are refilled.  Returns 0 or
// kStatusNoMemory (the slot keeps what it had).
int32_t BuildSeparatorTables(void* task, Slot* slot);

// The 1-based number of a slot of the task's handle table.
int32_t SlotNumberOf(void* task, const Slot* slot);

// Releases a block the module allocated for a slot (sizes are not kept).
void ReleaseSlotBlock(void* task, void* block);

// DNUM, FCOL, FRLEN: the number `field` reads from the open slot that
// argument 1 names; 0 with the argument rejected when it names none.
template <class Field>
int32_t SlotNumberResult(CallFrame* frame, double* result, SlotUse use, Field field) {
    const Slot* slot = OpenSlotArg(frame, use);
    if (!slot) {
        SetNumResult(result, 0);
        return RejectArg(frame, 0, kStatusBadIdentifier);
    }
    SetNumResult(result, field(*slot));
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
