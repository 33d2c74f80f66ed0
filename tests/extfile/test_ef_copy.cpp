#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfCopy, Builds) { vt::World world; }
