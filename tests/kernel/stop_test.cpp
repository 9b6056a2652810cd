// SPDX-License-Identifier: MIT
// Ctrl-C on a real driver: the sound stops at once (the queued half second
// is dropped, not played out) and the program exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct StopCase {
    std::string device;
    std::string substream;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.device;
}

class Interrupt : public ::testing::TestWithParam<StopCase> {};

bool running(const std::string &substream)
{
    std::ifstream status("/proc/asound/" + substream + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("state: RUNNING", 0) == 0)
            return true;
    return false;
}

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Plays the file on the device and, once the stream has run for a while,
// sends `sig`. Returns the milliseconds from the signal to the stream's stop
// and to the program's end.
struct Stopped {
    double silent_ms = -1, exit_ms = -1;
    Result result;
};

Stopped stop_with(const TestDevice &dev, const StopCase &c, const std::string &file, int sig)
{
    Process p(dev, {"-D", c.device, "-B", "500000", "-t", "raw", "-f", "S16_LE", "-c", "2", "-r",
                    "48000", file});
    Stopped s;
    if (!wait_running(c.substream)) {
        ADD_FAILURE() << "the stream did not start";
        return s;
    }
    std::this_thread::sleep_for(300ms);
    const auto sent = Clock::now();
    p.signal(sig);
    while (ms_since(sent) < 2000) {
        if (!running(c.substream)) {
            s.silent_ms = ms_since(sent);
            break;
        }
        std::this_thread::sleep_for(200us);
    }
    s.result = p.wait();
    s.exit_ms = ms_since(sent);
    return s;
}

// A drain would play the queued buffer out: half a second. After SIGINT the
// sound must stop within 50 ms more than twice what the guest takes for the
// same when the program is killed outright (SIGKILL, same stream), measured
// in the same run: under emulation alone that is a few milliseconds, and it
// grows with a slower or busier machine, which a fixed bound would not. The
// program must be gone within 100 ms more than twice a killed one's end: its
// orderly end closes the device and writes the report, which emulated takes
// tens of milliseconds (natively, a few). The bounds hold for the best
// of five tries, so that one try a loaded machine happens to hold up cannot
// fail the test; in every try the sound must still stop before the buffer
// could have played out.
TEST_P(Interrupt, StopsTheSoundAndExitsAtOnce)
{
    const StopCase &c = GetParam();
    const std::string card = c.substream.substr(0, c.substream.find('/'));
    if (!have_card(card))
        GTEST_SKIP() << "this guest has no card " << card;
    TestDevice dev;
    const std::string file = dev.path("play.raw");
    write_file(file, signal_bytes("S16_LE", 2, 48000 * 5));
    double best_silent = 1e9, best_exit = 1e9, best_kill_silent = 1e9, best_kill_exit = 1e9;
    for (int attempt = 0; attempt < 5; attempt++) {
        const Stopped killed = stop_with(dev, c, file, SIGKILL);
        if (killed.silent_ms >= 0)
            best_kill_silent = std::min(best_kill_silent, killed.silent_ms);
        best_kill_exit = std::min(best_kill_exit, killed.exit_ms);

        const Stopped s = stop_with(dev, c, file, SIGINT);
        EXPECT_EQ(s.result.status, 1) << s.result.err;
        EXPECT_NE(s.result.err.find("Aborted by signal Interrupt..."), std::string::npos)
            << s.result.err;
        ASSERT_GE(s.silent_ms, 0) << "the stream still ran 2 s after SIGINT";
        // Never as long as playing the queued buffer out would take.
        EXPECT_LT(s.silent_ms, 450);
        best_silent = std::min(best_silent, s.silent_ms);
        best_exit = std::min(best_exit, s.exit_ms);
    }
    std::cout << "SIGINT: stream stopped after " << best_silent << " ms, program gone after "
              << best_exit << " ms; SIGKILL: stream stopped after " << best_kill_silent
              << " ms, program gone after " << best_kill_exit << " ms (best of five)\n";
    EXPECT_LT(best_silent, 2 * best_kill_silent + 50);
    EXPECT_LT(best_exit, 2 * best_kill_exit + 100);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Interrupt,
                         ::testing::Values(StopCase{"hw:Loopback,0,3", "Loopback/pcm0p/sub3"},
                                           StopCase{"hw:Dummy,0,3", "Dummy/pcm0p/sub3"},
                                           // QEMU's emulated cards, where the guest has them.
                                           StopCase{"hw:CARD=Intel", "Intel/pcm0p/sub0"},
                                           StopCase{"hw:CARD=I82801AAICH",
                                                    "I82801AAICH/pcm0p/sub0"},
                                           StopCase{"hw:CARD=Audio", "Audio/pcm0p/sub0"}));

} // namespace
} // namespace tunkit::testing
