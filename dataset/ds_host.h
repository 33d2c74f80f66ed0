// ds_host.h - typed wrappers of the host entries the data set functions call:
// the data set engine (vector 212), libraries and catalogs (vector 48).
#pragma once

#include <cstdint>

#include "frame/fn_host.h"

namespace vak {

// Vector 212 entry 11: closes a data set; negative on failure.
inline int32_t HostDsClose(void* dataSet) {
    return HostEntry<int32_t (*)(void*, int32_t)>(212, 11)(dataSet, 0);
}

// Vector 212 entry 23: releases a SET binding; negative on failure.
inline int32_t HostBindingRelease(void* binding) {
    return HostEntry<int32_t (*)(void*)>(212, 23)(binding);
}

}  // namespace vak
