// SPDX-License-Identifier: MIT
// Device set-up faults: what the sample buffers hold before the device fills
// them, and chunks too large for the lengths they are carried in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// ALSA's null capture does not touch the buffer it is given: what it
// "records" is whatever the buffer held, which must be the format's silence.
TEST(SampleBuffers, CaptureFromAnUntouchedBufferIsSilence)
{
    struct Case {
        Args format;
        std::string silence; // one sample
    } const cases[] = {
        {{"-f", "cd"}, std::string(2, '\0')},
        {{"-f", "U8"}, "\x80"},
        {{"-f", "U16_LE", "-c", "2"}, std::string("\0\x80", 2)},
        {{"-f", "U24_3BE", "-r", "44100"}, std::string("\x80\0\0", 3)},
        {{"-f", "FLOAT_LE", "-c", "2", "-r", "48000"}, std::string(4, '\0')},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        const std::string file = dev.path("n.raw");
        // Two files in one run: the second one's buffers are resized, not new.
        Args args = {"-q", "-D", "null", "-d", "1", "-t", "raw"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.push_back(dev.path("first.raw"));
        args.push_back(file);
        const Result r = run(dev, args, {}, TUNKIT_TUNIN);
        ASSERT_EQ(r.status, 0) << c.format[1] << ": " << r.err;
        for (const std::string &name : {dev.path("first.raw"), file}) {
            const std::string bytes = read_file(name);
            ASSERT_FALSE(bytes.empty()) << c.format[1];
            ASSERT_EQ(bytes.size() % c.silence.size(), 0U) << c.format[1];
            size_t wrong = 0;
            for (size_t at = 0; at < bytes.size(); at += c.silence.size())
                wrong += bytes.compare(at, c.silence.size(), c.silence) != 0;
            EXPECT_EQ(wrong, 0U) << c.format[1] << ": samples other than silence in " << name;
        }
    }
}

// 2097153 frames of 32 channels of 64-bit samples are 2^32 + 2048 bits: more
// than one chunk can carry on either target (on the 32-bit one the byte
// count used to wrap to 256 and the transfer wrote past both buffers).
TEST(ChunkGeometry, ChunkBeyondThirtyTwoBitLengthsIsRefused)
{
    TestDevice dev;
    const std::string raw = dev.path("in.raw");
    write_file(raw, std::string(65536, '\0'));
    const Args geometry = {"-D",
                           "null",
                           "-t",
                           "raw",
                           "-c",
                           "32",
                           "-f",
                           "FLOAT64_LE",
                           "-r",
                           "192000",
                           "--period-size=2097153",
                           "--buffer-size=8388612",
                           "-d",
                           "1"};
    struct Case {
        const char *program;
        std::string file;
    } const cases[] = {{TUNKIT_TUNIN, "/dev/null"}, {TUNKIT_TUNOUT, raw}};
    for (const Case &c : cases) {
        Args args = geometry;
        args.push_back(c.file);
        const Result r = run(dev, args, {}, c.program);
        EXPECT_EQ(r.status, 1) << c.program << ": " << r.err;
        EXPECT_TRUE(contains(r.err, ": set_params:")) << r.err;
        EXPECT_TRUE(contains(r.err, "Period of 2097153 frames is too large for one chunk of "
                                    "2048-bit frames\n"))
            << r.err;
    }
}

} // namespace
} // namespace tunkit::testing
