// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "report.h"

namespace tunkit {
namespace {

std::string_view here()
{
    // current() is evaluated here, as an argument, so it describes here() and not function_of().
    return function_of(std::source_location::current());
}

TEST(Report, FunctionNameIsTheBareName)
{
    EXPECT_EQ(here(), "here");
}

// The signatures as GCC and clang spell them, anonymous namespaces included.
TEST(Report, FunctionNameOutOfEitherCompilersSignature)
{
    EXPECT_EQ(bare_function_name("void tunkit::playback(char*)"), "playback");
    EXPECT_EQ(bare_function_name("void tunkit::{anonymous}::here()"), "here");
    EXPECT_EQ(bare_function_name("void tunkit::(anonymous namespace)::here()"), "here");
    EXPECT_EQ(bare_function_name("ssize_t tunkit::safe_read(int, void*, size_t)"), "safe_read");
    // The argument list ends the name; the bracketed template arguments behind it must not be
    // taken for a part of it.
    EXPECT_EQ(bare_function_name("void tunkit::error(Site, Args ...) [with Args = {}]"), "error");
    EXPECT_EQ(bare_function_name("int main(int, char**)"), "main");
    // A lambda goes under the name of the function around it: neither its own spelling nor
    // operator() may come out.
    EXPECT_EQ(bare_function_name("tunkit::test_wavefile(int, u_char*, size_t)::<lambda(size_t)>"),
              "test_wavefile");
    EXPECT_EQ(bare_function_name("auto tunkit::test_wavefile(int, u_char *, size_t)::(anonymous "
                                 "class)::operator()(size_t) const"),
              "test_wavefile");
}

} // namespace
} // namespace tunkit
