// SPDX-License-Identifier: MIT
// When the members of the transfer family wait for the device after a call
// that did not fail. The test device, unpaced, is never full or empty, so
// every call moves the whole chunk: the interleaved write and read and the
// separate-channel read then never wait, while the separate-channel write
// waits once after every chunk it has written. The device logs every
// readiness check that a wait makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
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
        // Every chunk of the sound, then the chunk of silence after it, but
        // for the first three: the buffer of four periods starts the stream
        // once the fourth is in, and a stream that has not started has
        // nothing to wait for.
        {"separate-channel playback", false, true, sound_frames / period_frames + 1 - 3},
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

// The device's time stamp of the first event line that starts with `event`, in ns.
long long time_of(const std::vector<std::string> &events, const std::string &event)
{
    for (const std::string &line : events) {
        const size_t at = line.rfind(" at=");
        if (line.rfind(event, 0) == 0 && at != std::string::npos)
            return std::stoll(line.substr(at + 4));
    }
    ADD_FAILURE() << "no " << event << " in the event log";
    return 0;
}

TEST(TransferWaits, SeparateChannelPlaybackStartsAsTheInterleavedOneDoes)
{
    // Two seconds at 44100 Hz: the default buffer of 22050 frames is not a
    // whole number of periods of 5512, so four chunks leave the stream just
    // short of its start threshold with less room than a period, and it
    // starts with the fifth. The device, paced like a card, is not ready
    // while it has not started and has no room.
    const long long frames = 2 * 44100;
    struct Run {
        const char *what;
        bool separate_channels;
        long long start_ns = 0, end_ns = 0; // from the setup of the stream
    } runs[] = {{"interleaved", false}, {"separate channels", true}};
    for (Run &each : runs) {
        SCOPED_TRACE(each.what);
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.realtime = true;
        pcm_spec.event_times = true;
        dev.add(pcm_spec);
        std::vector<std::string> args = {"-q", "-f", "S16_LE", "-r", "44100", "-c", "2"};
        if (each.separate_channels) {
            args.emplace_back("-I");
            for (unsigned k = 0; k < channels; k++) {
                const std::string name = dev.path("take." + std::to_string(k));
                write_file(name, pattern_bytes("S16_LE", 1, 0, frames));
                args.push_back(name);
            }
        } else {
            args.push_back(dev.path("take.raw"));
            write_file(args.back(), pattern_bytes("S16_LE", channels, 0, frames));
        }
        const Result r = run(dev, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto events = dev.events_of();
        const long long set_up = time_of(events, "sw_params");
        each.start_ns = time_of(events, "start") - set_up;
        each.end_ns = time_of(events, "stop") - set_up;
        std::cout << "[ start    ] " << each.what << ": started " << each.start_ns / 1000000
                  << " ms, ended " << each.end_ns / 1000000 << " ms after the set-up\n";
    }
    constexpr long long leeway_ns = 500000000;
    EXPECT_LT(runs[1].start_ns, runs[0].start_ns + leeway_ns);
    EXPECT_LT(runs[1].end_ns, runs[0].end_ns + leeway_ns);
}

} // namespace
} // namespace tunkit::testing
