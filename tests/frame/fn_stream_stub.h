// fn_stream_stub.h - the frame tests' CreateTaskStream: no generators, only
// a record of what the frame asked for.
#pragma once

#include <cstdint>

#include "frame/fn_stream.h"

namespace vak::test {

struct StreamRequests {
    int32_t count = 0;         // requests so far
    void* task = nullptr;      // of the last request
    uint64_t seed = 0;         // of the last request
    bool answerNull = false;   // answer as if the task pool were exhausted
};

// Reset between tests that look at it.
StreamRequests& TaskStreamRequests();

// What a granted request returns: a token the frame stores and never reads.
rng::Stream* StubStream();

}  // namespace vak::test
