// vh_os_internal.h - what the two implementations of the system layer share.
#pragma once

#include "host/os/vh_os.h"

namespace vh::os {

// Counts a call of `kind`; true (errno set) when it is to fail.
bool Injected(Call kind);

}  // namespace vh::os
