// vh_services.cpp - members, catalogs, name checks, numeric formatting and
// the caller's variables.
#include "host/vh_services.h"

#include "host/vh_internal.h"

namespace vh {

Host::ServiceState& Host::serviceState() {
    if (!services_) services_ = std::make_shared<ServiceState>();
    return *services_;
}

void Host::BuildServices() {}

}  // namespace vh
