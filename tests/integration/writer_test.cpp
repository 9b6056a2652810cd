// SPDX-License-Identifier: MIT
// The capture's writer: an output that stalls for longer than the device's
// buffer costs no sound while the write buffer holds it; a longer stall is an
// overrun, reported, and the recording goes on exactly; a capture killed at
// any moment leaves headers that claim no more data than the files hold, and
// at most a second less.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class WriterTest : public ::testing::Test {
protected:
    WriterTest()
    {
        PcmSpec paced;
        paced.formats = {"U8", "S16_LE", "S16_BE"};
        paced.realtime = true;
        dev.add(paced);
    }

    TestDevice dev;
};

// Reads everything from `from` into `into` after a pause of `stall`; the
// reader a slow encoder or a stalled ssh link would be.
class StalledReader {
public:
    StalledReader(int from, milliseconds stall)
        : thread_([this, from, stall] {
              std::this_thread::sleep_for(stall);
              char buf[65536];
              for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
                  data_.append(buf, static_cast<size_t>(n));
              close(from);
          })
    {
    }
    ~StalledReader()
    {
        if (thread_.joinable())
            thread_.join();
    }
    StalledReader(const StalledReader &) = delete;
    StalledReader &operator=(const StalledReader &) = delete;

    const std::string &data()
    {
        thread_.join();
        return data_;
    }

private:
    std::string data_;
    std::thread thread_;
};

uint32_t le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

uint32_t be32(const std::string &b, size_t at)
{
    return __builtin_bswap32(le32(b, at));
}

// A WAVE capture of the test pattern, S16_LE stereo at 48000 Hz: every
// frame of `seconds` there, and a header that claims exactly them.
void expect_whole_wave(const std::string &file, uint32_t seconds)
{
    const uint32_t data = seconds * 48000 * 4;
    ASSERT_EQ(file.size(), 44u + data);
    EXPECT_EQ(le32(file, 4), 36u + data);
    EXPECT_EQ(le32(file, 40), data);
    EXPECT_TRUE(file.substr(44) == pattern_bytes("S16_LE", 2, 0, seconds * 48000));
}

// 5 s of 48 kHz stereo into a pipe whose reader pauses 3 s at the start,
// six times the device's half-second buffer.
TEST_F(WriterTest, StalledReaderCostsNothingWithinTheBuffer)
{
    struct Case {
        const char *what;
        std::vector<std::string> extra;
        bool overrun;
    } const cases[] = {
        {"default buffer", {}, false},
        {"buffer longer than the stall", {"--write-buffer=5"}, false},
        // The ring fills; the device overruns, which is told, and the
        // recording goes on with the frames the device delivers next.
        {"buffer shorter than the stall", {"--write-buffer=1"}, true},
        {"writes in the loop", {"--write-buffer=0"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::vector<std::string> args = {"-t", "raw", "-f",    "S16_LE", "-c",
                                         "2",  "-r",  "48000", "-d",     "5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        StalledReader reader(out[0], milliseconds(3000));
        Result r;
        {
            Process p(dev, args, TUNKIT_TUNIN, out[1]);
            close(out[1]);
            r = p.wait();
        }
        const std::string &data = reader.data();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contains(r.err, "overrun!!!"), c.overrun) << r.err;
        const size_t told = r.err.find("overrun!!!");
        std::cout << "[ stall    ] " << c.what << ": "
                  << (told == std::string::npos ? "no overrun"
                                                : r.err.substr(told, r.err.find('\n', told) - told))
                  << "\n";
        ASSERT_EQ(data.size(), 5u * 48000 * 4);
        EXPECT_TRUE(data == pattern_bytes("S16_LE", 2, 0, 5 * 48000))
            << "frames lost or out of order";
    }
}

// The same with a FIFO named as the WAVE file: the header the reader gets
// announces exactly the data that follows.
TEST_F(WriterTest, StalledFifoGetsAnExactWaveFile)
{
    const std::string fifo = dev.path("take.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process p(dev, {"-t", "wav", "-f", "S16_LE", "-c", "2", "-r", "48000", "-d", "4", fifo},
              TUNKIT_TUNIN);
    const int from = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(from, 0);
    StalledReader reader(from, milliseconds(2500));
    const Result r = p.wait();
    const std::string &file = reader.data();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "overrun")) << r.err;
    expect_whole_wave(file, 4);
}

// Storage that stalls: one write into the file pauses for 3 s once a
// second of sound is in it (a preloaded wrapper of write).
TEST_F(WriterTest, StalledStorageCostsNothingWithinTheBuffer)
{
    const std::string file = dev.path("take.wav");
    std::vector<std::string> env = dev.env();
    const std::string preload = std::string("LD_PRELOAD=") + TUNKIT_SLOW_WRITE_SHIM;
    if (!std::string(TUNKIT_EMULATOR).empty())
        env.push_back("QEMU_SET_ENV=" + preload);
    else
        env.push_back(preload);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                  "verify_asan_link_order=0");
    env.insert(env.end(), {"TUNKIT_SLOW_WRITE_NAME=take.wav",
                           "TUNKIT_SLOW_WRITE_AFTER=" + std::to_string(48000 * 4),
                           "TUNKIT_SLOW_WRITE_MS=3000"});
    Process p(env, {"-t", "wav", "-f", "S16_LE", "-c", "2", "-r", "48000", "-d", "5", file},
              TUNKIT_TUNIN);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "overrun")) << r.err;
    expect_whole_wave(read_file(file), 5);
}

// What a file's header claims, and the data bytes behind it on disk.
struct Claim {
    long long claimed = -1, on_disk = -1;
};

Claim claim_of(const std::string &type, const std::string &path)
{
    const std::string b = read_file(path);
    Claim c;
    if (type == "wav" && b.size() >= 44) {
        c.claimed = le32(b, 40);
        c.on_disk = static_cast<long long>(b.size()) - 44;
        EXPECT_EQ(le32(b, 4), le32(b, 40) + 36) << path << ": RIFF and data lengths disagree";
    } else if (type == "au" && b.size() >= 24) {
        c.claimed = be32(b, 8);
        c.on_disk = static_cast<long long>(b.size()) - be32(b, 4);
    } else if (type == "voc" && b.size() >= 32) {
        // Mono: the voice-data block at 26, its 24-bit length counting the
        // two bytes of rate and packing; the terminator comes only at the end.
        const auto byte = [&](size_t k) { return static_cast<long long>(uint8_t(b[k])); };
        c.claimed = (byte(27) | byte(28) << 8 | byte(29) << 16) - 2;
        c.on_disk = static_cast<long long>(b.size()) - 32;
        if (c.on_disk > 0 && static_cast<long long>(b.size()) > 32 + c.claimed &&
            b[static_cast<size_t>(32 + c.claimed)] == '\0')
            c.on_disk = c.claimed; // a completed file: its terminator follows the data
    }
    return c;
}

// SIGKILL at random moments: every file's header claims no more than the
// data on disk, and at most a second of sound less.
TEST_F(WriterTest, KilledCaptureLeavesHeadersWithinASecondOfTheData)
{
    struct Case {
        const char *type, *format;
        unsigned rate;
        std::vector<std::string> extra;
    } const cases[] = {
        {"wav", "S16_LE", 16000, {}},
        {"au", "S16_BE", 16000, {}},
        {"voc", "U8", 16000, {}},
        {"wav", "S16_LE", 16000, {"--max-file-time=1"}},
        // One mono file per channel, each kept true on its own.
        {"wav", "S16_LE", 16000, {"-I", "-c", "2"}},
    };
    std::mt19937 random(std::random_device{}());
    for (const Case &c : cases) {
        for (int round = 0; round < 2; ++round) {
            const int after_ms = std::uniform_int_distribution<int>(1500, 4500)(random);
            const std::string what =
                std::string(c.type) + (c.extra.empty() ? "" : " " + c.extra.front());
            SCOPED_TRACE(what + ", killed after " + std::to_string(after_ms) + " ms");
            const std::string dir =
                dev.path("kill" + std::to_string(round) + c.type + std::to_string(c.extra.size()));
            fs::create_directory(dir);
            const std::string name = dir + "/take." + c.type;
            std::vector<std::string> args = {
                "-q", "-t", c.type, "-f", c.format, "-r", std::to_string(c.rate)};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back(name);
            Process p(dev, args, TUNKIT_TUNIN);
            std::this_thread::sleep_for(milliseconds(after_ms));
            p.signal(SIGKILL);
            const Result r = p.wait();
            EXPECT_EQ(r.status, 128 + SIGKILL);
            const long long second = c.rate * (std::string(c.format) == "U8" ? 1 : 2);
            int files = 0;
            long long lag = 0;
            for (const auto &entry : fs::directory_iterator(dir)) {
                ++files;
                const Claim claim = claim_of(c.type, entry.path());
                lag = std::max(lag, claim.on_disk - claim.claimed);
                SCOPED_TRACE(entry.path().string());
                EXPECT_GE(claim.claimed, 0);
                EXPECT_LE(claim.claimed, claim.on_disk)
                    << "the header claims data that is not there";
                EXPECT_LE(claim.on_disk - claim.claimed, second) << "the header lags the data";
            }
            EXPECT_GE(files, c.extra.empty() ? 1 : 2);
            std::cout << "[ kill     ] " << what << " after " << after_ms << " ms: " << files
                      << " file(s), header behind the data by " << lag * 1000 / second
                      << " ms at most\n";
        }
    }
}

// A stop while the reader does not read: the device stops at once, the
// output is given a little time, then left as it is.
TEST_F(WriterTest, StopLeavesAReaderThatDoesNotReadWithinTwoSeconds)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Process p(dev, {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000"}, TUNKIT_TUNIN, out[1]);
    close(out[1]);
    std::this_thread::sleep_for(milliseconds(1500));
    const auto stopped = std::chrono::steady_clock::now();
    p.signal(SIGINT);
    const Result r = p.wait();
    const auto took = std::chrono::steady_clock::now() - stopped;
    close(out[0]);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Aborted by signal Interrupt...")) << r.err;
    EXPECT_LT(took, milliseconds(2500));
    const std::vector<std::string> events = dev.events_of();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "close");
}

// A stop while the writer is behind and its reader reads, but slowly: the
// writer is given 2 s to catch up, and a second stop signal ends the wait
// at once.
TEST_F(WriterTest, StopGivesASlowReaderTwoSecondsAndASecondSignalNone)
{
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second signal" : "one signal");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // 3 s behind, taken at about 200 kB/s, near the stream's rate: the
        // catching up would take longer than the stop grants.
        std::thread reader([from = out[0]] {
            std::this_thread::sleep_for(milliseconds(3000));
            char buf[4096];
            while (read(from, buf, sizeof buf) > 0)
                std::this_thread::sleep_for(milliseconds(20));
            close(from);
        });
        Process p(dev, {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000"}, TUNKIT_TUNIN,
                  out[1]);
        close(out[1]);
        std::this_thread::sleep_for(milliseconds(3200));
        const auto stopped = std::chrono::steady_clock::now();
        p.signal(SIGINT);
        if (second) {
            std::this_thread::sleep_for(milliseconds(300));
            p.signal(SIGINT);
        }
        const Result r = p.wait();
        const auto took = std::chrono::steady_clock::now() - stopped;
        reader.join();
        EXPECT_EQ(r.status, 1) << r.err;
        std::cout << "[ stop     ] " << (second ? "second signal" : "one signal") << ": ended "
                  << std::chrono::duration_cast<milliseconds>(took).count()
                  << " ms after the first\n";
        if (second) {
            EXPECT_LT(took, milliseconds(1000));
        } else {
            EXPECT_GT(took, milliseconds(1500));
            EXPECT_LT(took, milliseconds(3000));
        }
    }
}

TEST_F(WriterTest, OptionIsCheckedAndToldWithVerbose)
{
    const Result bad =
        run(dev, {"--write-buffer=-1", "-d", "1", dev.path("x.wav")}, {}, TUNKIT_TUNIN);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "value -1 for write-buffer is invalid")) << bad.err;
    const Result told =
        run(dev, {"-v", "--write-buffer=2", "-d", "1", dev.path("x.wav")}, {}, TUNKIT_TUNIN);
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_TRUE(contains(told.err, "Write buffer: 2.")) << told.err;
    const Result none =
        run(dev, {"-v", "--write-buffer=0", "-d", "1", dev.path("y.wav")}, {}, TUNKIT_TUNIN);
    EXPECT_TRUE(contains(none.err, "Write buffer: none")) << none.err;
}

} // namespace
} // namespace tunkit::testing
