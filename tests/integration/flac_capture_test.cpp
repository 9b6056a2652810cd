// SPDX-License-Identifier: MIT
// FLAC capture: what the device delivers is what ffmpeg decodes from the
// file, the pipe or the series, frame for frame the same as a WAVE capture
// of the same input; an interrupted capture is a complete file; formats FLAC
// cannot hold are refused before anything is opened.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

constexpr bool decodes = TUNKIT_DECODES;

// The samples of a file as ffmpeg decodes them, in 32 bits.
std::string decoded(const std::string &path)
{
    const Result r = run_tool({"ffmpeg", "-loglevel", "error", "-i", path, "-f", "s32le", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The sample count the stream information of a FLAC file announces.
uint64_t announced_samples(const std::string &flac)
{
    EXPECT_EQ(flac.substr(0, 4), "fLaC");
    const auto byte = [&](size_t k) { return uint64_t{static_cast<uint8_t>(flac.at(k))}; };
    return (byte(21) & 0x0F) << 32 | byte(22) << 24 | byte(23) << 16 | byte(24) << 8 | byte(25);
}

class FlacCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!decodes)
            GTEST_SKIP() << "built without libsndfile";
        if (const std::string missing = missing_tools({"ffmpeg"}); !missing.empty())
            GTEST_SKIP() << missing;
        PcmSpec s;
        s.formats = {"S16_LE", "S24_LE", "S24_3LE", "S32_LE", "U8"};
        dev.add(s);
    }

    Result tunin(const Args &args, const TestDevice &on) { return run(on, args, {}, TUNKIT_TUNIN); }
    Result tunin(const Args &args) { return tunin(args, dev); }

    TestDevice dev;
};

TEST_F(FlacCapture, FileAndPipeHoldTheFramesOfAWaveCapture)
{
    for (const char *format : {"S16_LE", "S24_LE", "S24_3LE"}) {
        SCOPED_TRACE(format);
        const Args stream = {"-D", "tunkit", "-q",    "-f", format, "-c",
                             "2",  "-r",     "48000", "-d", "1"};
        const std::string wave = dev.path("take.wav"), flac = dev.path("take.flac");
        ASSERT_EQ(tunin(with(stream, {"-t", "wav", wave})).status, 0);
        const Result to_file = tunin(with(stream, {"-t", "flac", flac}));
        ASSERT_EQ(to_file.status, 0) << to_file.err;
        const std::string expected = decoded(wave);
        ASSERT_EQ(expected.size(), 48000u * 2 * 4);
        EXPECT_TRUE(decoded(flac) == expected);
        EXPECT_EQ(announced_samples(read_file(flac)), 48000u);

        const Result to_pipe = tunin(with(stream, {"-t", "flac", "-"}));
        ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
        write_file(dev.path("piped.flac"), to_pipe.out);
        EXPECT_TRUE(decoded(dev.path("piped.flac")) == expected);
    }
}

TEST_F(FlacCapture, SeriesSplitsWhereWaveSplits)
{
    const Args stream = {"-D", "tunkit", "-q", "-f",   "S16_LE",
                         "-c", "2",      "-r", "8000", "--max-file-time=1",
                         "-d", "3"};
    ASSERT_EQ(tunin(with(stream, {"-t", "wav", dev.path("take.wav")})).status, 0);
    const Result r = tunin(with(stream, {"-t", "flac", dev.path("take.flac")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string joined_wave, joined_flac;
    for (const char *n : {"01", "02", "03"}) {
        SCOPED_TRACE(n);
        const std::string wave = decoded(dev.path(std::string("take-") + n + ".wav"));
        const std::string flac_path = dev.path(std::string("take-") + n + ".flac");
        const std::string flac = decoded(flac_path);
        EXPECT_EQ(flac.size(), 8000u * 2 * 4);
        EXPECT_TRUE(flac == wave);
        EXPECT_EQ(announced_samples(read_file(flac_path)), 8000u);
        joined_wave += wave;
        joined_flac += flac;
    }
    EXPECT_TRUE(joined_flac == joined_wave);
}

TEST_F(FlacCapture, SeriesOnStandardOutputKeepsEveryStreamEvenInAFile)
{
    // Standard output redirected to a file is seekable, but the stream
    // information of the second stream must not be written over the first.
    const Args stream = {"-q", "-D", "tunkit", "-f",   "S16_LE",
                         "-c", "2",  "-r",     "8000", "--max-file-time=1",
                         "-d", "2"};
    ASSERT_EQ(tunin(with(stream, {"-t", "wav", dev.path("take.wav")})).status, 0);
    Args argv = {"env"};
    for (const std::string &e : dev.env())
        argv.push_back(e);
    argv.insert(argv.end(), {"bash", "-c", "\"$@\" > " + dev.path("out.flac"), "bash"});
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string w; emulator >> w;)
        argv.push_back(w);
    argv.push_back(TUNKIT_TUNIN);
    argv = with(argv, with(stream, {"-t", "flac", "-"}));
    const Result r = run_tool(argv);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string out = read_file(dev.path("out.flac"));
    const size_t second = out.find("fLaC", 4);
    ASSERT_NE(second, std::string::npos) << "one stream per file budget";
    write_file(dev.path("first.flac"), out.substr(0, second));
    write_file(dev.path("second.flac"), out.substr(second));
    EXPECT_TRUE(decoded(dev.path("first.flac")) == decoded(dev.path("take-01.wav")));
    EXPECT_TRUE(decoded(dev.path("second.flac")) == decoded(dev.path("take-02.wav")));
}

// A full disk or a file-size limit cuts the stream in a frame: the file is
// cut back to the frame before, so it plays to its end without an error,
// and it holds the first frames of what a WAVE capture holds. A limit that
// cuts the stream's metadata leaves no file at all.
TEST_F(FlacCapture, FileSizeLimitLeavesWholeFramesOrNoFile)
{
    if (const std::string missing = missing_tools({"prlimit"}); !missing.empty())
        GTEST_SKIP() << missing;
    // The limit holds for every file the process writes: the device's event
    // log goes where no limit applies.
    TestDevice limited;
    PcmSpec s;
    s.formats = {"S16_LE", "S24_3LE"};
    s.events = "/dev/null";
    limited.add(s);
    const auto limited_tunin = [&limited](long long limit, const Args &args) {
        Args argv = {"env"};
        for (const std::string &e : limited.env())
            argv.push_back(e);
        argv.push_back("prlimit");
        argv.push_back("--fsize=" + std::to_string(limit));
        std::istringstream emulator(TUNKIT_EMULATOR);
        for (std::string w; emulator >> w;)
            argv.push_back(w);
        argv.push_back(TUNKIT_TUNIN);
        return run_tool(with(argv, args));
    };
    for (const char *format : {"S16_LE", "S24_3LE"}) {
        SCOPED_TRACE(format);
        const Args stream = {"-D", "tunkit", "-q",    "-f", format, "-c",
                             "2",  "-r",     "48000", "-d", "2"};
        const std::string wave = limited.path("take.wav"), flac = limited.path("take.flac");
        ASSERT_EQ(tunin(with(stream, {"-t", "wav", wave}), limited).status, 0);
        // The limit falls halfway through the whole capture's file.
        ASSERT_EQ(tunin(with(stream, {"-t", "flac", flac}), limited).status, 0);
        const long long limit = static_cast<long long>(read_file(flac).size()) / 2;
        const Result r = limited_tunin(limit, with(stream, {"-t", "flac", flac}));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.find("File too large") != std::string::npos) << r.err;
        const long long size = static_cast<long long>(read_file(flac).size());
        EXPECT_GT(size, 0);
        EXPECT_LE(size, limit);
        const Result played =
            run_tool({"ffmpeg", "-loglevel", "error", "-i", flac, "-f", "s32le", "-"});
        EXPECT_EQ(played.status, 0);
        EXPECT_EQ(played.err, "") << "the file ends in a whole frame";
        const std::string expected = decoded(wave);
        EXPECT_GT(played.out.size(), 0u);
        EXPECT_LT(played.out.size(), expected.size());
        EXPECT_TRUE(expected.compare(0, played.out.size(), played.out) == 0);

        // Standard error is held to the limit too: only the status tells.
        EXPECT_EQ(limited_tunin(20, with(stream, {"-t", "flac", flac})).status, 1);
        EXPECT_FALSE(exists(flac)) << "a stream cut in its metadata";
    }
}

TEST_F(FlacCapture, InterruptCompletesTheFile)
{
    TestDevice paced_dev;
    PcmSpec paced;
    paced.formats = {"S16_LE"};
    paced.realtime = true;
    paced_dev.add(paced);
    const std::string flac = paced_dev.path("take.flac");
    Process p(paced_dev,
              {"-D", "tunkit", "-q", "-t", "flac", "-f", "S16_LE", "-c", "2", "-r", "44100", flac},
              TUNKIT_TUNIN);
    wait_for_start(paced_dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string samples = decoded(flac);
    const uint64_t frames = samples.size() / 8;
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(announced_samples(read_file(flac)), frames) << "the stream information is complete";
    // The ramp of the device, moved to the top of 32 bits by the decoder.
    const std::string ramp = pattern_bytes("S16_LE", 2, 0, static_cast<long long>(frames));
    std::string widened;
    for (size_t i = 0; i + 1 < ramp.size(); i += 2)
        widened += std::string(2, '\0') + ramp.substr(i, 2);
    EXPECT_TRUE(samples == widened);
}

TEST_F(FlacCapture, FormatsFlacCannotHoldAreRefusedBeforeAnythingIsOpened)
{
    for (const char *format : {"U8", "S32_LE", "FLOAT_LE"}) {
        SCOPED_TRACE(format);
        const std::string flac = dev.path("take.flac");
        const Result r = tunin({"-D", "tunkit", "-t", "flac", "-f", format, "-d", "1", flac});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "FLAC records 16- or 24-bit samples (S16_LE, S24_LE, "
                                    "S24_3LE), not " +
                                        std::string(format) + "\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "Recording")) << r.err;
        EXPECT_FALSE(exists(flac));
    }
    const Result many = tunin({"-D", "tunkit", "-t", "flac", "-f", "S16_LE", "-c", "9", "-d", "1",
                               dev.path("nine.flac")});
    EXPECT_EQ(many.status, 1);
    EXPECT_TRUE(contains(many.err, "FLAC records at most 8 channels, not 9\n")) << many.err;
    EXPECT_FALSE(exists(dev.path("nine.flac")));

    // One encoder serves one stream, so not one file per channel either.
    const Result split = tunin({"-D", "tunkit", "-I", "-t", "flac", "-f", "S16_LE", "-c", "2", "-d",
                                "1", dev.path("take")});
    EXPECT_EQ(split.status, 1);
    EXPECT_TRUE(contains(split.err, "FLAC cannot be recorded one file per channel: record it "
                                    "without -I\n"))
        << split.err;
    EXPECT_FALSE(exists(dev.path("take.0")));
}

TEST(FlacCaptureWithoutLibrary, IsRefused)
{
    if (decodes)
        GTEST_SKIP() << "built with libsndfile";
    TestDevice dev;
    dev.add(PcmSpec{});
    const Result r =
        run(dev, {"-D", "tunkit", "-t", "flac", "-f", "S16_LE", "-d", "1", dev.path("take.flac")},
            {}, TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "FLAC files cannot be recorded: this program was built without "
                                "libsndfile\n"))
        << r.err;
    EXPECT_FALSE(exists(dev.path("take.flac")));
}

} // namespace
} // namespace tunkit::testing
