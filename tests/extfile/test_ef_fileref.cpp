#include <gtest/gtest.h>

#include "tests/harness/vt_fault.h"

TEST(EfFileref, Builds) { vt::World world; }
