// ds_common.cpp - helpers shared by the data set functions.
#include "dataset/ds_common.h"

#include "dataset/ds_host.h"
#include "frame/fn_args.h"
#include "frame/fn_text.h"

namespace vak {

bool VarnumArg(const CallFrame* frame, int32_t k, int32_t* varnum) {
    return IntArg(frame, k, 1, INT32_MAX, varnum);
}

int32_t VarInfoOrInserts(void* task, const Slot& slot, int32_t varnum, VarDescriptor** descriptor) {
    const int32_t status = HostVarInfo(slot.dsHandle, varnum, descriptor);
    if (status != 0 && StatusClass(status) == kStatusNoSuchVariable) {
        // The number lives in the task's insert buffer: a host may read the
        // inserts only when the caller records the status.
        char* number = GetStatusBlock(task)->inserts;
        FormatIntField(varnum, number, 10);
        AlignInFieldLength(number, 10, 'L');
        HostMsgInserts(2, static_cast<const void*>(number), 10,
                       static_cast<const void*>(slot.nameRecord), static_cast<int>(sizeof slot.nameRecord));
    }
    return status;
}

}  // namespace vak
