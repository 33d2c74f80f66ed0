// The end of a step, and the lines the host reports to the user.
#include "host/core/vh_internal.h"
#include "host/dataset/vh_engine.h"
#include "host/files/vh_files.h"

namespace vh {

void Host::CloseStep(Task* task) {
    if (task == nullptr) return;
    // Files and directories first: a data set step's output is committed
    // last, as the engine closes after the step's own statements.
    CloseTaskFiles(*this, task->context());
    CloseTaskDataSets(*this, task->context());
}

}  // namespace vh
