#include <gtest/gtest.h>

#include "host/vh_host.h"

TEST(VhFiles, HostBuilds) { vh::Host host; }
