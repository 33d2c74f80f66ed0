// vh_fsadmin.cpp - directory creation, renames, the module list, options and
// the password extension of the stand-in host.
#include "host/vh_host.h"

namespace vh {

void Host::BuildAdmin() {}

}  // namespace vh
