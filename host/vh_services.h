// vh_services.h - the stand-in host's member, catalog and name services and
// the caller's variables: what tests and tools see of them.
#pragma once

#include "host/vh_host.h"

namespace vh {

struct Host::ServiceState {
    virtual ~ServiceState() = default;
};

}  // namespace vh
