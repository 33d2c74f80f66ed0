// vh_engine.cpp - the data set engine: vector 212, vector 46 entry 44,
// vector 48 entries 39 and 42.
#include "host/vh_engine.h"

#include "host/vh_internal.h"

namespace vh {

Host::EngineState& Host::engineState() {
    if (!engine_) engine_ = std::make_shared<EngineState>();
    return *engine_;
}

void Host::BuildEngine() {}

}  // namespace vh
