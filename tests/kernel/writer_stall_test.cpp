// SPDX-License-Identifier: MIT
// The capture's writer on a real driver: a recording from the loopback into
// a pipe whose reader pauses 3 s, thirty times the device's 100 ms buffer,
// holds every frame played into the other side, bit for bit, and the driver
// never overran.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;

// A substream of its own: the other loopback cases use the lower ones.
constexpr const char *substream = "7";

TEST(WriterStall, ReaderThatPausesLosesNoFrame)
{
    TestDevice dev;
    const Args stream = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000", "-B", "100000"};
    const std::string sound = signal_bytes("S16_LE", 2, 48000 * 2);
    write_file(dev.path("play.raw"), sound + std::string(48000 * 4, '\0'));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string captured;
    std::thread reader([from = out[0], &captured] {
        std::this_thread::sleep_for(3000ms);
        char buf[65536];
        for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
            captured.append(buf, static_cast<size_t>(n));
        close(from);
    });
    Result recorded;
    {
        Process recorder(dev,
                         with({"-D", std::string("hw:Loopback,1,") + substream, "-d", "5"}, stream),
                         TUNKIT_TUNIN, out[1]);
        close(out[1]);
        ASSERT_TRUE(wait_running(std::string("Loopback/pcm1c/sub") + substream))
            << "the capture did not start";
        const Result played = run(dev, with({"-q", "-D", std::string("hw:Loopback,0,") + substream},
                                            with(stream, {dev.path("play.raw")})));
        EXPECT_EQ(played.status, 0) << played.err;
        recorded = recorder.wait();
    }
    reader.join();
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.err.find("overrun"), std::string::npos) << recorded.err;
    EXPECT_EQ(captured.size(), 48000u * 4 * 5);
    const Arrival a = arrival(captured, sound, "S16_LE", 2);
    EXPECT_EQ(a.matched_frames, a.played_frames) << describe(a);
    EXPECT_TRUE(a.rest_silent) << describe(a);
}

} // namespace
} // namespace tunkit::testing
