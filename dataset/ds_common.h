// ds_common.h - what several data set functions share: the slot's positioning
// flags, engine attribute codes and capability bits, statuses, and the
// argument rules common to the variable functions.
#pragma once

#include <cstdint>

#include "contract/vc_call.h"
#include "contract/vc_dataset.h"
#include "frame/fn_instance.h"

namespace vak {

// Statuses.
inline constexpr int32_t kStatusBadNumber = static_cast<int32_t>(0x8000200Au);
inline constexpr int32_t kStatusBadKeyword = static_cast<int32_t>(0x80003816u);
inline constexpr int32_t kStatusOpenFailed = static_cast<int32_t>(0x8001D84Au);
inline constexpr int32_t kStatusNoSuchVariable = static_cast<int32_t>(0x8001F82Du);
inline constexpr int32_t kStatusVariableSkipped = 0x1F874;
// Bits 22 to 30 of a status carry its severity; classes compare without them.
inline constexpr int32_t StatusClass(int32_t status) { return status & static_cast<int32_t>(0x803FFFFFu); }

// Slot::flags.
inline constexpr uint32_t kSlotSetFlag = 0x1;

// Slot::accessFlags.
inline constexpr uint32_t kAccessNoRewrite = 0x8;
inline constexpr uint32_t kAccessWhere = 0x10;
inline constexpr uint32_t kAccessObsLimit = 0x20;
inline constexpr uint32_t kAccessFirstObs = 0x40;
inline constexpr uint32_t kAccessAddressable = 0x80;
inline constexpr uint32_t kAccessAtStart = 0x100;
inline constexpr uint32_t kAccessAbsolute = 0x200;

// Slot::capabilities (engine attribute 15).
inline constexpr uint32_t kCapRewindable = 0x800000;
inline constexpr uint32_t kCapRestart = 0x1000000;
inline constexpr uint32_t kCapBackward = 0x4000000;
// Slot::furtherFlags (engine attribute 32).
inline constexpr uint32_t kFurtherNoAbsolute = 0x100;

// Engine attribute codes the module asks for outside the keyword table.
enum DsAttribute : int32_t {
    kAttrNdel = 5,
    kAttrLrid = 9,
    kAttrCapabilities = 15,
    kAttrRadix = 17,
    kAttrUpdateFlags = 26,
    kAttrFurther = 32,
    kAttrWhere = 35,
    kAttrPrepare = 39,
    kAttrObs = 41,
    kAttrFirstObs = 42,
    kAttrNextGen = 77,
};

inline const NameRecord& NameOf(const Slot& slot) {
    return *reinterpret_cast<const NameRecord*>(slot.nameRecord);
}
static_assert(sizeof(Slot::nameRecord) == sizeof(NameRecord));

// Variable number argument k: finite, 1 to 2147483647, truncated.
bool VarnumArg(const CallFrame* frame, int32_t k, int32_t* varnum);

// The descriptor of variable `varnum`; on failure the inserts of a missing
// variable are set and the status is returned, nothing recorded.
int32_t VarInfoOrInserts(void* task, const Slot& slot, int32_t varnum, VarDescriptor** descriptor);

}  // namespace vak
