// SPDX-License-Identifier: MIT
// Start-up faults: closed standard descriptors.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// Runs the program with some standard descriptors closed by the shell
// redirections in `closing` (such as "<&- >&- 2>&-"); the exit status.
int run_closed(const TestDevice &dev, const std::string &closing, const Args &args,
               const std::string &program = TUNKIT_TUNOUT)
{
    Args argv = {"sh", "-c", "exec \"$@\" " + closing, "sh", "env"};
    const std::vector<std::string> env = dev.env();
    argv.insert(argv.end(), env.begin(), env.end());
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string word; emulator >> word;)
        argv.push_back(word);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv).status;
}

uint32_t le32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// A capture whose messages (an overrun, the meter) would have gone to a
// closed descriptor: the file holds exactly the header and the data it
// announces.
TEST(ClosedDescriptors, CaptureFileHoldsOnlyItsData)
{
    struct Case {
        std::string closing;
        Args options;
    } const cases[] = {
        {">&- 2>&-", {}},
        {"2>&-", {}},
        {"<&- >&- 2>&-", {"-vv"}},
        {"<&- >&- 2>&-", {"-V", "mono"}},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.xrun_at = 3000;
        dev.add(pcm_spec);
        const std::string file = dev.path("x.wav");
        Args args = {"-D", "tunkit", "-f", "S16_LE", "-r", "8000", "-d", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        EXPECT_EQ(run_closed(dev, c.closing, args, TUNKIT_TUNIN), 0) << c.closing;
        const std::string bytes = read_file(file);
        ASSERT_GE(bytes.size(), 44U) << c.closing;
        EXPECT_EQ(le32(bytes, 40), 16000U) << c.closing;
        EXPECT_EQ(bytes.size(), 44U + 16000U) << c.closing;
        EXPECT_TRUE(bytes.substr(44) == pattern_bytes("S16_LE", 1, 0, 8000)) << c.closing;
    }
}

// Playback with standard error closed: the announcement is not played.
TEST(ClosedDescriptors, PlaybackSendsOnlyTheSamplesToTheDevice)
{
    for (const std::string closing : {"2>&-", "<&- >&- 2>&-"}) {
        TestDevice dev;
        dev.add(PcmSpec{});
        const std::string input = pattern_bytes("S16_LE", 1, 0, 4096);
        const std::string file = dev.path("in.raw");
        write_file(file, input);
        EXPECT_EQ(run_closed(dev, closing, {"-D", "tunkit", "-f", "S16_LE", "-vv", file}), 0)
            << closing;
        const std::string played = dev.output_of();
        ASSERT_GE(played.size(), input.size()) << closing;
        EXPECT_TRUE(played.substr(0, input.size()) == input) << closing;
        EXPECT_EQ(played.find_first_not_of('\0', input.size()), std::string::npos) << closing;
    }
}

} // namespace
} // namespace tunkit::testing
