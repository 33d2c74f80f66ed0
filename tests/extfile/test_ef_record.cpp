#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfRecord, Builds) { vt::World world; }
