// SPDX-License-Identifier: MIT
// The VU meter and the peak lines of the program, on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

std::string repeat(size_t n, char c)
{
    return std::string(n, c);
}

// frames frames of constant S16_LE samples, one value per channel.
std::string constant(const std::vector<int16_t> &values, size_t frames)
{
    std::string out;
    for (size_t i = 0; i < frames; i++)
        for (int16_t v : values) {
            out += static_cast<char>(v & 0xff);
            out += static_cast<char>((v >> 8) & 0xff);
        }
    return out;
}

// The pieces of output between carriage returns.
std::vector<std::string> meter_lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (size_t at = out.find('\r'); at != std::string::npos;) {
        const size_t next = out.find('\r', at + 1);
        lines.push_back(out.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return lines;
}

const std::vector<std::string> raw = {"-t", "raw", "-f", "S16_LE", "-r", "8000"};

TEST(MeterOutput, MonoMeterLineForEachWrite)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // 16384 is half of full scale: 50 %, 26 cells of '#'.
    const Result r = run(dev, with({"-V", "mono"}, raw), constant({16384}, 2500));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = meter_lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    for (const std::string &line : lines)
        EXPECT_EQ(line, repeat(26, '#') + "+" + repeat(24, ' ') + "| 50%");
}

TEST(MeterOutput, StereoMeterLineShowsBothChannels)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const Result r =
        run(dev, with({"-V", "stereo", "-c", "2"}, raw), constant({16384, -8192}, 2500));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = repeat(17, ' ') + "+" + repeat(16, '#') + " 50%|25%" + repeat(8, '#') +
                           "+" + repeat(27, ' ');
    const auto lines = meter_lines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    for (const std::string &line : lines)
        EXPECT_EQ(line, expected);
}

TEST(MeterOutput, SeparateChannelsShowPeakLinesOnlyAtVerbosityThree)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take");
    write_file(take + ".0", constant({16384}, 2500));
    write_file(take + ".1", constant({8192}, 2500));
    const std::vector<std::string> args = with({"-I", "-c", "2"}, with(raw, {take}));

    Result r = run(dev, with({"-V", "mono"}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = run(dev, with({"-vv"}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n"); // only the end of the meter line that was never drawn

    r = run(dev, with({"-vvv"}, args));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string left =
        "Max peak (1000 samples): 0x00004000 " + repeat(11, '#') + repeat(9, ' ') + " 50%\n";
    const std::string right =
        "Max peak (1000 samples): 0x00002000 " + repeat(6, '#') + repeat(14, ' ') + " 25%\n";
    // Three chunks of 1000 frames, the last one padded with silence.
    EXPECT_EQ(r.out, left + right + left + right + left + right);
}

} // namespace
} // namespace tunkit::testing
