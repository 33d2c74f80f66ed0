// ds_transfer.h - copying the current observation into the caller's variables.
#pragma once

#include <cstdint>

#include "frame/fn_abi.h"
#include "frame/fn_instance.h"

namespace vak {

// 0, or the status of the failure (not recorded).
int32_t TransferToVariables(Slot* slot, CallFrame* frame);

}  // namespace vak
