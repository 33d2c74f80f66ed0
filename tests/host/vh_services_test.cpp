// vh_services_test.cpp - members, catalogs, names and the caller's variables.
#include <gtest/gtest.h>
