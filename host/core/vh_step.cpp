// The end of a step, and the lines the host reports to the user.
#include <mutex>

#include "host/core/vh_internal.h"
#include "host/dataset/vh_engine.h"
#include "host/files/vh_files.h"

namespace vh {

void Host::Report(std::string line) {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (line.rfind("ERROR:", 0) == 0) ++reportedErrors_;
    reports_.push_back(std::move(line));
}

std::vector<std::string> Host::TakeReports() {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    std::vector<std::string> out;
    out.swap(reports_);
    return out;
}

void Host::CloseStep(Task* task) {
    if (task == nullptr) return;
    // Files and directories first: a data set step's output is committed
    // last, as the engine closes after the step's own statements.
    CloseTaskFiles(*this, task->context());
    CloseTaskDataSets(*this, task->context());
}

}  // namespace vh
