// test_ds_exist.cpp
#include <gtest/gtest.h>
