// vh_notices.cpp - the host's errors, inserts and reports.
#include "host/core/vh_notices.h"

#include <cstdio>
#include <utility>

namespace vh {

// Records what goes wrong or is reported during a run in lists guarded by one mutex. An unexpected
// call is stored in a list of its own and then passes through Error, so it also shows among the
// errors. Inserts are filed under the calling thread and leave when taken, and reports are handed
// over whole.
void Notices::Error(std::string text) {
    if (printErrors_) std::fprintf(stderr, "vakhost: error: %s\n", text.c_str());
    trace_.Add(kTraceError, 0, {}, text);
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(text));
}

void Notices::RecordUnexpected(int32_t vector, int32_t entry, const std::string& text) {
    {
        // The inner scope drops the lock before Error takes it again: std::mutex is not recursive,
        // so it must not be held across that call.
        std::lock_guard<std::mutex> lock(mutex_);
        unexpected_.push_back(text);
    }
    trace_.Add(vector >= 0 ? vector : kTraceUnusedVector, entry, {}, text);
    Error(text);
}

void Notices::ClearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
    unexpected_.clear();
}

void Notices::SetInserts(std::vector<std::string> inserts) {
    std::lock_guard<std::mutex> lock(mutex_);
    inserts_[std::this_thread::get_id()] = std::move(inserts);
}

std::vector<std::string> Notices::TakeInserts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    auto it = inserts_.find(std::this_thread::get_id());
    if (it == inserts_.end()) return out;
    out.swap(it->second);
    inserts_.erase(it);
    return out;
}

const std::vector<std::string>& Notices::inserts() const {
    static const std::vector<std::string> kNone;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inserts_.find(std::this_thread::get_id());
    return it == inserts_.end() ? kNone : it->second;
}

void Notices::Report(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a line that starts with the prefix counts; TakeReports empties the lines but leaves
    // this count.
    if (line.rfind("ERROR:", 0) == 0) ++reportedErrors_;
    reports_.push_back(std::move(line));
}

std::vector<std::string> Notices::TakeReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(reports_);
    return out;
}

}  // namespace vh
