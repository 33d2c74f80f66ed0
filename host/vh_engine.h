// vh_engine.h - the stand-in host's data set engine: what tests and tools
// see of it.
#pragma once

#include "host/vh_host.h"

namespace vh {

struct Host::EngineState {
    virtual ~EngineState() = default;
};

}  // namespace vh
