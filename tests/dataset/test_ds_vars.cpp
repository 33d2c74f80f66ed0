// test_ds_vars.cpp
#include <gtest/gtest.h>
