// SPDX-License-Identifier: MIT
// Real underruns and overruns: the program is stopped (SIGSTOP) for longer
// than its buffer, then let go on; the driver has stopped the stream, and the
// program must report how long, recover and carry on to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;

struct XrunCase {
    std::string device;
    bool capture;
    std::string substream;  // in /proc/asound, to see the stream run
};

void PrintTo(const XrunCase &c, std::ostream *os)
{
    *os << (c.capture ? "capture_" : "playback_") << c.device;
}

class Xrun : public ::testing::TestWithParam<XrunCase> {};

// The stopped time the report gives, in ms; NaN when there is no report.
double reported_ms(const std::string &err, const std::string &word)
{
    std::smatch m;
    const std::regex line(word + R"(!!! \(at least (-?[0-9]+\.[0-9]{3}) ms long\))");
    if (!std::regex_search(err, m, line))
        return std::nan("");
    return std::stod(m[1]);
}

TEST_P(Xrun, LengthIsTheTimeTheStreamStood)
{
    const XrunCase &c = GetParam();
    if (c.device.find("Dummy") != std::string::npos && !have_card("Dummy"))
        GTEST_SKIP() << "this kernel has no snd-dummy";
    TestDevice dev;
    constexpr int seconds = 3;
    const Args stream = {"-D", c.device, "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000",
                         "-B", "100000"};
    Args args = with(stream, {"-d", std::to_string(seconds)});
    if (c.capture) {
        args.push_back(dev.path("take.raw"));
    } else {
        const std::string file = dev.path("play.raw");
        write_file(file, signal_bytes("S16_LE", 2, 48000 * seconds));
        args.push_back(file);
    }
    Process p(dev, args, c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
    ASSERT_TRUE(wait_running(c.substream)) << "the stream did not start";
    std::this_thread::sleep_for(300ms);

    // Stopped for ten times the buffer: the driver stops the stream after
    // at most one buffer, and the program sees it when it goes on.
    constexpr auto pause = 1000ms;
    p.signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(pause);
    p.signal(SIGCONT);
    const double paused_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped)
            .count();
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;

    const double ms = reported_ms(r.err, c.capture ? "overrun" : "underrun");
    ASSERT_FALSE(std::isnan(ms)) << r.err;
    std::cout << "stopped for " << paused_ms << " ms, reported " << ms << " ms\n";
    // The stream stood from the moment the buffer ran out (up to 100 ms into
    // the pause) until the program came back; a loaded machine may add to
    // that, never take away.
    EXPECT_GE(ms, paused_ms - 100 - 50) << r.err;
    EXPECT_LE(ms, paused_ms + 1000) << r.err;
    if (c.capture) {
        // The recording goes on to its full length after the overrun.
        EXPECT_EQ(read_file(dev.path("take.raw")).size(), 48000U * 4 * seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Xrun,
    ::testing::Values(XrunCase{"hw:Dummy", false, "Dummy/pcm0p/sub0"},
                      XrunCase{"hw:Dummy", true, "Dummy/pcm0c/sub0"},
                      XrunCase{"plughw:Dummy", false, "Dummy/pcm0p/sub0"},
                      XrunCase{"plughw:Dummy", true, "Dummy/pcm0c/sub0"},
                      XrunCase{"hw:Loopback,0,1", false, "Loopback/pcm0p/sub1"},
                      XrunCase{"hw:Loopback,1,1", true, "Loopback/pcm1c/sub1"}));

}  // namespace
}  // namespace tunkit::testing
