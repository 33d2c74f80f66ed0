// fn_stream.h - the one entry the frame needs from the random library.
//
// The frame only creates a task's stream and hands the pointer out; it never
// looks inside.  The random library defines this entry (rng_task.cpp), so the
// frame builds and links without the generators.
#pragma once

#include <cstdint>

namespace vak {

namespace rng {
struct Stream;
}

// The task's stream from the task pool, seeded with `seed`, stream 0; null
// when there is no memory for it.
rng::Stream* CreateTaskStream(void* task, uint64_t seed);

}  // namespace vak
