// vh_engine_test.cpp - the data set engine of the stand-in host.
#include <gtest/gtest.h>
