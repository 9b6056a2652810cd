// SPDX-License-Identifier: MIT
// Help, version and the listings are what their run is for: when standard
// output does not take them, the run reports it and fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using ::testing::HasSubstr;

// Runs the program with standard output on /dev/full, where every write
// fails with ENOSPC.
Result run_into_full_device(const TestDevice &dev, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"env"};
    const std::vector<std::string> env = dev.env();
    argv.insert(argv.end(), env.begin(), env.end());
    const std::string into_full = "exec " TUNKIT_EMULATOR " \"$0\" \"$@\" >/dev/full";
    argv.insert(argv.end(), {"LC_ALL=C", "sh", "-c", into_full, TUNKIT_TUNOUT});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

TEST(StandardOutput, WriteErrorsAreReportedWithStatusOne)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // -l takes the same way out, but writes to standard output only on a
    // machine with a sound card; -l after -L writes the PCM list first.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--version"}, {"-L"}, {"-n"}, {"-L", "-l"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run_into_full_device(dev, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err,
                    HasSubstr(": write error on standard output: No space left on device\n"));
    }
}

// The same runs succeed when the output is taken.
TEST(StandardOutput, TakenOutputGivesStatusZero)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    for (const char *option : {"-h", "--version", "-L"}) {
        SCOPED_TRACE(option);
        const Result r = run(dev, {option});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
}

} // namespace
} // namespace tunkit::testing
