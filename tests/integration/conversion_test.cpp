// SPDX-License-Identifier: MIT
// The program on devices that refuse the format of the data: the choice of the
// device format, the two format lines, and the samples as the device gets
// them (playback) or as the file gets them (capture).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr unsigned frames = 3000;
constexpr unsigned channels = 2;

// S16_LE stereo samples that reach the extremes and both signs.
std::vector<int16_t> samples()
{
    // Only the low 16 bits of each product are kept, and every third sample is moved by half the
    // range: i = 3 gives 23757 + 32768 = 56525, stored as -9011. The first three are then set by
    // hand, so the extremes and -1 are there whatever the formula yields.
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(i * 7919 + (i % 3 ? 0 : 0x8000));
    s[0] = INT16_MIN;
    s[1] = INT16_MAX;
    s[2] = -1;
    return s;
}

// Copies the bytes as they lie in memory, so the expected _LE data built with it is right on a
// little-endian host.
std::string bytes_of(const void *data, size_t size)
{
    return {static_cast<const char *>(data), size};
}

std::string s16_data()
{
    const auto s = samples();
    return bytes_of(s.data(), s.size() * sizeof s[0]);
}

// Plays s16_data() as raw data on a device that takes only `formats`.
Result play(TestDevice &dev, const std::vector<std::string> &formats, bool quiet = false)
{
    PcmSpec pcm_spec;
    pcm_spec.formats = formats;
    dev.add(pcm_spec);
    write_file(dev.path("take.raw"), s16_data());
    // Raw data has no header, so format, channels and rate must be given and must match what
    // samples() makes.
    std::vector<std::string> args = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "8000"};
    if (quiet)
        args.push_back("-q");
    args.push_back(dev.path("take.raw"));
    return run(dev, args);
}

// The device's output is the converted data, then silence up to a whole chunk.
void expect_delivered(const std::string &output, const std::string &converted)
{
    // Zero bytes are silence for signed and float formats only, so this helper does not fit an
    // unsigned device format.
    ASSERT_THAT(output, StartsWith(converted));
    EXPECT_EQ(output.find_first_not_of('\0', converted.size()), std::string::npos)
        << "the padding after the data is not silence";
}

// Both lines in one string, so a search for it also checks that they follow each other directly
// and in this order.
std::string format_lines(const std::string &io, const std::string &device)
{
    return "I/O format is \"" + io + "\".\nDevice format is \"" + device + "\".\n";
}

TEST(Conversion, SixteenBitDataOnThirtyTwoBitDeviceFillsTheTopBits)
{
    TestDevice dev;
    const Result r = play(dev, {"S32_LE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(
        r.err, HasSubstr(format_lines("signed 16bit Little Endian", "signed 32bit Little Endian")));
    EXPECT_THAT(dev.events_of(), Contains(HasSubstr("format=S32_LE")));

    std::string converted;
    for (int16_t s : samples()) {
        // The value goes through unsigned types so that no negative number is shifted: -1 becomes
        // 0xFFFF0000 and INT16_MIN becomes 0x80000000.
        const int32_t l = int32_t(uint32_t(uint16_t(s)) << 16);
        converted += bytes_of(&l, sizeof l);
    }
    expect_delivered(dev.output_of(), converted);
}

TEST(Conversion, QuietModeChoosesTheSameFormatWithoutMessages)
{
    TestDevice dev;
    // S24_LE stands last in the list and still loses, so the greater depth counts before the
    // order.
    const Result r = play(dev, {"S32_LE", "S24_LE"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(dev.events_of(), Contains(HasSubstr("format=S32_LE")));
}

TEST(Conversion, AcceptedFormatIsKeptWithoutMessages)
{
    TestDevice dev;
    const Result r = play(dev, {"S16_LE", "S32_LE", "FLOAT64_LE"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "format is" occurs in both format lines, so this rules out either of them. Deeper formats
    // are on offer, but data the device takes as it is stays unconverted.
    EXPECT_THAT(r.err, Not(HasSubstr("format is")));
    EXPECT_THAT(dev.events_of(), Contains(HasSubstr("format=S16_LE")));
    expect_delivered(dev.output_of(), s16_data());
}

TEST(Conversion, DoublePrecisionRanksAboveThirtyTwoBitIntegers)
{
    TestDevice dev;
    const Result r = play(dev, {"S32_LE", "FLOAT64_LE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(format_lines("signed 16bit Little Endian",
                                              "float 64bit Little Endian, Range -1.0 to 1.0")));
    EXPECT_THAT(dev.events_of(), Contains(HasSubstr("format=FLOAT64_LE")));

    std::string converted;
    for (int16_t s : samples()) {
        // Dividing by 32768 maps INT16_MIN to exactly -1.0 and INT16_MAX to just below 1.0. A
        // double holds each result exactly, so the bytes can be compared.
        const double d = s / 32768.0;
        converted += bytes_of(&d, sizeof d);
    }
    expect_delivered(dev.output_of(), converted);
}

TEST(Conversion, AmongEqualDepthsTheLaterFormatWins)
{
    TestDevice dev;
    const Result r = play(dev, {"S32_LE", "U32_LE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(format_lines("signed 16bit Little Endian",
                                              "unsigned 32bit Little Endian")));
    EXPECT_THAT(dev.events_of(), Contains(HasSubstr("format=U32_LE")));

    std::string converted;
    for (int16_t s : samples()) {
        // Flipping the top bit moves the signed range to the unsigned one: 0 becomes 0x80000000
        // and -1 becomes 0x7FFF0000.
        const uint32_t u = (uint32_t(uint16_t(s)) << 16) ^ 0x80000000u;
        converted += bytes_of(&u, sizeof u);
    }
    // Only the start is compared: silence in U32_LE is 0x80000000 and not zero bytes, so
    // expect_delivered() would reject the padding.
    ASSERT_THAT(dev.output_of(), StartsWith(converted));
}

// A RIFF WAVE file of 16-bit stereo data at 8000 Hz.
std::string wave_of(const std::string &data)
{
    // Takes the first `bytes` bytes of the value, which are its low ones on a little-endian host.
    auto le = [](uint32_t v, size_t bytes) { return bytes_of(&v, bytes); };
    const auto size = static_cast<uint32_t>(data.size());
    // 36 is what the RIFF size covers besides the samples: 4 bytes of "WAVE", 24 of the `fmt `
    // chunk and 8 of the `data` chunk header.
    return "RIFF" + le(36 + size, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
           le(8000, 4) + le(8000 * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" +
           le(size, 4) + data;
}

// frames rounded up to whole periods of the device (its "period=" in hw_params).
size_t padded(size_t data_frames, const std::string &hw_params)
{
    // 7 is the length of "period="; stoul stops at the first character after the number.
    const size_t period = std::stoul(hw_params.substr(hw_params.find("period=") + 7));
    // With a period of 1000 frames, 2500 become 3000, while 2000 stay 2000.
    return (data_frames + period - 1) / period * period;
}

TEST(Conversion, EachFileOfARunIsConvertedFromItsOwnFormat)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.formats = {"S32_LE"};
    dev.add(pcm_spec);
    // Not a whole number of periods, so that each file ends in a padded chunk.
    constexpr unsigned file_frames = 2500;
    std::string s16, u8;
    std::string s16_converted, u8_converted;
    for (unsigned i = 0; i < file_frames * channels; ++i) {
        const auto s = static_cast<int16_t>(i * 7919);
        s16 += bytes_of(&s, sizeof s);
        const int32_t wide = int32_t(uint32_t(uint16_t(s)) << 16);
        s16_converted += bytes_of(&wide, sizeof wide);
        const auto b = static_cast<uint8_t>(i * 37 + 1);
        u8 += static_cast<char>(b);
        // U8 has its zero at 0x80, so the top bit is flipped before the byte moves to the top:
        // 0x80 gives 0 and 0xFF gives 0x7F000000.
        const int32_t from_u8 = int32_t(uint32_t(b ^ 0x80u) << 24);
        u8_converted += bytes_of(&from_u8, sizeof from_u8);
    }
    write_file(dev.path("first.wav"), wave_of(s16));
    write_file(dev.path("second.raw"), u8);
    // The options describe the raw file. The WAVE file must be played by its own header, as 16-bit
    // data, even though -f says U8.
    const Result r = run(
        dev, {"-f", "U8", "-c", "2", "-r", "8000", dev.path("first.wav"), dev.path("second.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(
        r.err, HasSubstr(format_lines("signed 16bit Little Endian", "signed 32bit Little Endian")));
    EXPECT_THAT(r.err, HasSubstr(format_lines("unsigned 8bit", "signed 32bit Little Endian")));

    std::vector<std::string> hw_params;
    for (const std::string &event : dev.events_of())
        if (event.rfind("hw_params", 0) == 0)
            hw_params.push_back(event);
    // One hw_params event for each file: the device is set up anew for the second one, and its
    // period may differ, so each file is padded by its own.
    ASSERT_EQ(hw_params.size(), 2u);
    const size_t device_frame = channels * 4;
    const std::string output = dev.output_of();
    // The first file ends in a padded chunk, so the second starts at the next period boundary and
    // not right behind the samples of the first.
    const size_t first_bytes = padded(file_frames, hw_params[0]) * device_frame;
    ASSERT_EQ(output.size(), first_bytes + padded(file_frames, hw_params[1]) * device_frame);
    expect_delivered(output.substr(0, first_bytes), s16_converted);
    expect_delivered(output.substr(first_bytes), u8_converted);
}

TEST(Conversion, DeviceWithoutAnyFormatOfTheTableIsRefused)
{
    TestDevice dev;
    // The device offers one format and the program cannot choose it, so the run must fail with the
    // list of available formats and send nothing.
    const Result r = play(dev, {"DSD_U8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                AllOf(HasSubstr("Sample format non available"), HasSubstr("Available formats:\n")));
    EXPECT_EQ(dev.output_of(), "");
}

TEST(Conversion, DeviceFormatWithoutWriterIsRefusedBeforeAnySampleMoves)
{
    TestDevice dev;
    // Here the format can be chosen but not converted to. The empty output shows that the refusal
    // comes before the first write.
    const Result r = play(dev, {"MU_LAW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Unsupported output format \"Mu-Law\".\nSorry.\n"));
    EXPECT_EQ(dev.output_of(), "");
}

// Capture of one second of the device's ramp, narrowed to 16 bits.
Result capture(TestDevice &dev, const std::string &device_format)
{
    PcmSpec pcm_spec;
    pcm_spec.formats = {device_format};
    dev.add(pcm_spec);
    // No file name is given, so the samples arrive on standard output and are returned in `out`.
    // The {} is an empty standard input, and the last argument picks the capture program.
    return run(dev, {"-t", "raw", "-d", "1", "-f", "S16_LE"}, {}, TUNKIT_TUNIN);
}

TEST(Conversion, CaptureFromThirtyTwoBitDeviceNarrowsToSixteenBits)
{
    TestDevice dev;
    const Result r = capture(dev, "S32_LE");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(
        r.err, HasSubstr(format_lines("signed 16bit Little Endian", "signed 32bit Little Endian")));
    // One second at 8000 Hz is 8000 mono frames. The ramp narrowed from 32 bits must equal the
    // ramp made directly in S16_LE.
    EXPECT_EQ(r.out, pattern_bytes("S16_LE", 1, 0, 8000));
}

TEST(Conversion, CaptureFromDoublePrecisionDeviceNarrowsToSixteenBits)
{
    TestDevice dev;
    const Result r = capture(dev, "FLOAT64_LE");
    ASSERT_EQ(r.status, 0) << r.err;
    // The same bytes are expected as from the 32-bit device, so the capture result does not depend
    // on the device's format.
    EXPECT_EQ(r.out, pattern_bytes("S16_LE", 1, 0, 8000));
}

TEST(Conversion, CaptureFromThreeByteBigEndianDeviceNarrowsToSixteenBits)
{
    TestDevice dev;
    // Packed three-byte samples with the high byte first: both the sample width and the byte order
    // differ from the S16_LE that is asked for.
    const Result r = capture(dev, "S24_3BE");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pattern_bytes("S16_LE", 1, 0, 8000));
}

} // namespace
} // namespace tunkit::testing
