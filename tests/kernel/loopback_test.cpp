// SPDX-License-Identifier: MIT
// Sound through ALSA's loopback driver: tunout plays into hw:Loopback,0,N
// while tunin records hw:Loopback,1,N, and the capture must hold every played
// frame, bit for bit and in order, after its leading silence, and nothing but
// silence after them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr unsigned subdevice = 0;
// The capture's ring buffer, in frames: smaller than the playback's.
constexpr long long capture_buffer = 9600;

struct Transfer {
    Result play, record;
    std::string captured; // the raw capture file
};

// Records `seconds` of `format` from the capture side of the substream, and
// once that runs plays `play_args` on `device` (empty: the playback side of
// the substream). The capture holds the loopback to its format, rate and
// channels.
Transfer loop_through(const TestDevice &dev, const std::string &format, unsigned channels,
                      unsigned rate, const Args &play_args, int seconds = 2,
                      const std::string &device = {}, const Args &record_options = {})
{
    const std::string sub = std::to_string(subdevice);
    const std::string out = dev.path("capture.raw");
    Process recorder(
        dev,
        with(record_options,
             {"-q", "--buffer-size=" + std::to_string(capture_buffer), "-D", "hw:Loopback,1," + sub,
              "-t", "raw", "-f", format, "-c", std::to_string(channels), "-r", std::to_string(rate),
              "-d", std::to_string(seconds), out}),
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

struct LoopCase {
    std::string format;
    unsigned channels;
    std::string container; // raw, wav, au, voc: the file tunout plays
    Args play_options;     // -M, -N ...
    std::string held_to;   // the capture's format, empty: that of the file
    unsigned rate = 48000;
    bool plug = false; // played on plughw: the library converts
};

std::string name_of(const LoopCase &c)
{
    std::string n = c.container + "_" + c.format + "_" + std::to_string(c.channels) + "ch_" +
                    std::to_string(c.rate);
    for (const std::string &o : c.play_options)
        n += "_" + o.substr(1);
    if (!c.held_to.empty())
        n += "_to_" + c.held_to;
    if (c.plug)
        n += "_plughw";
    return n;
}

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << name_of(c);
}

class Loopback : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loopback, CaptureHoldsEveryPlayedFrame)
{
    const LoopCase &c = GetParam();
    const unsigned rate = c.rate;
    const long long frames = rate / 2 + 333; // the last chunk is a partial one
    // The loopback, as it stops at the end of a drain, now and then hands the
    // capture silence in place of the last period it was given (the program
    // has written every frame and the drain waited for all of them). A quarter
    // second of silence at the end of the file, longer than a period, keeps
    // that loss out of the samples compared.
    std::string data = signal_bytes(c.format, c.channels, frames);
    for (long long i = 0; i < rate / 4 * c.channels; i++)
        data += silence_sample(c.format);
    TestDevice dev;
    const std::string raw = dev.path("in.raw");
    write_file(raw, data);
    const Args raw_args = sox_raw(c.format, c.channels, rate);

    const std::string held =
        c.held_to.empty() ? (c.container == "au" ? "S16_BE" : c.format) : c.held_to;
    // Raw data in the capture's own format arrives as it is; anything else
    // takes sox, to make the file and to tell what the capture must hold.
    const bool as_is = c.container == "raw" && held == c.format;
    if (!as_is && !sox_missing().empty())
        GTEST_SKIP() << sox_missing();

    Args play;
    std::string file = raw;
    if (c.container == "raw") {
        play = {"-t", "raw",
                "-f", c.format,
                "-c", std::to_string(c.channels),
                "-r", std::to_string(rate)};
    } else {
        file = dev.path("in." + c.container);
        Args sox = with({"sox", "-D"}, raw_args);
        sox = with(sox, {raw});
        if (c.container == "au")
            sox = with(sox, {"-B"});
        const Result made = run_tool(with(sox, {file}));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // What the capture must hold: the file's samples as sox decodes them, in
    // the capture's format.
    const size_t sound_bytes = static_cast<size_t>(frames) * c.channels * sample_size(held);
    std::string expected = data.substr(0, sound_bytes);
    if (!as_is) {
        Args decode = {"sox", "-D"};
        if (c.container == "raw")
            decode = with(decode, raw_args);
        decode = with(decode, {file});
        decode = with(decode, sox_raw(held, c.channels, rate));
        const Result decoded = run_tool(with(decode, {"-"}));
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        ASSERT_EQ(decoded.out.size(), sound_bytes + rate / 4 * c.channels * sample_size(held));
        expected = decoded.out.substr(0, sound_bytes);
    }

    const Transfer t =
        loop_through(dev, held, c.channels, rate, with(with(play, c.play_options), {file}), 2,
                     c.plug ? "plughw:Loopback,0," + std::to_string(subdevice) : "");
    EXPECT_EQ(t.play.status, 0) << t.play.err;
    EXPECT_EQ(t.record.status, 0) << t.record.err;
    const Arrival a = arrival(t.captured, expected, held, c.channels);
    EXPECT_EQ(a.matched_frames, frames) << describe(a);
    EXPECT_TRUE(a.rest_silent) << describe(a);
    // The driver's own gap when the playback stops: a few ticks.
    EXPECT_LE(a.stale_frames, rate / 10) << describe(a);
    EXPECT_GT(a.frames_after, 0) << "the capture ended before the sound did: " << describe(a);
}

std::vector<LoopCase> loop_cases()
{
    std::vector<LoopCase> cases;
    for (const char *format : {"U8", "S16_LE", "S24_3LE", "S32_LE", "FLOAT_LE"})
        for (unsigned channels : {1U, 2U, 6U})
            cases.push_back({format, channels, "raw", {}, {}});
    // Containers, each in a format of its own.
    cases.push_back({"S16_LE", 2, "wav", {}, {}});
    cases.push_back({"FLOAT_LE", 6, "wav", {}, {}});
    cases.push_back({"S16_LE", 1, "au", {}, {}});
    // VOC keeps the rate as a divisor of 1 MHz.
    cases.push_back({"U8", 1, "voc", {}, {}, 8000});
    // The kernel's ring buffer mapped, and non-blocking writes.
    cases.push_back({"S16_LE", 2, "raw", {"-M"}, {}});
    cases.push_back({"S32_LE", 6, "raw", {"-M"}, {}});
    cases.push_back({"S16_LE", 2, "raw", {"-N"}, {}});
    cases.push_back({"S16_LE", 2, "raw", {"-M", "-N"}, {}});
    // The loopback held to a format the file does not have: the program
    // converts.
    cases.push_back({"S16_LE", 2, "raw", {}, "S32_LE"});
    cases.push_back({"U8", 1, "raw", {}, "S16_LE"});
    cases.push_back({"S24_3LE", 2, "raw", {}, "S32_LE"});
    cases.push_back({"S16_LE", 1, "au", {}, "S32_LE"});
    cases.push_back({"S16_LE", 2, "raw", {"-M"}, "S32_LE"});
    // The same through plughw: the library converts, the program sends the
    // file's own format.
    cases.push_back({"S16_LE", 2, "raw", {}, "S32_LE", 48000, true});
    cases.push_back({"S24_3LE", 6, "raw", {}, "S32_LE", 48000, true});
    cases.push_back({"S16_LE", 2, "wav", {}, {}, 48000, true});
    return cases;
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
