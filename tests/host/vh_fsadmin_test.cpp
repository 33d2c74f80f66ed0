#include <gtest/gtest.h>

#include "host/vh_host.h"

TEST(VhFsAdmin, HostBuilds) { vh::Host host; }
