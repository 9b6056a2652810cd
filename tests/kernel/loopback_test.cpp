// SPDX-License-Identifier: MIT
// Sound through ALSA's loopback driver: tunout plays into hw:Loopback,0,N
// while tunin records hw:Loopback,1,N, and the capture must hold every played
// frame, bit for bit and in order, after its leading silence, and nothing but
// silence after them; an encoded capture once sox has decoded it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr bool decodes = TUNKIT_DECODES;
constexpr unsigned subdevice = 0;
// The capture's ring buffer, in frames: smaller than the playback's.
constexpr long long capture_buffer = 9600;

struct Transfer {
    Result play, record;
    std::string captured; // the capture file
};

// Records `seconds` of `format` from the capture side of the substream into a
// file of `type`, and once that runs plays `play_args` on `device` (empty: the
// playback side of the substream). The capture holds the loopback to its
// format, rate and channels.
Transfer loop_through(const TestDevice &dev, const std::string &format, unsigned channels,
                      unsigned rate, const Args &play_args, int seconds = 2,
                      const std::string &device = {}, const std::string &type = "raw")
{
    const std::string sub = std::to_string(subdevice);
    const std::string out = dev.path("capture." + type);
    Process recorder(dev,
                     {"-q", "--buffer-size=" + std::to_string(capture_buffer), "-D",
                      "hw:Loopback,1," + sub, "-t", type, "-f", format, "-c",
                      std::to_string(channels), "-r", std::to_string(rate), "-d",
                      std::to_string(seconds), out},
                     TUNKIT_TUNIN);
    Transfer t;
    if (!wait_running("Loopback/pcm1c/sub" + sub)) {
        ADD_FAILURE() << "the capture did not start";
        recorder.signal(SIGKILL);
        t.record = recorder.wait();
        return t;
    }
    t.play =
        run(dev, with({"-q", "-D", device.empty() ? "hw:Loopback,0," + sub : device}, play_args));
    t.record = recorder.wait();
    t.captured = read_file(out);
    return t;
}

// The samples of an encoded capture file as sox decodes them, in `format`.
std::string decoded_capture(const std::string &file, const std::string &format, unsigned channels,
                            unsigned rate)
{
    const Result r =
        run_tool(with({"sox", "-D", file}, with(sox_raw(format, channels, rate), {"-"})));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class Loopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loopback, CaptureHoldsEveryPlayedFrame)
{
    const LoopCase &c = GetParam();
    if ((c.container == "flac" || !c.record_type.empty()) && !decodes)
        GTEST_SKIP() << "built without libsndfile";
    if (!c.record_type.empty() && !sox_missing().empty())
        GTEST_SKIP() << sox_missing() << ", and the capture is decoded with it";
    TestDevice dev;
    LoopFiles files;
    if (!needs_sox(c) || sox_missing().empty()) {
        std::filesystem::create_directory(dev.path("loop"));
        files = make_loop_files(c, dev.path("loop"));
    } else if (!stored_loop_files(c, TUNKIT_LOOP_FILES, files)) {
        GTEST_SKIP() << sox_missing() << ", and its files were not made beforehand";
    }

    const Transfer t = loop_through(dev, files.held, c.channels, c.rate,
                                    with(with(files.play, c.play_options), {files.file}), 2,
                                    c.plug ? "plughw:Loopback,0," + std::to_string(subdevice) : "",
                                    c.record_type.empty() ? "raw" : c.record_type);
    EXPECT_EQ(t.play.status, 0) << t.play.err;
    EXPECT_EQ(t.record.status, 0) << t.record.err;
    const std::string captured =
        c.record_type.empty()
            ? t.captured
            : decoded_capture(dev.path("capture." + c.record_type), files.held, c.channels, c.rate);
    const Arrival a = arrival(captured, files.expected, files.held, c.channels);
    EXPECT_EQ(a.matched_frames, files.frames) << describe(a);
    EXPECT_TRUE(a.rest_silent) << describe(a);
    // The driver's own gap when the playback stops: a few ticks.
    EXPECT_LE(a.stale_frames, c.rate / 10) << describe(a);
    EXPECT_GT(a.frames_after, 0) << "the capture ended before the sound did: " << describe(a);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Loopback, ::testing::ValuesIn(loop_cases()));

} // namespace
} // namespace tunkit::testing

namespace tunkit::testing {
namespace {

// One channel of interleaved 16-bit frames.
std::string channel_of(const std::string &frames, unsigned channel, unsigned channels)
{
    std::string out;
    for (size_t at = channel * 2; at + 1 < frames.size(); at += channels * 2)
        out += frames.substr(at, 2);
    return out;
}

const Args stereo48k = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000"};

// A 44100 Hz file on plughw while the loopback runs at 48000 Hz: the library
// resamples, and the capture holds the sound for as long as the file lasts.
TEST(Plughw, ResamplesToTheLoopbacksRate)
{
    TestDevice dev;
    const long long frames = 44100 / 2;
    const std::string file = dev.path("play.raw");
    write_file(file, signal_bytes("S16_LE", 2, frames) + std::string(44100 / 4 * 4, '\0'));
    const Transfer t = loop_through(dev, "S16_LE", 2, 48000,
                                    {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "44100", file},
                                    2, "plughw:Loopback,0," + std::to_string(subdevice));
    EXPECT_EQ(t.play.status, 0) << t.play.err;
    EXPECT_EQ(t.record.status, 0) << t.record.err;
    // From the first to the last frame that is not silence.
    const std::string &c = t.captured;
    const size_t first = c.find_first_not_of('\0'), last = c.find_last_not_of('\0');
    ASSERT_NE(first, std::string::npos) << "nothing arrived";
    const double seconds = static_cast<double>(last - first) / 4 / 48000;
    EXPECT_NEAR(seconds, 0.5, 0.01);
}

// -I: a file per channel. The loopback's own access is interleaved only, so
// the library's plug layer interleaves (plughw:), as it does for any card
// without non-interleaved access.
TEST(SeparateChannels, PlayedFromOneFilePerChannel)
{
    TestDevice dev;
    const std::string sound = signal_bytes("S16_LE", 2, 24000 + 333);
    const std::string file = sound + std::string(12000 * 4, '\0');
    const Args files = {dev.path("ch.0"), dev.path("ch.1")};
    for (unsigned c = 0; c < 2; c++)
        write_file(files[c], channel_of(file, c, 2));
    const Transfer t = loop_through(dev, "S16_LE", 2, 48000, with(with({"-I"}, stereo48k), files),
                                    2, "plughw:Loopback,0," + std::to_string(subdevice));
    if (t.play.err.find("Access type not available") != std::string::npos)
        GTEST_SKIP() << "the loopback offers no non-interleaved access";
    EXPECT_EQ(t.play.status, 0) << t.play.err;
    EXPECT_EQ(t.record.status, 0) << t.record.err;
    const Arrival a = arrival(t.captured, sound, "S16_LE", 2);
    EXPECT_EQ(a.matched_frames, a.played_frames) << describe(a);
    EXPECT_TRUE(a.rest_silent) << describe(a);
    EXPECT_GT(a.frames_after, 0) << describe(a);
}

TEST(SeparateChannels, RecordedIntoOneFilePerChannel)
{
    TestDevice dev;
    const std::string sound = signal_bytes("S16_LE", 2, 24000 + 333);
    write_file(dev.path("play.raw"), sound + std::string(12000 * 4, '\0'));
    const std::string sub = std::to_string(subdevice);
    Process recorder(dev,
                     with({"-q", "-I", "-D", "plughw:Loopback,1," + sub, "-d", "2"},
                          with(stereo48k, {dev.path("take")})),
                     TUNKIT_TUNIN);
    if (!wait_running("Loopback/pcm1c/sub" + sub, 5)) {
        const Result r = recorder.wait();
        if (r.err.find("Access type not available") != std::string::npos)
            GTEST_SKIP() << "the loopback offers no non-interleaved access";
        FAIL() << "the capture did not start: " << r.err;
    }
    const Result played = run(
        dev, with({"-q", "-D", "hw:Loopback,0," + sub}, with(stereo48k, {dev.path("play.raw")})));
    EXPECT_EQ(played.status, 0) << played.err;
    const Result r = recorder.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    for (unsigned c = 0; c < 2; c++) {
        const std::string take = read_file(dev.path("take." + std::to_string(c)));
        EXPECT_EQ(take.size(), 2U * 48000 * 2) << c;
        const Arrival a = arrival(take, channel_of(sound, c, 2), "S16_LE", 1);
        EXPECT_EQ(a.matched_frames, a.played_frames) << c << ": " << describe(a);
        EXPECT_TRUE(a.rest_silent) << c << ": " << describe(a);
    }
}

} // namespace
} // namespace tunkit::testing
