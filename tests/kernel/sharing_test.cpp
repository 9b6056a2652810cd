// SPDX-License-Identifier: MIT
// Several programs on one loopback substream through the library's sharing
// plugins: dmix sums what two players play, dsnoop gives two recorders the
// same stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

const Args stereo = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000"};

// A configuration with a sharing PCM `name` of `type` over `slave`, the
// loopback's fixed setup: S16_LE, 2 channels, 48000 Hz, and a buffer of
// 0.4 s, so that a client an emulated guest holds up for a moment does not
// run dry while another one starts.
void share(const TestDevice &dev, const std::string &name, const std::string &type, int key,
           const std::string &slave)
{
    write_file(dev.config(), "pcm." + name + " {\n  type " + type + "\n  ipc_key " +
                                 std::to_string(key) + "\n  ipc_perm 0600\n  slave {\n    pcm \"" +
                                 slave +
                                 "\"\n    format S16_LE\n    rate 48000\n    channels 2\n"
                                 "    period_size 4800\n    buffer_size 19200\n  }\n}\n");
}

std::string with_silence_after(std::string sound, long long frames)
{
    return sound + std::string(static_cast<size_t>(frames) * 4, '\0');
}

TEST(Sharing, TwoRecordersOnDsnoopGetTheSameStream)
{
    TestDevice dev;
    share(dev, "snoop", "dsnoop", 0x74756e31, "hw:Loopback,1,5");
    const std::string sound = signal_bytes("S16_LE", 2, 24000 + 333);
    const std::string file = dev.path("play.raw");
    write_file(file, with_silence_after(sound, 12000));

    Process first(dev, with({"-q", "-D", "snoop", "-d", "3"}, with(stereo, {dev.path("a.raw")})),
                  TUNKIT_TUNIN);
    ASSERT_TRUE(wait_running("Loopback/pcm1c/sub5"));
    Process second(dev, with({"-q", "-D", "snoop", "-d", "3"}, with(stereo, {dev.path("b.raw")})),
                   TUNKIT_TUNIN);
    // The second recorder's own start, behind the one that runs the slave.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Result played = run(dev, with({"-q", "-D", "hw:Loopback,0,5"}, with(stereo, {file})));
    EXPECT_EQ(played.status, 0) << played.err;
    for (Process *p : {&first, &second}) {
        const Result r = p->wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const char *take : {"a.raw", "b.raw"}) {
        const Arrival a = arrival(read_file(dev.path(take)), sound, "S16_LE", 2);
        EXPECT_EQ(a.matched_frames, a.played_frames) << take << ": " << describe(a);
        EXPECT_TRUE(a.rest_silent) << take << ": " << describe(a);
        EXPECT_LE(a.stale_frames, 4800) << take << ": " << describe(a);
        EXPECT_GT(a.frames_after, 0) << take << ": " << describe(a);
    }
}

// Every sample of `sound` plus `offset`; no sum here leaves 16 bits.
std::string plus(const std::string &sound, int16_t offset)
{
    std::string out = sound;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const auto v = static_cast<int16_t>(static_cast<uint8_t>(out[i]) |
                                            static_cast<uint8_t>(out[i + 1]) << 8);
        const auto sum = static_cast<uint16_t>(v + offset);
        out[i] = static_cast<char>(sum & 0xff);
        out[i + 1] = static_cast<char>(sum >> 8);
    }
    return out;
}

TEST(Sharing, TwoPlayersOnDmixAreSummed)
{
    TestDevice dev;
    share(dev, "mix", "dmix", 0x74756e32, "hw:Loopback,0,6");
    // One player holds a constant level for the whole time; the other plays
    // the test signal (within ±30000) on top of it while it runs.
    constexpr int16_t level = 1000;
    const std::string constant = plus(std::string(48000 * 4 * 3, '\0'), level);
    const std::string sound = signal_bytes("S16_LE", 2, 24000 + 333);
    write_file(dev.path("level.raw"), constant);
    write_file(dev.path("sound.raw"), sound);

    Process recorder(
        dev, with({"-q", "-D", "hw:Loopback,1,6", "-d", "5"}, with(stereo, {dev.path("take.raw")})),
        TUNKIT_TUNIN);
    ASSERT_TRUE(wait_running("Loopback/pcm1c/sub6"));
    Process steady(dev, with({"-q", "-D", "mix"}, with(stereo, {dev.path("level.raw")})));
    ASSERT_TRUE(wait_running("Loopback/pcm0p/sub6"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Result played =
        run(dev, with({"-q", "-D", "mix"}, with(stereo, {dev.path("sound.raw")})));
    EXPECT_EQ(played.status, 0) << played.err;
    const Result held = steady.wait();
    EXPECT_EQ(held.status, 0) << held.err;
    const Result r = recorder.wait();
    EXPECT_EQ(r.status, 0) << r.err;

    // While both play, the capture holds their sum exactly, frame by frame.
    const std::string take = read_file(dev.path("take.raw"));
    const Arrival a = arrival(take, plus(sound, level), "S16_LE", 2);
    EXPECT_EQ(a.matched_frames, a.played_frames) << describe(a);
    // And the constant player alone before and after it.
    const size_t start = static_cast<size_t>(a.leading_frames) * 4;
    ASSERT_GE(start, 4800U * 4);
    EXPECT_EQ(take.substr(start - 4800 * 4, 4800 * 4), constant.substr(0, 4800 * 4));
    const size_t end = start + sound.size();
    ASSERT_GE(take.size(), end + 4800 * 4);
    EXPECT_EQ(take.substr(end, 4800 * 4), constant.substr(0, 4800 * 4));
}

} // namespace
} // namespace tunkit::testing
