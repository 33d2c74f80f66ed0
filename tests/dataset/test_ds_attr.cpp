// test_ds_attr.cpp
#include <gtest/gtest.h>
