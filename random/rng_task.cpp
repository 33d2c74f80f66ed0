// rng_task.cpp - the task stream the frame asks for (frame/fn_stream.h).
#include "frame/fn_stream.h"

#include "random/rng_stream.h"

namespace vak {

rng::Stream* CreateTaskStream(void* task, uint64_t seed) { return rng::CreateStream(task, seed, 0); }

}  // namespace vak
