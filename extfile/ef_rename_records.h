// ef_rename_records.h - the records RENAME hands the host beyond those of
// ef_records.h and ds_records.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/vc_dataset.h"
#include "dataset/ds_host.h"
#include "dataset/ds_options.h"
#include "frame/fn_host.h"

namespace vak {

// A catalog entry's description (attribute 5): a counted text.  The area
// holds the longest description a catalog entry keeps; a longer fourth
// argument of RENAME is cut to it.
inline constexpr int32_t kDescriptionMax = 256;
struct Description {
    int16_t length;
    char text[kDescriptionMax];
};
static_assert(sizeof(Description) == 2 + kDescriptionMax);
static_assert(offsetof(Description, text) == 2);

// The record the platform's extension loader is given.
struct ExtensionRecord {
    uint8_t zero[40];
};
static_assert(sizeof(ExtensionRecord) == 40);

}  // namespace vak
