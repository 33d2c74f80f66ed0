// test_ds_open.cpp
#include <gtest/gtest.h>
