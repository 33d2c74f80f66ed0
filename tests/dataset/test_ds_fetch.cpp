// test_ds_fetch.cpp
#include <gtest/gtest.h>
