// fn_image.h - the constant blocks the host reads at load time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/vc_image.h"

namespace vak {

// The function-table provider named by the module descriptor.
void* FunctionTableProvider(int32_t mode);

}  // namespace vak
