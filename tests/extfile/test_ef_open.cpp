#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfOpen, Builds) { vt::World world; }
