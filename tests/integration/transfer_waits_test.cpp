// SPDX-License-Identifier: MIT
// When the members of the transfer family wait for the device after a call
// that did not fail. The test device, unpaced, is never full or empty, so
// every call moves the whole chunk: the interleaved write and read and the
// separate-channel read then never wait, while the separate-channel write
// waits once after every chunk it has written. The device logs every
// readiness check that a wait makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr unsigned channels = 2;
// 25 ms periods of 200 frames; 4000 frames of sound: 20 whole chunks.
constexpr long long period_frames = 200;
constexpr long long sound_frames = 4000;

struct WaitCase {
    const char *name;
    bool capture;
    bool separate_channels;
    long long waits; // readiness checks the device sees
};

std::vector<std::string> args_for(const WaitCase &c, const std::string &file)
{
    std::vector<std::string> args = {"-t", "raw", "-f", "S16_LE", "-r", "8000",
                                     "-c", "2",   "-B", "100000", "-F", "25000"};
    if (c.separate_channels)
        args.emplace_back("-I");
    if (c.capture)
        args.insert(args.end(), {"-d", "1"});
    args.push_back(file);
    return args;
}

TEST(TransferWaits, OnlyTheSeparateChannelWriteWaitsAfterACompleteCall)
{
    const WaitCase cases[] = {
        {"interleaved playback", false, false, 0},
        // Every chunk of the sound, then the chunk of silence after it.
        {"separate-channel playback", false, true, sound_frames / period_frames + 1},
        {"interleaved capture", true, false, 0},
        {"separate-channel capture", true, true, 0},
    };
    const std::string sound = pattern_bytes("S16_LE", 1, 0, sound_frames);
    for (const WaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.log_polls = true;
        dev.add(pcm_spec);
        const std::string file = dev.path(c.separate_channels ? "take" : "take.raw");
        if (!c.capture && c.separate_channels) {
            for (unsigned k = 0; k < channels; k++)
                write_file(file + "." + std::to_string(k), sound);
        } else if (!c.capture) {
            write_file(file, pattern_bytes("S16_LE", channels, 0, sound_frames));
        }
        const Result r =
            c.capture ? run(dev, args_for(c, file), {}, TUNKIT_TUNIN) : run(dev, args_for(c, file));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto events = dev.events_of();
        EXPECT_EQ(std::count(events.begin(), events.end(), "poll ready"), c.waits);
        EXPECT_EQ(std::count(events.begin(), events.end(), "poll not ready"), 0);
    }
}

} // namespace
} // namespace tunkit::testing
