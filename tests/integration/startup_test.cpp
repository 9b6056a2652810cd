#include <gtest/gtest.h>

#include "test_device.h"
