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
    std::string substream; // in /proc/asound, to see the stream run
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
    const Args stream = {"-D", c.device, "-t", "raw",   "-f", "S16_LE",
                         "-c", "2",      "-r", "48000", "-B", "100000"};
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

} // namespace
} // namespace tunkit::testing

namespace tunkit::testing {
namespace {

// Where `played` from frame `from` on (its next eight frames) next appears in
// `captured`, from frame `at` on; npos if nowhere.
size_t find_frames(const std::string &captured, size_t at, const std::string &played, size_t from)
{
    constexpr size_t frame = 4;
    const std::string needle = played.substr(from * frame, 8 * frame);
    for (size_t i = at; (i + 8) * frame <= captured.size(); i++)
        if (captured.compare(i * frame, needle.size(), needle) == 0)
            return i;
    return std::string::npos;
}

// How many frames of `played` from `from` on `captured` holds in order from `at`.
size_t run_length(const std::string &captured, size_t at, const std::string &played, size_t from)
{
    constexpr size_t frame = 4;
    size_t n = 0;
    while ((at + n + 1) * frame <= captured.size() && (from + n + 1) * frame <= played.size() &&
           captured.compare((at + n) * frame, frame, played, (from + n) * frame, frame) == 0)
        n++;
    return n;
}

// After an underrun the stream goes on where it stopped: the capture holds
// the played frames in two runs, before and after the gap, none lost or
// doubled.
TEST(Underrun, EveryFrameArrivesAfterTheGap)
{
    TestDevice dev;
    const Args stereo = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000", "-B", "100000"};
    const std::string sound = signal_bytes("S16_LE", 2, 48000 * 2);
    const std::string file = dev.path("play.raw");
    write_file(file, sound + std::string(48000 / 4 * 4, '\0'));
    Process recorder(
        dev, with({"-q", "-D", "hw:Loopback,1,7", "-d", "5"}, with(stereo, {dev.path("take.raw")})),
        TUNKIT_TUNIN);
    ASSERT_TRUE(wait_running("Loopback/pcm1c/sub7"));
    Process player(dev, with({"-q", "-D", "hw:Loopback,0,7"}, with(stereo, {file})));
    ASSERT_TRUE(wait_running("Loopback/pcm0p/sub7"));
    std::this_thread::sleep_for(500ms);
    player.signal(SIGSTOP);
    std::this_thread::sleep_for(1000ms);
    player.signal(SIGCONT);
    const Result played = player.wait();
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_NE(played.err.find("underrun!!!"), std::string::npos) << played.err;
    const Result r = recorder.wait();
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string take = read_file(dev.path("take.raw"));
    const size_t frames = sound.size() / 4;
    const size_t start = find_frames(take, 0, sound, 0);
    ASSERT_NE(start, std::string::npos) << "the sound did not arrive";
    const size_t first = run_length(take, start, sound, 0);
    ASSERT_LT(first, frames) << "no gap in the sound";
    const size_t resumed = find_frames(take, start + first, sound, first);
    ASSERT_NE(resumed, std::string::npos)
        << "after " << first << " frames, frame " << first << " never arrived";
    const size_t second = run_length(take, resumed, sound, first);
    EXPECT_EQ(first + second, frames) << first << " frames, a gap of " << resumed - start - first
                                      << " frames, then " << second << " frames";
    // The gap lasted about as long as the pause, less the buffer.
    EXPECT_GT(resumed - start - first, 48000U / 2);
}

// After an overrun the recording goes on with what the driver captures from
// then on: the frames of the pause are gone, those after it arrive in order
// to the end.
TEST(Overrun, RecordingGoesOnInOrderAfterTheGap)
{
    TestDevice dev;
    const Args stereo = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000"};
    const std::string sound = signal_bytes("S16_LE", 2, 48000 * 3);
    const std::string file = dev.path("play.raw");
    write_file(file, sound + std::string(48000 / 4 * 4, '\0'));
    Process recorder(dev,
                     with({"-q", "-D", "hw:Loopback,1,4", "-d", "5", "-B", "100000"},
                          with(stereo, {dev.path("take.raw")})),
                     TUNKIT_TUNIN);
    ASSERT_TRUE(wait_running("Loopback/pcm1c/sub4"));
    Process player(dev, with({"-q", "-D", "hw:Loopback,0,4"}, with(stereo, {file})));
    ASSERT_TRUE(wait_running("Loopback/pcm0p/sub4"));
    std::this_thread::sleep_for(500ms);
    recorder.signal(SIGSTOP);
    std::this_thread::sleep_for(1000ms);
    recorder.signal(SIGCONT);
    const Result played = player.wait();
    EXPECT_EQ(played.status, 0) << played.err;
    const Result r = recorder.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("overrun!!!"), std::string::npos) << r.err;

    const std::string take = read_file(dev.path("take.raw"));
    const size_t frames = sound.size() / 4;
    const size_t start = find_frames(take, 0, sound, 0);
    ASSERT_NE(start, std::string::npos) << "the sound did not arrive";
    const size_t first = run_length(take, start, sound, 0);
    ASSERT_LT(first, frames) << "no gap in the recording";
    // The next frame of the sound in the recording, wherever the recording
    // took up again.
    const size_t at = start + first;
    size_t from = first + 1;
    while (from + 8 < frames && take.compare(at * 4, 4 * 8, sound, from * 4, 4 * 8) != 0)
        from++;
    ASSERT_LT(from + 8, frames) << "after " << first << " frames the sound never came back";
    const size_t second = run_length(take, at, sound, from);
    EXPECT_EQ(from + second, frames) << first << " frames, " << from - first
                                     << " lost in the pause, then " << second << " frames";
    EXPECT_GT(from - first, 48000U / 2);
}

} // namespace
} // namespace tunkit::testing
