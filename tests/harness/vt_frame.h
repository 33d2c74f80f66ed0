// vt_frame.h - call frames as a host builds them, for calling
// implementations directly.
#pragma once

#include <deque>
#include <string>

#include "contract/vc_call.h"

namespace vt {

class Frame {
public:
    explicit Frame(void* task, uint8_t callerKind = vak::kCallerDataStep) {
        frame_.task = task;
        frame_.callerKind = callerKind;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    Frame& Num(double value) {
        nums_.push_back(value);
        return Add(&nums_.back());
    }
    // A character argument, blank-padded to `capacity` when that is longer.
    Frame& Char(std::string text, size_t capacity = 0) {
        const int64_t length = static_cast<int64_t>(text.size());
        if (capacity > text.size()) text.resize(capacity, ' ');
        texts_.push_back(std::move(text));
        chars_.push_back(vak::CharValue{static_cast<int64_t>(texts_.back().size()), length, texts_.back().data()});
        return Add(&chars_.back());
    }
    Frame& Omit() { return Add(nullptr); }

    vak::CallFrame* get() { return &frame_; }
    bool Flagged(int32_t k) const { return frame_.args[k].error != 0; }

private:
    Frame& Add(void* value) {
        frame_.args[frame_.argCount++].value = value;
        return *this;
    }
    vak::CallFrame frame_{};
    std::deque<double> nums_;  // stable addresses
    std::deque<std::string> texts_;
    std::deque<vak::CharValue> chars_;
};

}  // namespace vt
