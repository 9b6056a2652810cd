// SPDX-License-Identifier: MIT
// Where the meter goes when the audio itself goes to standard output.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// The stream on standard output holds exactly the captured samples; the
// meter lines (and the newline that ends them) are on standard error.
TEST(MeterStreams, CaptureToStandardOutputKeepsTheMeterOnStandardError)
{
    struct Case {
        Args options;
        unsigned channels;
        const char *shown; // a piece of the meter output
    } const cases[] = {
        {{"-V", "mono"}, 1, "| "},   {{"-V", "mono", "-"}, 1, "| "},
        {{"-vv"}, 1, "| "},          {{"-V", "stereo", "-c", "2"}, 2, "|"},
        {{"-vvv"}, 1, "Max peak ("},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        dev.add(PcmSpec{});
        Args args = {"-D", "tunkit", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-d", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(dev, args, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
        EXPECT_EQ(r.out.size(), 16000U * c.channels) << c.options[0];
        EXPECT_TRUE(r.out == pattern_bytes("S16_LE", c.channels, 0, 8000)) << c.options[0];
        EXPECT_TRUE(contains(r.err, c.shown)) << c.options[0] << ": " << r.err;
    }
}

// A stop signal ends the meter line on standard error too.
TEST(MeterStreams, StopSignalEndsTheMeterLineOffTheStream)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    Process p(dev, {"-D", "tunkit", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-vv", "-"},
              TUNKIT_TUNIN);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.size() % 2, 0U);
    EXPECT_TRUE(r.out == pattern_bytes("S16_LE", 1, 0, static_cast<long long>(r.out.size() / 2)));
    EXPECT_TRUE(contains(r.err, "\r")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nAborted by signal Interrupt...\n")) << r.err;
}

} // namespace
} // namespace tunkit::testing
