// ds_transfer.cpp - TransferToVariables for compiled steps and named variables.
#include "dataset/ds_transfer.h"

namespace vak {

int32_t TransferToVariables(Slot*, CallFrame*) { return kStatusOwnMessage; }

}  // namespace vak
