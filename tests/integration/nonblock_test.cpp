// SPDX-License-Identifier: MIT
// Non-blocking mode (-N) on a test device paced like real hardware, with the
// buffer a fifth of the sound: every transfer outruns the device and is
// refused at times (-EAGAIN, or a short transfer). With -N alone the program
// then waits for the device, which logs every readiness check that a wait
// makes; with --test-nowait as well it retries at once and never waits. Either
// way every frame arrives once, in order, converted between the 16-bit data and
// the device's 32-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr unsigned rate = 8000;
constexpr unsigned channels = 2;
// 25 ms periods in a 100 ms buffer; half a second of sound to play.
constexpr long long period_frames = 200;
constexpr long long sound_frames = 4000;

// 16-bit stereo at 8000 Hz (rate, channels), buffer and period times in µs.
const std::vector<std::string> stream_options = {"-t", "raw", "-f", "S16_LE", "-r", "8000",
                                                 "-c", "2",   "-B", "100000", "-F", "25000"};

// The two ways of -N: waiting for the device when it refuses, or spinning.
struct Mode {
    const char *name;
    std::vector<std::string> options;
    bool waits;
};
const Mode modes[] = {
    {"-N", {"-N"}, true},
    {"-N --test-nowait", {"-N", "--test-nowait"}, false},
};

PcmSpec paced_device()
{
    PcmSpec pcm_spec;
    pcm_spec.formats = {"S32_LE"};
    pcm_spec.realtime = true;
    pcm_spec.log_polls = true;
    return pcm_spec;
}

long long count_of(const std::vector<std::string> &events, const std::string &event)
{
    return std::count(events.begin(), events.end(), event);
}

// Each 16-bit sample of data as the device holds it: on top of a 32-bit word.
std::string widened(const std::string &data)
{
    std::string out;
    for (size_t at = 0; at + 2 <= data.size(); at += 2)
        out.append(2, '\0').append(data, at, 2);
    return out;
}

// Each 32-bit sample of the device's data as a 16-bit sample: its top half.
std::string narrowed(const std::string &data)
{
    std::string out;
    for (size_t at = 0; at + 4 <= data.size(); at += 4)
        out.append(data, at + 2, 2);
    return out;
}

// One channel of interleaved 16-bit data.
std::string channel_of(const std::string &data, unsigned channel)
{
    std::string out;
    for (size_t at = channel * 2; at + 2 <= data.size(); at += channels * 2)
        out.append(data, at, 2);
    return out;
}

// The waits that a transfer made, as the device saw them.
void expect_waits(const TestDevice &dev, const Mode &mode)
{
    const auto events = dev.events_of();
    const long long checks = count_of(events, "poll ready") + count_of(events, "poll not ready");
    if (mode.waits) {
        // The device had no room (or no frames) when the program began to
        // wait: it looked again at each tick until it had.
        EXPECT_GT(count_of(events, "poll ready"), 0);
        EXPECT_GT(count_of(events, "poll not ready"), 0);
    } else {
        EXPECT_EQ(checks, 0);
    }
}

// The device got the sound, then silence to the end of the last period.
void expect_played(const TestDevice &dev, const std::string &sound)
{
    const std::string played = dev.output_of();
    const std::string device_sound = widened(sound);
    const size_t period_bytes = period_frames * channels * 4;
    EXPECT_EQ(played.size(), (device_sound.size() / period_bytes + 1) * period_bytes);
    EXPECT_TRUE(played.compare(0, device_sound.size(), device_sound) == 0);
    EXPECT_EQ(played.find_first_not_of('\0', device_sound.size()), std::string::npos);
}

TEST(NonBlocking, PlaybackWaitsOnlyWithoutNowait)
{
    const std::string sound = pattern_bytes("S16_LE", channels, 0, sound_frames);
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        TestDevice dev;
        dev.add(paced_device());
        const std::string file = dev.path("sound.raw");
        write_file(file, sound);
        const Result r = run(dev, with(with(mode.options, stream_options), {file}));
        ASSERT_EQ(r.status, 0) << r.err;
        expect_played(dev, sound);
        expect_waits(dev, mode);
    }
}

TEST(NonBlocking, ChannelPlaybackWaitsOnlyWithoutNowait)
{
    const std::string sound = pattern_bytes("S16_LE", channels, 0, sound_frames);
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        TestDevice dev;
        dev.add(paced_device());
        const std::string take = dev.path("take");
        for (unsigned k = 0; k < channels; k++)
            write_file(take + "." + std::to_string(k), channel_of(sound, k));
        const Result r = run(dev, with(with(mode.options, stream_options), {"-I", take}));
        ASSERT_EQ(r.status, 0) << r.err;
        expect_played(dev, sound);
        expect_waits(dev, mode);
    }
}

// One second of capture: the device's ramp, narrowed to 16 bits.
const std::string captured = narrowed(pattern_bytes("S32_LE", channels, 0, rate));

TEST(NonBlocking, CaptureWaitsOnlyWithoutNowait)
{
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        TestDevice dev;
        dev.add(paced_device());
        const std::string file = dev.path("take.raw");
        const Result r =
            run(dev, with(with(mode.options, stream_options), {"-d", "1", file}), {}, TUNKIT_TUNIN);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(file) == captured);
        expect_waits(dev, mode);
    }
}

TEST(NonBlocking, ChannelCaptureWaitsOnlyWithoutNowait)
{
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        TestDevice dev;
        dev.add(paced_device());
        const std::string take = dev.path("take");
        const Result r = run(dev, with(with(mode.options, stream_options), {"-I", "-d", "1", take}),
                             {}, TUNKIT_TUNIN);
        ASSERT_EQ(r.status, 0) << r.err;
        for (unsigned k = 0; k < channels; k++)
            EXPECT_TRUE(read_file(take + "." + std::to_string(k)) == channel_of(captured, k))
                << "channel " << k;
        expect_waits(dev, mode);
    }
}

} // namespace
} // namespace tunkit::testing
