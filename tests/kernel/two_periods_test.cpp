// SPDX-License-Identifier: MIT
// A buffer of two periods on a real driver: the program, in its default
// (blocking) mode, must keep the stream fed as well as a plain blocking
// client of the ALSA library with the same period and buffer, run here in
// the same guest and the same test, so that what the guest's speed costs
// both of them is the same.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr unsigned rate = 48000;
constexpr unsigned channels = 2;
constexpr int seconds = 4;

struct Geometry {
    snd_pcm_uframes_t period, buffer;
};

struct TwoPeriodsCase {
    std::string device;
    Geometry geometry;
    bool capture;
    Args options; // of the program: -M ...
};

void PrintTo(const TwoPeriodsCase &c, std::ostream *os)
{
    *os << c.device << (c.capture ? "_capture_" : "_playback_") << c.geometry.period << "_"
        << c.geometry.buffer;
    for (const std::string &o : c.options)
        *os << "_" << o.substr(1);
}

// A plain client: the PCM opened blocking, the program's own thresholds
// (wake-up at a period, start at a full buffer for playback and at the
// first frame for capture, stop at an empty or full one), one period per
// call, prepared again after each xrun. Returns the xruns counted, or -1
// with a failure where the device refuses.
int blocking_client_xruns(const std::string &device, bool capture, Geometry g)
{
    snd_pcm_t *pcm = nullptr;
    const snd_pcm_stream_t dir = capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    if (snd_pcm_open(&pcm, device.c_str(), dir, 0) < 0) {
        ADD_FAILURE() << "cannot open " << device;
        return -1;
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_uframes_t period = g.period, buffer = g.buffer;
    const bool set = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                     snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0 &&
                     snd_pcm_hw_params_set_channels(pcm, hw, channels) == 0 &&
                     snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) == 0 &&
                     snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) == 0 &&
                     snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) == 0 &&
                     snd_pcm_hw_params(pcm, hw) == 0;
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    const bool thresholds =
        set && snd_pcm_sw_params_current(pcm, sw) == 0 &&
        snd_pcm_sw_params_set_avail_min(pcm, sw, period) == 0 &&
        snd_pcm_sw_params_set_start_threshold(pcm, sw, capture ? 1 : buffer) == 0 &&
        snd_pcm_sw_params_set_stop_threshold(pcm, sw, buffer) == 0 &&
        snd_pcm_sw_params(pcm, sw) == 0;
    if (!thresholds || period != g.period || buffer != g.buffer) {
        ADD_FAILURE() << device << " refuses a period of " << g.period << " and a buffer of "
                      << g.buffer << " frames (got " << period << ", " << buffer << ")";
        snd_pcm_close(pcm);
        return -1;
    }
    std::vector<short> chunk(period * channels);
    const std::string sound = signal_bytes("S16_LE", channels, static_cast<long long>(period));
    std::copy(sound.begin(), sound.end(), reinterpret_cast<char *>(chunk.data()));
    int xruns = 0;
    for (snd_pcm_uframes_t moved = 0; moved < rate * seconds;) {
        const snd_pcm_sframes_t r = capture ? snd_pcm_readi(pcm, chunk.data(), period)
                                            : snd_pcm_writei(pcm, chunk.data(), period);
        if (r == -EPIPE) {
            ++xruns;
            snd_pcm_prepare(pcm);
        } else if (r < 0) {
            ADD_FAILURE() << (capture ? "read: " : "write: ") << snd_strerror(static_cast<int>(r));
            break;
        } else {
            moved += static_cast<snd_pcm_uframes_t>(r);
        }
    }
    if (!capture)
        snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return xruns;
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class TwoPeriods : public ::testing::TestWithParam<TwoPeriodsCase> {};

// The program may not lose more than the client: at most twice as many
// xruns, and two, which a busy host can cause either of them at any time.
TEST_P(TwoPeriods, TheProgramHoldsWhereABlockingClientHolds)
{
    const TwoPeriodsCase &c = GetParam();
    if (!have_card("Dummy"))
        GTEST_SKIP() << "this kernel has no snd-dummy";
    const std::string &device = c.device;
    TestDevice dev;
    const int client = blocking_client_xruns(device, c.capture, c.geometry);
    ASSERT_GE(client, 0);

    Args args = {"-D", device,
                 "-t", "raw",
                 "-f", "S16_LE",
                 "-c", std::to_string(channels),
                 "-r", std::to_string(rate)};
    args.push_back("--period-size=" + std::to_string(c.geometry.period));
    args.push_back("--buffer-size=" + std::to_string(c.geometry.buffer));
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.capture) {
        args.insert(args.end(), {"-d", std::to_string(seconds), dev.path("take.raw")});
    } else {
        const std::string file = dev.path("play.raw");
        write_file(file, signal_bytes("S16_LE", channels, rate * seconds));
        args.push_back(file);
    }
    const Result r = run(dev, args, {}, c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
    EXPECT_EQ(r.status, 0) << r.err;
    const int program = count_of(r.err, c.capture ? "overrun!!!" : "underrun!!!");
    std::cout << (c.capture ? "capture" : "playback") << ", period " << c.geometry.period
              << ", buffer " << c.geometry.buffer << ": the program " << program
              << " xruns, a blocking client " << client << "\n";
    EXPECT_LE(program, 2 * client + 2) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kernel, TwoPeriods,
                         ::testing::Values(TwoPeriodsCase{"hw:Dummy", {256, 512}, false, {}},
                                           TwoPeriodsCase{"hw:Dummy", {256, 512}, true, {}},
                                           TwoPeriodsCase{"hw:Dummy", {512, 1024}, false, {}},
                                           TwoPeriodsCase{"hw:Dummy", {512, 1024}, true, {}},
                                           TwoPeriodsCase{"hw:Dummy", {256, 512}, false, {"-M"}},
                                           TwoPeriodsCase{"hw:Dummy", {256, 512}, true, {"-M"}},
                                           TwoPeriodsCase{"plughw:Dummy", {256, 512}, false, {}},
                                           TwoPeriodsCase{"plughw:Dummy", {256, 512}, true, {}}));

// The wait before a transfer that cannot move its frames yet ends at a stop:
// with periods of two seconds a wait that slept through the signal would hold
// the program up to two seconds.
TEST(WaitBeforeTransfer, EndsAtAStop)
{
    if (!have_card("Dummy"))
        GTEST_SKIP() << "this kernel has no snd-dummy";
    for (const bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "capture" : "playback");
        TestDevice dev;
        Args args = {"-D", "hw:Dummy,0,5", "-t",   "raw", "-f",      "U8", "-c",
                     "1",  "-r",           "8000", "-B",  "4000000", "-F", "2000000"};
        if (capture) {
            args.push_back(dev.path("take.raw"));
        } else {
            args.push_back(dev.path("play.raw"));
            write_file(args.back(), signal_bytes("U8", 1, 8000 * 20));
        }
        Process p(dev, args, capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
        ASSERT_TRUE(wait_running(capture ? "Dummy/pcm0c/sub5" : "Dummy/pcm0p/sub5"));
        // Well into a period, and for playback past the full buffer, where
        // every write waits for room.
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        const auto sent = std::chrono::steady_clock::now();
        p.signal(SIGINT);
        const Result r = p.wait();
        const double exit_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count();
        std::cout << (capture ? "capture" : "playback") << ": program gone " << exit_ms
                  << " ms after SIGINT\n";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Aborted by signal Interrupt..."), std::string::npos) << r.err;
        EXPECT_LT(exit_ms, 1000);
    }
}

} // namespace
} // namespace tunkit::testing
