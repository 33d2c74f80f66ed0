// vh_trace.cpp - the ordered record of every call the module makes.
#include <cstdio>

#include "host/core/vh_internal.h"

namespace vh {

// Appends calls to one ordered list, optionally echoing each to stderr, and answers questions
// about that list by scanning it. Echoing does not depend on recording, so a disabled trace can
// still print. The echo comes first because text is then moved into the record.
void Trace::Add(int32_t vector, int32_t entry, std::array<int64_t, 4> args, std::string text) {
    if (print_) {
        std::fprintf(stderr, "vakhost trace: %d/%d %lld %lld %lld %lld %s\n", vector, entry,
                     static_cast<long long>(args[0]), static_cast<long long>(args[1]),
                     static_cast<long long>(args[2]), static_cast<long long>(args[3]),
                     text.c_str());
    }
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(TraceRecord{vector, entry, args, std::move(text)});
}

size_t Trace::Count(int32_t vector, int32_t entry) const {
    size_t n = 0;
    for (const TraceRecord& r : records_) n += r.vector == vector && r.entry == entry;
    return n;
}

int64_t Trace::Find(int32_t vector, int32_t entry, size_t from) const {
    for (size_t i = from; i < records_.size(); ++i) {
        if (records_[i].vector == vector && records_[i].entry == entry) return static_cast<int64_t>(i);
    }
    return -1;
}

// Takes the earliest match for each pair and resumes just after it, so one record never serves
// twice: asking for the same pair two times needs two calls. An empty list is true.
bool Trace::InOrder(const std::vector<std::pair<int32_t, int32_t>>& calls) const {
    size_t from = 0;
    for (const auto& [vector, entry] : calls) {
        int64_t at = Find(vector, entry, from);
        if (at < 0) return false;
        from = static_cast<size_t>(at) + 1;
    }
    return true;
}

// Returns copies, which stay valid after Clear or further calls.
std::vector<TraceRecord> Trace::Calls(int32_t vector, int32_t entry) const {
    std::vector<TraceRecord> out;
    for (const TraceRecord& r : records_) {
        if (r.vector == vector && r.entry == entry) out.push_back(r);
    }
    return out;
}

}  // namespace vh
