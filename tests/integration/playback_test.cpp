// SPDX-License-Identifier: MIT
// Raw playback on the test device: what the device receives, and how it was set up.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

std::string ramp(size_t bytes)
{
    std::string data;
    for (size_t i = 0; i < bytes; ++i)
        data += static_cast<char>(i * 13 + 1);
    return data;
}

std::vector<std::string> events_named(const TestDevice &dev, const std::string &kind)
{
    std::vector<std::string> found;
    for (const std::string &e : dev.events_of())
        if (e == kind || e.rfind(kind + " ", 0) == 0)
            found.push_back(e);
    return found;
}

// The last event of that kind: the library installs its own software
// parameters before the program's.
std::string event(const TestDevice &dev, const std::string &kind)
{
    const auto found = events_named(dev, kind);
    return found.empty() ? std::string() : found.back();
}

class RawPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        PcmSpec pcm_spec;
        pcm_spec.formats = {"U8", "S16_LE"};
        dev.add(pcm_spec);
    }
    // U8 mono at 8000 Hz with chunks of 256 frames.
    Result play(const std::string &data, Args extra = {}, const std::string &stdin_data = {})
    {
        Args args = {"-D", "tunkit", "--period-size=256", "--buffer-size=1024"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (stdin_data.empty()) {
            write_file(dev.path("in.raw"), data);
            args.push_back(dev.path("in.raw"));
        }
        return run(dev, args, stdin_data);
    }
    TestDevice dev;
};

TEST_F(RawPlayback, DeviceReceivesTheDataThenSilenceToTheChunkEnd)
{
    struct Case {
        size_t bytes;
        size_t delivered; // whole chunks of 256 frames
    } const cases[] = {
        {128, 256}, // only the header area: played, then one silent remainder
        {1000, 1024},
        {512, 768}, // a multiple of the chunk ends with one chunk of silence
    };
    for (const Case &c : cases) {
        const std::string data = ramp(c.bytes);
        const Result r = play(data);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = dev.output_of();
        ASSERT_EQ(out.size(), c.delivered) << c.bytes;
        EXPECT_EQ(out.substr(0, c.bytes), data);
        EXPECT_EQ(out.substr(c.bytes), std::string(c.delivered - c.bytes, '\x80'));
        EXPECT_EQ(dev.events_of().back(), "close");
        EXPECT_NE(event(dev, "drain"), "") << "drained";
    }
}

TEST_F(RawPlayback, MemoryMappedAndStandardInputDeliverTheSame)
{
    const std::string data = ramp(3000);
    ASSERT_EQ(play(data).status, 0);
    const std::string plain = dev.output_of();
    const Result mmap = play(data, {"-M"});
    ASSERT_EQ(mmap.status, 0) << mmap.err;
    EXPECT_EQ(dev.output_of(), plain);
    const Result piped = play({}, {"-"}, data);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("Playing raw data 'stdin' : Unsigned 8 bit, Rate 8000 Hz, Mono\n"),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(dev.output_of(), plain);
}

TEST_F(RawPlayback, ShortInputIsAReadError)
{
    for (const std::string &data : {ramp(127), std::string()}) {
        const Result r = play({}, {"-"}, data.empty() ? std::string() : data);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tunout: playback:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("read error"), std::string::npos) << r.err;
    }
}

// A read the system refuses says why, after the words of the report; input
// that merely ends has no reason to give.
TEST_F(RawPlayback, FailedReadNamesTheSystemsReason)
{
    const std::string dir = dev.path("a-directory");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const Result r = run(dev, {"-D", "tunkit", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^tunout: playback:[0-9]+: read error: Is a directory\n$")))
        << r.err;
    // One file per channel: the name and the reason.
    const Result v = run(dev, {"-D", "tunkit", "-I", dir});
    EXPECT_EQ(v.status, 1);
    EXPECT_TRUE(contains(v.err, dir + ": Is a directory\n")) << v.err;
    // Input that ends early: the report as it was, without a reason.
    const Result cut = play({}, {"-"}, ramp(127));
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(std::regex_search(cut.err, std::regex("^tunout: playback:[0-9]+: read error\n$")))
        << cut.err;
}

TEST_F(RawPlayback, TimeLimitPlaysExactlyThatManySeconds)
{
    const std::string data = ramp(20000);
    const Result r = play(data, {"-d", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = dev.output_of();
    ASSERT_EQ(out.size(), 8192U); // 8000 bytes, padded to whole chunks
    EXPECT_EQ(out.substr(0, 8000), data.substr(0, 8000));
    EXPECT_EQ(out.substr(8000), std::string(192, '\x80'));
}

TEST(DeviceSetUp, DefaultTimesFollowTheLargestBuffer)
{
    struct Case {
        unsigned buffer_time_max;
        Args options;
        const char *expected; // period and buffer in the hw_params event
    } const cases[] = {
        {0, {}, "period=1000 buffer=4000"},     // 500000 µs, period a quarter
        {200000, {}, "period=400 buffer=1600"}, // the device maximum itself
        {0, {"--buffer-size=2048"}, "period=512 buffer=2048"},
        {0, {"-B", "100000"}, "period=200 buffer=800"},
        {0, {"-F", "50000"}, "period=400 buffer=4000"}, // a period alone keeps the default buffer
    };
    for (const Case &c : cases) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.formats = {"U8"};
        pcm_spec.channels_max = 1; // one format, rate and channel count: the time limit is exact
        pcm_spec.rate_min = pcm_spec.rate_max = 8000;
        pcm_spec.buffer_time_max = c.buffer_time_max;
        dev.add(pcm_spec);
        write_file(dev.path("in.raw"), ramp(200));
        Args args = {"-D", "tunkit"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dev.path("in.raw"));
        const Result r = run(dev, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string hw = event(dev, "hw_params");
        EXPECT_NE(hw.find(c.expected), std::string::npos) << hw;
        EXPECT_NE(hw.find("format=U8 channels=1 rate=8000 access=RW_INTERLEAVED"),
                  std::string::npos)
            << hw;
    }
}

TEST(DeviceSetUp, ThresholdsFromTheDelays)
{
    struct Case {
        const char *program;
        Args options;
        const char *expected;
    } const cases[] = {
        {TUNKIT_TUNOUT, {}, "avail_min=1000 start_threshold=4000 stop_threshold=4000"},
        {TUNKIT_TUNIN, {}, "avail_min=1000 start_threshold=1 stop_threshold=4000"},
        // (the library raises a wake-up threshold below one period to the period)
        {TUNKIT_TUNOUT,
         {"-A", "250000", "-R", "100000", "-T", "1000000"},
         "avail_min=2000 start_threshold=800 stop_threshold=8000"},
        {TUNKIT_TUNOUT, {"-R", "1000000"}, "start_threshold=4000"}, // at most a full buffer
        {TUNKIT_TUNOUT, {"-R", "-1000000"}, "start_threshold=1"},   // at least one frame
        {TUNKIT_TUNOUT,
         {"-R", "-100000", "-T", "-100000"},
         "start_threshold=3200 stop_threshold=3200"},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.formats = {"U8"};
        dev.add(pcm_spec);
        write_file(dev.path("in.raw"), ramp(200));
        Args args = {"-D", "tunkit", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (std::string(c.program) == TUNKIT_TUNIN)
            args.insert(args.end(), {"-t", "raw", "-d", "1"});
        args.push_back(dev.path(std::string(c.program) == TUNKIT_TUNIN ? "out.raw" : "in.raw"));
        const Result r = run(dev, args, {}, c.program);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string sw = event(dev, "sw_params");
        EXPECT_NE(sw.find(c.expected), std::string::npos) << sw;
    }
}

TEST(DeviceSetUp, SecondFileAsksForTheTimesTheFirstGot)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.formats = {"U8"};
    dev.add(pcm_spec);
    write_file(dev.path("a.raw"), ramp(300));
    // An AU file of unsigned 8-bit samples at 16000 Hz.
    const std::string au(".snd\0\0\0\x18\0\0\x01\0\0\0\0\x02\0\0\x3e\x80\0\0\0\x01", 24);
    write_file(dev.path("b.au"), au + ramp(256));
    const Result r = run(dev, {"-D", "tunkit", dev.path("a.raw"), dev.path("b.au")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto hw = events_named(dev, "hw_params");
    ASSERT_EQ(hw.size(), 2U);
    EXPECT_NE(hw[0].find("rate=8000 access=RW_INTERLEAVED period=1000 buffer=4000"),
              std::string::npos)
        << hw[0];
    // 125000 and 500000 µs again, now at 16000 Hz.
    EXPECT_NE(hw[1].find("rate=16000 access=RW_INTERLEAVED period=2000 buffer=8000"),
              std::string::npos)
        << hw[1];
}

TEST(DeviceSetUp, RefusalsEndWithTheirMessage)
{
    struct Case {
        PcmSpec pcm_spec;
        Args options;
        const char *message;
    };
    PcmSpec stereo_only;
    stereo_only.formats = {"U8"};
    stereo_only.channels_min = 2;
    PcmSpec rw_only;
    rw_only.formats = {"U8"};
    rw_only.access = {"RW_INTERLEAVED"};
    PcmSpec fixed_rate;
    fixed_rate.formats = {"U8"};
    fixed_rate.rate_min = fixed_rate.rate_max = 48000;
    const Case cases[] = {
        {stereo_only, {}, "tunout: set_params:"},
        {stereo_only, {}, "Channels count non available"},
        {rw_only, {"-M"}, "Access type not available"},
        {fixed_rate, {}, "Rate 8000 Hz non available"},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        dev.add(c.pcm_spec);
        write_file(dev.path("in.raw"), ramp(200));
        Args args = {"-D", "tunkit"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dev.path("in.raw"));
        const Result r = run(dev, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace tunkit::testing
