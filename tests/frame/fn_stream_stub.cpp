// fn_stream_stub.cpp - see fn_stream_stub.h.
#include "tests/frame/fn_stream_stub.h"

namespace vak {
namespace test {
namespace {

constinit StreamRequests g_requests{};
// Only the address of these bytes matters: it gives a non-null pointer aligned to 8, and nothing
// here reads through it.
alignas(8) constinit unsigned char g_token[8]{};

}  // namespace

StreamRequests& TaskStreamRequests() { return g_requests; }

rng::Stream* StubStream() { return reinterpret_cast<rng::Stream*>(g_token); }

}  // namespace test

rng::Stream* CreateTaskStream(void* task, uint64_t seed) {
    test::StreamRequests& r = test::TaskStreamRequests();
    ++r.count;
    r.task = task;
    r.seed = seed;
    // The request is recorded before this choice, so a refused one counts too.
    return r.answerNull ? nullptr : test::StubStream();
}

}  // namespace vak
