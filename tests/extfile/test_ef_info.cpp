#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfInfo, Builds) { vt::World world; }
