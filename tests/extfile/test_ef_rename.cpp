#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfRename, Builds) { vt::World world; }
