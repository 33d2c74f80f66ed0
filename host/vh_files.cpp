// vh_files.cpp - file services of the stand-in host: filerefs, files,
// directories, information lists.
#include "host/vh_host.h"

namespace vh {

void Host::BuildFiles() {}

}  // namespace vh
