// ef_file.h - what the record functions share with the open functions: the
// separator tables of a file slot and the slot's number.
#pragma once

#include <cstdint>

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

}  // namespace vak
