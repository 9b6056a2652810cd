// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "report.h"

namespace tunkit {
namespace {

std::string_view here() { return function_of(std::source_location::current()); }

TEST(Report, FunctionNameIsTheBareName)
{
    EXPECT_EQ(here(), "here");
}

} // namespace
} // namespace tunkit
