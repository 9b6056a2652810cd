// SPDX-License-Identifier: MIT
// One file per channel (-I) on the test device: capture splits the device's
// frames into channel files, playback interleaves channel files on the device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

// The arguments most of the runs share. At 8000 Hz, "-d 1" is 8000 frames, which makes a raw
// S16_LE channel file 16000 bytes long; the sizes expected below rest on this.
const std::vector<std::string> raw_s16 = {"-I", "-t", "raw", "-f", "S16_LE", "-r", "8000"};

// The samples of each channel of interleaved data, sample bytes wide.
std::vector<std::string> split_channels(const std::string &data, unsigned channels, size_t sample)
{
    // A trailing partial frame is dropped, because the loop condition asks for a whole frame. With
    // 2 channels of 2-byte samples, 10 bytes give two frames, so each channel gets 4 bytes and the
    // last 2 bytes are left out.
    std::vector<std::string> out(channels);
    for (size_t at = 0; at + sample * channels <= data.size(); at += sample * channels)
        for (unsigned k = 0; k < channels; k++)
            out[k].append(data, at + k * sample, sample);
    return out;
}

// Interleaved frames of the channels (equal lengths), each sample widened
// from 16 to `device_bytes` bytes with the 16 bits on top.
std::string interleave(const std::vector<std::string> &channels, size_t device_bytes)
{
    // Needs at least one channel, since the first one's length drives the loop, and no channel may
    // be shorter than it.
    std::string out;
    for (size_t at = 0; at < channels[0].size(); at += 2)
        for (const std::string &c : channels) {
            // The zero bytes go first because the formats are little endian, where the low bytes
            // lead. The sample 0x1234, stored as 34 12, becomes 00 00 34 12 for a 4-byte device,
            // that is 0x12340000. With device_bytes 2 nothing is added.
            out.append(device_bytes - 2, '\0');
            out.append(c, at, 2);
        }
    return out;
}

// The line of the event log that starts with `start`, or "".
std::string event(const TestDevice &dev, const std::string &start)
{
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // first matching line wins.
    for (const std::string &line : dev.events_of())
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

// The period the device was set to, from its event log.
long long period_of(const TestDevice &dev)
{
    const std::string line = event(dev, "hw_params");
    // The leading space keeps a longer key that ends in "period=" from matching. An empty line,
    // returned when there is no hw_params event, ends up in the failure branch too.
    const size_t at = line.find(" period=");
    if (at == std::string::npos) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the test goes on. The result is 1 and not 0 because expect_played divides
        // by a size computed from it.
        ADD_FAILURE() << "no period in the event log";
        return 1;
    }
    // Skips the 8 characters of " period="; stoll then stops at the first character that is not a
    // digit, so the rest of the line does no harm.
    return std::stoll(line.substr(at + 8));
}

// A mono S16_LE channel of `frames` samples, distinct per channel.
std::string channel_data(unsigned channel, long long frames)
{
    // Takes one side of a stereo pattern, so the channel can only be 0 or 1. The pattern's start
    // also moves with the channel: with 2500 frames, channel 0 starts at frame 0 and channel 1 at
    // frame 2500. Swapped or repeated channels therefore show up in a comparison.
    return split_channels(pattern_bytes("S16_LE", 2, frames * channel, frames), 2, 2)[channel];
}

// A format the test device is limited to, with the bytes one of its samples takes. The files stay
// S16_LE in both cases, so the S32_LE device makes the program convert between the two widths.
struct DeviceCase {
    std::string format;
    size_t sample_bytes;
};
const DeviceCase devices[] = {{"S16_LE", 2}, {"S32_LE", 4}};

// Runs the same stereo capture on a 16-bit and a 32-bit device and expects identical files from
// both.
TEST(ChannelCapture, EachChannelIntoItsFile)
{
    for (const DeviceCase &d : devices) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.formats = {d.format};
        dev.add(pcm_spec);
        const std::string take = dev.path("take");
        // Longer old files are emptied first.
        write_file(take + ".0", std::string(100000, 'x'));
        // 100000 bytes is far more than the 16000 a channel file gets, so a file that was
        // overwritten without being emptied would keep a tail of 'x' and fail the comparison.
        write_file(take + ".1", std::string(100000, 'x'));
        const Result r = run(dev, with(raw_s16, {"-c", "2", "-d", "1", take}), {}, TUNKIT_TUNIN);
        ASSERT_EQ(r.status, 0) << r.err;
        // The device narrowed to 16 bits gives back the 16-bit ramp exactly.
        const auto expected = split_channels(pattern_bytes("S16_LE", 2, 0, 8000), 2, 2);
        // EXPECT_TRUE around == keeps a failure short; EXPECT_EQ would print both 16000-byte
        // binary strings.
        EXPECT_TRUE(read_file(take + ".0") == expected[0]) << "channel 0 on " << d.format;
        EXPECT_TRUE(read_file(take + ".1") == expected[1]) << "channel 1 on " << d.format;
        // The given name is just a stem for the numbered files, so nothing may be created under
        // the name itself.
        EXPECT_FALSE(exists(take));
    }
}

// A link that someone else planted at a channel file's name before the run
// is replaced by the channel file; the file it named stays as it was.
TEST(ChannelCapture, PlantedLinkIsReplacedNotFollowed)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take"), victim = dev.path("victim");
    write_file(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (take + ".0").c_str()), 0);
    const Result r = run(dev, with(raw_s16, {"-c", "2", "-d", "1", take}), {}, TUNKIT_TUNIN);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report its
    // target, a regular file, so the next check would pass wrongly.
    ASSERT_EQ(lstat((take + ".0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const auto expected = split_channels(pattern_bytes("S16_LE", 2, 0, 8000), 2, 2);
    EXPECT_TRUE(read_file(take + ".0") == expected[0]);
}

// Without -c the recording has one channel, and the suffix is still added. Playback of a single
// name differs: there the bare name is the file itself.
TEST(ChannelCapture, MonoWithOneNameRecordsIntoNameDotZero)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take");
    const Result r = run(dev, with(raw_s16, {"-d", "1", take}), {}, TUNKIT_TUNIN);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(take + ".0") == pattern_bytes("S16_LE", 1, 0, 8000));
    EXPECT_FALSE(exists(take));
}

TEST(ChannelCapture, NamesMustMatchTheChannels)
{
    // Two names for three channels fit neither one stem nor one name per channel. The run has to
    // fail before it creates the first file.
    TestDevice dev;
    dev.add(PcmSpec{});
    const Result r = run(dev, with(raw_s16, {"-c", "3", "-d", "1", dev.path("a"), dev.path("b")}),
                         {}, TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, "capturev:");
    EXPECT_PRED2(contains, r.err, ": You need to specify 3 files\n");
    EXPECT_FALSE(exists(dev.path("a")));
}

TEST(ChannelCapture, OverlongNameIsRefused)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // 1021 is one over the limit. The message gives the length of the name as it was passed,
    // without a channel suffix.
    const Result r =
        run(dev, with(raw_s16, {"-c", "2", "-d", "1", std::string(1021, 'n')}), {}, TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, "capturev:");
    EXPECT_PRED2(contains, r.err, "Channel file name too long: 1021 characters, at most 1020\n");
}

TEST(ChannelCapture, StopSignalEndsAnUnlimitedCapture)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    // There is no -d here, so the capture goes on until the signal. The device is set to realtime
    // for this test.
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    const std::string take = dev.path("take");
    Process p(dev, with(raw_s16, {"-c", "2", take}), TUNKIT_TUNIN);
    // Waits for samples in the second file, so that both channels have been written to before the
    // signal is sent. The existence check comes first, so read_file is not called on a name that
    // is not there yet.
    while (!exists(take + ".1") || read_file(take + ".1").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, "Aborted by signal");
    const std::string left = read_file(take + ".0"), right = read_file(take + ".1");
    // The stop must fall on a whole frame, with no channel a sample ahead. It is an ASSERT because
    // the expected data below is sized from the left file alone.
    ASSERT_EQ(left.size(), right.size());
    // Where the signal lands varies between runs, so the pattern is made as long as the recording:
    // 3200 bytes in the left file would mean 1600 frames.
    const auto expected = split_channels(
        pattern_bytes("S16_LE", 2, 0, static_cast<long long>(left.size() / 2)), 2, 2);
    EXPECT_TRUE(left == expected[0] && right == expected[1]);
}

// The frame count a mono WAVE or AU file's header gives and the samples a
// third-party reader takes from it (Python's wave and sunau, sox for VOC).
std::pair<long long, std::string> read_mono(const std::string &type, const std::string &path)
{
    if (type == "voc") {
        const Result channels = run_tool({"sox", "--i", "-c", path});
        EXPECT_EQ(channels.out, "1\n") << channels.err;
        // -V1 limits sox to failure messages. The raw output goes to stdout, where the samples are
        // picked up.
        const Result raw = run_tool({"sox", "-V1", path, "-t", "raw", "-"});
        EXPECT_EQ(raw.status, 0) << raw.err;
        // The byte count serves as the frame count, which holds because the VOC case is mono with
        // one byte per sample.
        return {static_cast<long long>(raw.out.size()), raw.out};
    }
    // The script prints the frame count as a line of text and then the samples as raw bytes. The
    // flush is needed because print and the binary buffer are separate layers: without it the
    // count could come out after the samples.
    const Result r = run_tool({"python3", "-c",
                               "import sys, wave, sunau\n"
                               "f = (wave if sys.argv[1] == 'wav' else sunau).open(sys.argv[2])\n"
                               "assert f.getnchannels() == 1, f.getnchannels()\n"
                               "n = f.getnframes()\n"
                               "print(n, flush=True)\n"
                               "sys.stdout.buffer.write(f.readframes(n))\n",
                               type, path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first newline ends the count. Sample bytes may contain the value of a newline too, so
    // everything after this one is taken as data without searching further.
    const size_t eol = r.out.find('\n');
    if (eol == std::string::npos)
        return {-1, ""};
    // If the reader printed no line at all, the -1 returned above can match no expected frame
    // count, so the caller's checks fail as well.
    return {std::stoll(r.out.substr(0, eol)), r.out.substr(eol + 1)};
}

// One container type with a format it is recorded in. The description is the text the program
// prints for that format, and sample_bytes is the width used to split the expected pattern.
struct TypedCase {
    std::string type, format, description;
    size_t sample_bytes;
};
// AU is paired with the big-endian format because it refuses S16_LE, as the end of the test below
// shows.
const TypedCase typed_cases[] = {
    {"wav", "S16_LE", "Signed 16 bit Little Endian", 2},
    {"au", "S16_BE", "Signed 16 bit Big Endian", 2},
    {"voc", "U8", "Unsigned 8 bit", 1},
};

// With an explicit -t each channel becomes a mono file of that type, which
// third-party readers take back sample for sample; the line says so.
TEST(ChannelCapture, ExplicitTypeWritesEachChannelAsAMonoFileOfIt)
{
    for (const TypedCase &c : typed_cases) {
        SCOPED_TRACE(c.type);
        TestDevice dev;
        PcmSpec pcm_spec;
        // The device offers just the format of the file, so the samples reach it without
        // conversion.
        pcm_spec.formats = {c.format};
        dev.add(pcm_spec);
        // The name already carries an extension, and the channel number still comes after it, as
        // in take.wav.0.
        const std::string take = dev.path("take." + c.type);
        const Result r =
            run(dev, {"-I", "-t", c.type, "-f", c.format, "-r", "8000", "-c", "2", "-d", "1", take},
                {}, TUNKIT_TUNIN);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string announced = c.type == "wav"  ? "WAVE"
                                      : c.type == "au" ? "Sparc Audio"
                                                       : "VOC";
        EXPECT_PRED2(contains, r.err,
                     "Recording " + announced + " '" + take + ".0' : " + c.description +
                         ", Rate 8000 Hz, Mono\n");
        // The pattern is made in the format of the file, so byte order and sample width agree with
        // what the reader returns.
        const auto expected =
            split_channels(pattern_bytes(c.format, 2, 0, 8000), 2, c.sample_bytes);
        for (unsigned k = 0; k < 2; k++) {
            const auto [frames, data] = read_mono(c.type, take + "." + std::to_string(k));
            EXPECT_EQ(frames, 8000) << "channel " << k;
            EXPECT_TRUE(data == expected[k]) << "channel " << k;
        }
        // A second reader, libsndfile, checks the header of the other channel file. The spaces
        // before the colons are part of its output and have to match.
        if (c.type == "wav") {
            const Result info = run_tool({"sndfile-info", take + ".1"});
            EXPECT_PRED2(contains, info.out, "Channels    : 1\n");
            EXPECT_PRED2(contains, info.out, "Frames      : 8000\n");
        }
    }
    // Without -t the files hold raw samples, and the line says what each holds.
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take");
    const Result r = run(dev, with(raw_s16, {"-c", "2", "-d", "1", take}), {}, TUNKIT_TUNIN);
    ASSERT_EQ(r.status, 0) << r.err;
    // Kept so that the refused run below can be shown to leave this file as the raw run wrote it.
    const std::string expected_raw1 = read_file(take + ".1");
    EXPECT_PRED2(contains, r.err,
                 "Recording raw data '" + take +
                     ".0' : Signed 16 bit Little "
                     "Endian, Rate 8000 Hz, Mono\n");

    // A format the type refuses is refused before any channel file is touched.
    write_file(take + ".0", "precious");
    const Result refused =
        run(dev, {"-I", "-t", "au", "-f", "S16_LE", "-c", "2", "-d", "1", take}, {}, TUNKIT_TUNIN);
    EXPECT_EQ(refused.status, 1);
    EXPECT_PRED2(contains, refused.err, ": begin_au:");
    EXPECT_PRED2(contains, refused.err, "Sparc Audio doesn't support S16_LE format...");
    EXPECT_EQ(read_file(take + ".0"), "precious");
    EXPECT_EQ(read_file(take + ".1"), expected_raw1);
}

// A stop completes every channel file's header with what it holds.
TEST(ChannelCapture, StopCompletesEveryTypedChannelFile)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    const std::string take = dev.path("take");
    Process p(dev, {"-I", "-t", "wav", "-f", "S16_LE", "-r", "8000", "-c", "2", take},
              TUNKIT_TUNIN);
    // A plain PCM WAVE header takes 44 bytes, so a larger file already holds samples. Stopping
    // earlier could leave nothing to compare.
    while (!exists(take + ".1") || read_file(take + ".1").size() <= 44)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    const auto [frames0, data0] = read_mono("wav", take + ".0");
    const auto [frames1, data1] = read_mono("wav", take + ".1");
    // Two empty recordings would agree with each other and with an empty pattern, so the test
    // insists on at least one frame.
    ASSERT_GT(frames0, 0);
    EXPECT_EQ(frames0, frames1);
    // The frame count comes from the header, so a header that was not brought up to date at the
    // stop gives a pattern that differs from the data or fails the check above.
    const auto expected = split_channels(pattern_bytes("S16_LE", 2, 0, frames0), 2, 2);
    EXPECT_TRUE(data0 == expected[0] && data1 == expected[1]);
}

// Writes the channel files <dir>/take.0, take.1, ... and plays them with -I
// by the one name take.
Result play_channels(const TestDevice &dev, const std::vector<std::string> &files,
                     const std::vector<std::string> &options = {})
{
    // The number of files sets -c. Lengths are left to the caller, and some tests pass unequal
    // ones on purpose.
    const std::string take = dev.path("take");
    for (size_t k = 0; k < files.size(); k++)
        write_file(take + "." + std::to_string(k), files[k]);
    const std::string channels = std::to_string(files.size());
    return run(dev, with(options, with(raw_s16, {"-c", channels, take})));
}

// The device got `expected`, then only silence up to the end of the chunk.
void expect_played(const TestDevice &dev, const std::string &expected, long long chunk_bytes,
                   const std::string &what)
{
    const std::string played = dev.output_of();
    // Rounds the expected size up to whole chunks. For 10000 bytes and a chunk of 4096, (10000 +
    // 4095) / 4096 is 3, so 12288 bytes are expected. A length that already fills its chunks gets
    // no padding here, which is why the test for the extra silent chunk makes its own comparison.
    EXPECT_EQ(played.size(), (expected.size() + chunk_bytes - 1) / chunk_bytes * chunk_bytes)
        << what;
    EXPECT_TRUE(played.compare(0, expected.size(), expected) == 0) << what;
    // Zero bytes are silence for the signed formats used here. The search starts right behind the
    // data, so a stray sample in the padding is found.
    EXPECT_EQ(played.find_first_not_of('\0', expected.size()), std::string::npos) << what;
}

// Covers both device widths, each with plain and with memory-mapped transfers.
TEST(ChannelPlayback, ChannelsAreInterleavedOnTheDevice)
{
    for (const DeviceCase &d : devices)
        for (const std::string mmap : {"", "-M"}) {
            TestDevice dev;
            PcmSpec pcm_spec;
            pcm_spec.formats = {d.format};
            dev.add(pcm_spec);
            const std::vector<std::string> data = {channel_data(0, 2500), channel_data(1, 2500)};
            // With no option the list stays empty; passing the empty string on would give the
            // program an extra, empty argument.
            const Result r = play_channels(
                dev, data, mmap.empty() ? std::vector<std::string>{} : std::vector{mmap});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_PRED2(contains, r.err, "Playing raw data '" + dev.path("take") + ".0'");
            EXPECT_PRED2(contains, event(dev, "hw_params"), "format=" + d.format + " ");
            // Memory-mapped transfers copy each channel into whatever layout the
            // device chose; the plain ones need the non-interleaved access.
            if (mmap.empty()) {
                EXPECT_PRED2(contains, event(dev, "hw_params"), "access=RW_NONINTERLEAVED");
            }
            // A stereo frame takes 4 bytes on the S16_LE device and 8 on the S32_LE one. The
            // period is counted in frames, so this factor turns it into the chunk size in bytes.
            const long long frame_bytes = 2 * static_cast<long long>(d.sample_bytes);
            expect_played(dev, interleave(data, d.sample_bytes), period_of(dev) * frame_bytes,
                          d.format + " " + mmap);
        }
}

TEST(ChannelPlayback, WholeChunksAreFollowedByOneChunkOfSilence)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // This first run serves just to learn the period, which is known only after a device has been
    // set up. The second device has the same default spec, so the data can be cut to exactly three
    // periods.
    ASSERT_EQ(play_channels(dev, {channel_data(0, 100), channel_data(1, 100)}).status, 0);
    const long long period = period_of(dev);

    TestDevice again;
    again.add(PcmSpec{});
    const std::vector<std::string> data = {channel_data(0, 3 * period),
                                           channel_data(1, 3 * period)};
    const Result r = play_channels(again, data);
    ASSERT_EQ(r.status, 0) << r.err;
    // The silent chunk is period * 4 bytes: 2 channels of 2 bytes for each frame.
    EXPECT_TRUE(again.output_of() == interleave(data, 2) + std::string(period * 4, '\0'));
}

TEST(ChannelPlayback, TheFirstFileDecidesWhereTheDataEnds)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::vector<std::string> data = {channel_data(0, 1500), channel_data(1, 1500)};
    // The second file has 2500 samples more than the first. The run still succeeds, and none of
    // the 'x' bytes may reach the device.
    const Result r = play_channels(dev, {data[0], data[1] + std::string(5000, 'x')});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_played(dev, interleave(data, 2), period_of(dev) * 4, "first file shorter");
}

TEST(ChannelPlayback, DurationLimitsAllChannelsTogether)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::vector<std::string> data = {channel_data(0, 20000), channel_data(1, 20000)};
    const Result r = play_channels(dev, data, {"-d", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One second is 8000 frames, or 16000 bytes of each channel, out of 20000 frames available. A
    // limit that counted the samples of both channels together would stop after 4000 frames.
    const std::vector<std::string> second = {data[0].substr(0, 16000), data[1].substr(0, 16000)};
    expect_played(dev, interleave(second, 2), period_of(dev) * 4, "one second");
}

TEST(ChannelPlayback, ShortSecondFileIsAnError)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // The reverse of the case above: the first file sets the length at 3000 frames and the second
    // runs out after 1500. Extra data in a later file is ignored, but missing data fails the run.
    const Result r = play_channels(dev, {channel_data(0, 3000), channel_data(1, 1500)});
    EXPECT_EQ(r.status, 1);
    // A file that just ends has no system error: the reason names the missing data.
    EXPECT_PRED2(contains, r.err, "\n" + dev.path("take") + ".1: No data available\n");
}

TEST(ChannelPlayback, UnderrunAndSuspendLoseNoFrame)
{
    for (const bool suspend : {false, true}) {
        TestDevice dev;
        PcmSpec pcm_spec;
        (suspend ? pcm_spec.suspend_at : pcm_spec.xrun_at) = 2500;
        dev.add(pcm_spec);
        // The data goes on well past the point of the disturbance, so frames that were lost or
        // played twice on recovery would shift the rest and fail the comparison.
        const std::vector<std::string> data = {channel_data(0, 6500), channel_data(1, 6500)};
        const Result r = play_channels(dev, data);
        ASSERT_EQ(r.status, 0) << r.err;
        // The underrun text is cut off before the measured time, which differs from run to run.
        EXPECT_PRED2(contains, r.err,
                     suspend ? "Suspended. Trying resume. Done.\n" : "underrun!!! (at least ");
        expect_played(dev, interleave(data, 2), period_of(dev) * 4,
                      suspend ? "suspend" : "underrun");
    }
}

TEST(ChannelCapture, OverrunLosesNoFrame)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    // The capture side of the same check: the recording must be the unbroken ramp, in both files,
    // despite the overrun.
    pcm_spec.xrun_at = 2500;
    dev.add(pcm_spec);
    const std::string take = dev.path("take");
    const Result r = run(dev, with(raw_s16, {"-c", "2", "-d", "1", take}), {}, TUNKIT_TUNIN);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(contains, r.err, "overrun!!! (at least ");
    const auto expected = split_channels(pattern_bytes("S16_LE", 2, 0, 8000), 2, 2);
    EXPECT_TRUE(read_file(take + ".0") == expected[0] && read_file(take + ".1") == expected[1]);
}

TEST(ChannelPlayback, NamesMustMatchTheChannels)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string a = dev.path("a");
    // All three files exist, so the run can fail for their number but not for a missing file.
    for (const std::string &name : {a, dev.path("b"), dev.path("c")})
        write_file(name, channel_data(0, 100));
    const Result r = run(dev, with(raw_s16, {"-c", "2", a, dev.path("b"), dev.path("c")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, "tunout: playbackv:");
    EXPECT_PRED2(contains, r.err, ": You need to specify 2 files\n");
    EXPECT_EQ(dev.output_of(), "");
}

TEST(ChannelPlayback, MonoWithOneNamePlaysThatFile)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take");
    const std::string data = channel_data(0, 1000);
    // The file is written under the bare name and no take.0 exists, so a run that added the suffix
    // would find nothing to play.
    write_file(take, data);
    const Result r = run(dev, with(raw_s16, {take}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares just the start of the output; the silence that fills the last chunk is not looked
    // at here.
    EXPECT_TRUE(dev.output_of().compare(0, data.size(), data) == 0);
}

// A channel file is played as raw samples: a FLAC or Ogg file there would be
// full-scale noise, so it is refused, wherever it stands among the files.
TEST(ChannelPlayback, FileOfAKnownFormatIsRefusedNotPlayedAsNoise)
{
    if (const std::string missing = missing_tools({"sox"}); !missing.empty())
        GTEST_SKIP() << missing;
    for (const char *type : {"flac", "ogg"}) {
        SCOPED_TRACE(type);
        TestDevice dev;
        dev.add(PcmSpec{});
        // The raw file comes first and the coded one second, so a check of the first file alone
        // would not be enough to pass.
        const std::string raw = dev.path("left");
        const std::string coded = dev.path(std::string("right.") + type);
        write_file(raw, channel_data(0, 1000));
        // sox picks the encoder from the file extension. Rate and channel count match what the run
        // asks for, which leaves the coding as the reason to refuse the file.
        const Result made =
            run_tool({"sox", "-n", "-r", "8000", "-c", "1", coded, "synth", "0.2", "sine", "440"});
        ASSERT_EQ(made.status, 0) << made.err;
        const Result r = run(dev, with(raw_s16, {"-c", "2", raw, coded}));
        EXPECT_EQ(r.status, 1);
        EXPECT_PRED2(contains, r.err, "tunout: playbackv:");
        EXPECT_PRED2(contains, r.err,
                     "'" + coded + "' is " + (type == std::string("flac") ? "FLAC" : "Ogg") +
                         ": with -I every file holds the raw samples of one channel; play it "
                         "without -I\n");
        // With no hw_params event, the refusal must have come before the device was configured,
        // not just before the first sample.
        EXPECT_EQ(event(dev, "hw_params"), "") << "nothing reaches the device";
        EXPECT_EQ(dev.output_of(), "");
    }
}

TEST(ChannelPlayback, MissingFileIsReportedByName)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    const std::string take = dev.path("take");
    // The first channel file is there and the second is not, so the message has to carry the
    // derived name with its .1 suffix, not the name given on the command line.
    write_file(take + ".0", channel_data(0, 100));
    const Result r = run(dev, with(raw_s16, {"-c", "2", take}));
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, take + ".1: No such file or directory\n");
}

} // namespace
} // namespace tunkit::testing
