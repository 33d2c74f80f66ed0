// vh_notices.h - what the host records and tells: the problems the module
// caused, the inserts of the next status text, the lines it reports to the
// user, and the log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/vh_log.h"
#include "host/core/vh_trace.h"

namespace vh {

// Tasks on several threads write at once: every member locks.
class Notices {
public:
    explicit Notices(Trace& trace) : trace_(trace) {}

    // Problems the module caused (bad arguments, unexpected calls, pool
    // misuse), traced and printed to stderr as they happen.
    void Error(std::string text);
    const std::vector<std::string>& errors() const { return errors_; }
    void SetErrorPrint(bool on) { printErrors_ = on; }  // default on
    // A call of an entry the host does not have (trap entries): an error too.
    void RecordUnexpected(int32_t vector, int32_t entry, const std::string& text);
    const std::vector<std::string>& unexpected() const { return unexpected_; }
    void ClearErrors();  // and the unexpected calls

    // The inserts of the next status text (vector 0 entry 144, or an entry
    // that fails), as raw bytes; the status text takes them.  Kept per
    // thread: a task's call runs on one thread, so a task never formats its
    // status with another task's inserts.
    void SetInserts(std::vector<std::string> inserts);
    std::vector<std::string> TakeInserts();
    const std::vector<std::string>& inserts() const;

    // NOTE, WARNING and ERROR lines of the host's own, in order.
    void Report(std::string line);
    std::vector<std::string> TakeReports();
    uint64_t reportedErrors() const { return reportedErrors_; }

    Log& log() { return log_; }

private:
    Trace& trace_;
    mutable std::mutex mutex_;
    bool printErrors_ = true;
    std::vector<std::string> errors_;
    std::vector<std::string> unexpected_;
    std::map<std::thread::id, std::vector<std::string>> inserts_;
    std::vector<std::string> reports_;
    uint64_t reportedErrors_ = 0;
    Log log_;
};

}  // namespace vh
