// ef_info.h - a file's information list, as the information functions and
// FCOPY's log fetch it.
#pragma once

#include <cstdint>

#include "contract/vc_files.h"
#include "frame/fn_instance.h"

namespace vak {

// Fetches the information list of an open file handle into *list; returns
// the host status (0 on success).  On failure *list is null.
int32_t FetchInfoList(void* handle, InfoList** list);

// Makes the slot's information list current: kept while it exists and is not
// stale, else released and fetched again.  Returns 0 or the failing host
// status, which the caller records.
int32_t RefreshInfoList(Slot* slot);

}  // namespace vak
