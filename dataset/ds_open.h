// ds_open.h - what OPEN shares with EXIST.
#pragma once

#include <cstdint>

#include "contract/vc_call.h"
#include "contract/vc_dataset.h"

namespace vak {

// Appends the generation suffix that argument 3 asks for to the member name
// of `name`.  0, or the 1-based number of the argument to reject (1 or 3).
int32_t GenerationLookup(const CallFrame* frame, NameRecord* name);

// The default library reference in `lib8`, or WORK when the host has none.
void DefaultLibrary(char* lib8);

}  // namespace vak
