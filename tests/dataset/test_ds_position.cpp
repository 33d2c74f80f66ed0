// test_ds_position.cpp
#include <gtest/gtest.h>
