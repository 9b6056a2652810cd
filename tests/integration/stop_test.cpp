// SPDX-License-Identifier: MIT
// Stop requests (SIGINT, SIGTERM) on a test device paced like real hardware:
// wherever a stop lands, the sound stops at once, the program says so and
// ends with status 1, and the file in progress is completed.
//
// Timing: the device stamps its events with the monotonic clock, which this
// process shares. Buffers and periods are made seconds long, so that any
// wait that sleeps through a stop takes seconds; the tests assert well under
// that (stop_bound), far above the tens of milliseconds the stop takes even
// on a loaded machine or under emulation, and print the figure measured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

constexpr double stop_bound_ms = 1000;

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Waits (bounded) until the program has written its process-ID file, right
// before its signal handlers are installed, then lets it run `settle` more.
void wait_for(const std::string &path, std::chrono::milliseconds settle)
{
    for (int i = 0; i < 1000 && read_file(path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(settle);
}

// A stopped run: its result, and the milliseconds from the signal to the
// program's exit and to the device's first stop or close after the signal
// (-1 when the device logged none).
struct Stopped {
    Result result;
    double exit_ms;
    double device_ms;
};

Stopped stop(Process &p, const TestDevice &dev, int sig)
{
    const int64_t sent = now_ns();
    p.signal(sig);
    Stopped s{p.wait(), 0, -1};
    s.exit_ms = static_cast<double>(now_ns() - sent) / 1e6;
    for (const std::string &line : dev.events_of()) {
        const size_t at = line.rfind(" at=");
        if (at == std::string::npos || (line.rfind("stop", 0) != 0 && line.rfind("close", 0) != 0))
            continue;
        const int64_t when = std::stoll(line.substr(at + 4));
        if (when >= sent) {
            s.device_ms = static_cast<double>(when - sent) / 1e6;
            break;
        }
    }
    return s;
}

// The device's time stamp of its first `event` (waiting for it, bounded),
// in nanoseconds; 0 when it never came.
int64_t time_of(const TestDevice &dev, const std::string &event)
{
    for (int i = 0; i < 1000; ++i) {
        for (const std::string &line : dev.events_of()) {
            const size_t at = line.rfind(" at=");
            if (line.rfind(event, 0) == 0 && at != std::string::npos)
                return std::stoll(line.substr(at + 4));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool logged(const TestDevice &dev, const std::string &event)
{
    for (const std::string &line : dev.events_of())
        if (line.rfind(event, 0) == 0)
            return true;
    return false;
}

class Stop : public ::testing::Test {
protected:
    void SetUp() override
    {
        PcmSpec pcm_spec;
        pcm_spec.formats = {"U8"};
        pcm_spec.realtime = true;
        pcm_spec.event_times = true;
        dev.add(pcm_spec);
    }

    std::vector<std::string> args(const std::vector<std::string> &extra) const
    {
        std::vector<std::string> a = {"-D", "tunkit", "--process-id-file", pidfile};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    TestDevice dev;
    std::string pidfile = dev.path("tunkit.pid");
};

TEST_F(Stop, SignalSilencesTheDeviceAtOnceAndEndsTheProgram)
{
    const std::string played = dev.path("long.raw");
    write_file(played, std::string(8000 * 20, '\x80'));
    const std::string short_file = dev.path("short.raw");
    write_file(short_file, std::string(8000 * 2, '\x80'));
    // With a buffer of 8 s and periods of 4 s, a transfer call or a drain
    // that sleeps through the signal takes more than 3 s.
    const std::vector<std::string> geometry = {"-B", "8000000", "-F", "4000000"};
    struct Case {
        const char *what;
        bool capture;
        std::vector<std::string> extra;
    } const cases[] = {
        {"playback", false, {played}},
        {"playback, memory-mapped", false, {"-M", played}},
        {"playback, non-blocking", false, {"-N", played}},
        {"playback, one file per channel", false, {"-I", played}},
        // All data written: the stop lands while the end of it plays out.
        {"playback, at the end of the data", false, {short_file}},
        {"playback, -I, at the end of the data", false, {"-I", short_file}},
        {"capture", true, {"-t", "raw", dev.path("rec.raw")}},
        {"capture, memory-mapped", true, {"-M", "-t", "raw", dev.path("rec.raw")}},
        {"capture, non-blocking", true, {"-N", "-t", "raw", dev.path("rec.raw")}},
        {"capture, one file per channel", true, {"-I", dev.path("rec")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dev.path("tunkit.events").c_str());
        std::vector<std::string> a = args(geometry);
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        Process p(dev, a, c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
        wait_for(pidfile, std::chrono::milliseconds(300));
        const Stopped s = stop(p, dev, SIGINT);
        std::cout << "[ stop     ] " << c.what << ": device stopped " << s.device_ms
                  << " ms, program ended " << s.exit_ms << " ms after SIGINT\n";
        EXPECT_EQ(s.result.status, 1) << s.result.err;
        EXPECT_NE(s.result.err.find("Aborted by signal Interrupt...\n"), std::string::npos)
            << s.result.err;
        EXPECT_LT(s.exit_ms, stop_bound_ms);
        EXPECT_GE(s.device_ms, 0) << "the device logged no stop after the signal";
        EXPECT_LT(s.device_ms, stop_bound_ms);
        // What was queued is dropped, not played out.
        EXPECT_FALSE(logged(dev, "drain"));
    }
}

// Without a stop, the end of the data is played out before the program goes
// on: the device stops only once its clock has reached the last frame.
TEST_F(Stop, WithoutAStopTheEndOfTheDataIsPlayedOut)
{
    const std::string one_second = dev.path("second.raw");
    write_file(one_second, std::string(8000, '\x80'));
    for (const bool per_channel : {false, true}) {
        SCOPED_TRACE(per_channel ? "one file per channel" : "interleaved");
        unlink(dev.path("tunkit.events").c_str());
        std::vector<std::string> a = {"-D", "tunkit", "-B", "4000000", one_second};
        if (per_channel)
            a.insert(a.begin(), "-I");
        const Result r = run(dev, a);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(logged(dev, "drain"));
        const double played_ms =
            static_cast<double>(time_of(dev, "stop") - time_of(dev, "start")) / 1e6;
        EXPECT_GE(played_ms, 990) << "the drain ended before the sound";
    }
}

// Data bytes of a WAVE file as its header tells them, and as it holds them.
std::pair<uint32_t, size_t> wave_lengths(const std::string &path)
{
    const std::string file = read_file(path);
    if (file.size() < 44)
        return {0, file.size()};
    uint32_t length;
    std::memcpy(&length, file.data() + 40, sizeof length);
    return {length, file.size() - 44};
}

TEST_F(Stop, SignalDuringTheLastChunkIsCarriedOut)
{
    // Two seconds in chunks of 1.5 s: the second, last chunk is being
    // captured from 1.5 s to 3 s after the start; the signal comes at 2.25 s.
    const std::vector<std::string> timed = {"-d", "2", "-F", "1500000", "-B", "3000000"};
    struct Case {
        const char *what;
        int sig;
        std::vector<std::string> extra;
        const char *message; // nullptr: none (-q)
    } const cases[] = {
        {"SIGINT", SIGINT, {}, "Aborted by signal Interrupt...\n"},
        {"SIGTERM", SIGTERM, {}, "Aborted by signal Terminated...\n"},
        {"quiet", SIGINT, {"-q"}, nullptr},
        {"one file per channel", SIGTERM, {"-I", "-t", "raw"}, "Aborted by signal Terminated...\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rec = dev.path("rec.wav");
        std::vector<std::string> a = args(timed);
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        a.push_back(rec);
        unlink(dev.path("tunkit.events").c_str());
        Process p(dev, a, TUNKIT_TUNIN);
        const int64_t started = time_of(dev, "start");
        ASSERT_NE(started, 0) << "the capture never started";
        std::this_thread::sleep_for(std::chrono::nanoseconds(started + 2250000000 - now_ns()));
        const Stopped s = stop(p, dev, c.sig);
        EXPECT_EQ(s.result.status, 1) << s.result.err;
        if (c.message)
            EXPECT_NE(s.result.err.find(c.message), std::string::npos) << s.result.err;
        else
            EXPECT_EQ(s.result.err, "");
        // The file holds the first chunk, the one completed before the
        // signal, and its header says so.
        if (c.extra.empty() || c.extra[0] != "-I") {
            EXPECT_EQ(wave_lengths(rec), (std::pair<uint32_t, size_t>{12000, 12000}));
        } else {
            EXPECT_EQ(read_file(rec + ".0").size(), 12000U);
        }
    }
}

// A FIFO whose other end nobody opens: opening it blocks.
std::string fifo(const TestDevice &dev, const std::string &name)
{
    const std::string path = dev.path(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
}

TEST_F(Stop, SignalBreakingABlockedCallStopsInOrder)
{
    // An output FIFO opened here for reading and filled up: the program's
    // open does not block, its first header write does.
    const std::string full = fifo(dev, "full");
    const int reader = open(full.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = open(full.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, '\0');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);

    struct Case {
        const char *what;
        bool capture;
        std::vector<std::string> extra;
    } const cases[] = {
        {"playback opening a FIFO", false, {fifo(dev, "in")}},
        {"capture opening a FIFO", true, {"-t", "raw", fifo(dev, "out")}},
        {"playback opening a channel FIFO", false, {"-I", "-c", "2", fifo(dev, "pin.0")}},
        {"capture opening a channel FIFO", true, {"-I", fifo(dev, "cin.0")}},
        {"WAVE header into a full FIFO", true, {"-t", "wav", full}},
        {"VOC header into a full FIFO", true, {"-t", "voc", full}},
        {"AU header into a full FIFO", true, {"-t", "au", full}},
    };
    for (const Case &c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
            std::vector<std::string> extra = c.extra;
            if (c.what == std::string("playback opening a channel FIFO"))
                extra.back() = dev.path("pin"); // names pin.0 and pin.1
            if (c.what == std::string("capture opening a channel FIFO"))
                extra.back() = dev.path("cin"); // names cin.0
            if (quiet)
                extra.insert(extra.begin(), "-q");
            Process p(dev, args(extra), c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
            wait_for(pidfile, std::chrono::milliseconds(300));
            const Stopped s = stop(p, dev, SIGINT);
            EXPECT_EQ(s.result.status, 1) << s.result.err;
            EXPECT_EQ(s.result.err.find("Interrupted system call"), std::string::npos)
                << s.result.err;
            EXPECT_EQ(s.result.err.find("error"), std::string::npos) << s.result.err;
            if (quiet) {
                EXPECT_EQ(s.result.err, "");
            } else {
                EXPECT_NE(s.result.err.find("Aborted by signal Interrupt...\n"), std::string::npos)
                    << s.result.err;
            }
            EXPECT_LT(s.exit_ms, stop_bound_ms);
        }
    }
    close(reader);
}

// Writes `head`, then `unit` again and again, into a FIFO until the reader
// goes or `limit` has passed; a program that takes no notice of a stop only
// ends when the input does.
class EndlessInput {
public:
    EndlessInput(std::string path, std::string head, std::string unit,
                 std::chrono::milliseconds limit)
        : thread_([path, head, unit, limit] {
              sigset_t block;
              sigemptyset(&block);
              sigaddset(&block, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &block, nullptr);
              // Made once, so the writer always keeps ahead of the reader:
              // the pipe stays full and no read of the program ever blocks.
              std::string more;
              while (more.size() < 65536)
                  more += unit;
              const int out = open(path.c_str(), O_WRONLY);
              const auto until = std::chrono::steady_clock::now() + limit;
              bool failed = out < 0 || write(out, head.data(), head.size()) < 0;
              while (!failed && std::chrono::steady_clock::now() < until)
                  failed = write(out, more.data(), more.size()) < 0 && errno != EINTR;
              if (out >= 0)
                  close(out);
              timespec zero{};
              sigtimedwait(&block, nullptr, &zero);
          })
    {
    }
    ~EndlessInput() { thread_.join(); }
    EndlessInput(const EndlessInput &) = delete;
    EndlessInput &operator=(const EndlessInput &) = delete;

private:
    std::thread thread_;
};

std::string le32(uint32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

TEST_F(Stop, SignalStopsTheWalkThroughInputThatKeepsComing)
{
    const std::string riff = "RIFF" + le32(0) + "WAVE";
    // 8000 Hz, 8-bit mono PCM.
    const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) +
                            le32(8000) + std::string("\x01\x00\x08\x00", 4);
    const std::string voc = std::string("Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11", 26);
    struct Case {
        const char *what;
        std::string head, unit;
        std::vector<std::string> extra;
    } const cases[] = {
        {"WAVE header, then zeros", riff, std::string(8, '\0'), {}},
        {"zero-length chunks before fmt", riff, "JUNK" + le32(0), {}},
        {"zero-length chunks after fmt", riff + fmt, "LIST" + le32(0), {}},
        {"empty VOC silence blocks", voc, std::string("\x03\x03\x00\x00\x00\x00\x83", 7), {}},
        {"VOC text blocks, quiet", voc, std::string("\x05\x02\x00\x00hi", 6), {"-q"}},
        {"VOC marker blocks", voc, std::string("\x04\x02\x00\x00\x01\x00", 6), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = dev.path("endless");
        unlink(input.c_str());
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        EndlessInput feed(input, c.head, c.unit, std::chrono::seconds(5));
        std::vector<std::string> a = args(c.extra);
        a.push_back(input);
        Process p(dev, a);
        wait_for(pidfile, std::chrono::milliseconds(500));
        const Stopped s = stop(p, dev, SIGINT);
        EXPECT_EQ(s.result.status, 1) << s.result.err;
        // Nothing but the stop ends it: no read error, no bad block.
        EXPECT_EQ(s.result.err.find("error"), std::string::npos) << s.result.err;
        EXPECT_EQ(s.result.err.find("terminate"), std::string::npos) << s.result.err;
        if (c.extra.empty())
            EXPECT_NE(s.result.err.find("Aborted by signal Interrupt...\n"), std::string::npos)
                << s.result.err;
        else
            EXPECT_EQ(s.result.err, "");
        EXPECT_LT(s.exit_ms, stop_bound_ms);
    }
}

// A FIFO opened here for reading (never read) and filled up to all but
// `free` of its pages; the returned descriptor keeps it open. A write goes
// into the last page only where it fits whole, else into a free one.
int fifo_with_free_pages(const std::string &path, size_t free)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    EXPECT_GE(filler, 0);
    const size_t page = 4096;
    const std::string full(page, '\0');
    for (size_t n = static_cast<size_t>(fcntl(filler, F_GETPIPE_SZ)) / page; n > free; --n)
        EXPECT_EQ(write(filler, full.data(), page), static_cast<ssize_t>(page));
    close(filler);
    return reader;
}

TEST_F(Stop, SignalBreakingTheLastHeaderWriteStopsInOrder)
{
    // Two pages left: one for the VOC header, one for the one chunk of data
    // (4096 frames of 8-bit mono); the terminator that ends the file blocks.
    const std::string out = dev.path("out.voc");
    const int reader = fifo_with_free_pages(out, 2);
    unlink(dev.path("tunkit.events").c_str());
    Process p(dev,
              args({"-t", "voc", "-r", "4096", "-d", "1", "--period-size=4096",
                    "--buffer-size=8192", out}),
              TUNKIT_TUNIN);
    const int64_t started = time_of(dev, "start");
    ASSERT_NE(started, 0) << "the capture never started";
    std::this_thread::sleep_for(std::chrono::nanoseconds(started + 1500000000 - now_ns()));
    const Stopped s = stop(p, dev, SIGINT);
    close(reader);
    EXPECT_EQ(s.result.status, 1) << s.result.err;
    EXPECT_EQ(s.result.err.find("error"), std::string::npos) << s.result.err;
    EXPECT_NE(s.result.err.find("Aborted by signal Interrupt...\n"), std::string::npos)
        << s.result.err;
}

// Whether pid has ended, without reaping it: Process::wait does that.
bool ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

TEST_F(Stop, SignalEndsAWriteToAReaderThatDoesNotRead)
{
    // A capture device without a clock fills the output at once; from then
    // on every write blocks on a reader that holds its end open but never
    // reads, and the signal lands in one of them, partly done.
    PcmSpec fast;
    fast.name = "fast";
    dev.add(fast);
    const std::vector<std::string> stream = {
        "-D", "fast", "--process-id-file", pidfile, "-f", "S16_LE", "-c", "2", "-r", "48000"};
    struct Case {
        const char *what;
        std::vector<std::string> fifos; // made here, their reading ends held open
        std::vector<std::string> extra;
        bool to_stdout; // standard output is a pipe held open here
    } const cases[] = {
        {"raw data into a FIFO", {"out"}, {"-t", "raw", dev.path("out")}, false},
        {"WAVE into a FIFO", {"out"}, {"-t", "wav", dev.path("out")}, false},
        {"raw data on standard output", {}, {"-t", "raw", "-"}, true},
        {"WAVE on standard output", {}, {"-t", "wav", "-"}, true},
        {"one FIFO per channel", {"ch.0", "ch.1"}, {"-I", dev.path("ch")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> readers;
        for (const std::string &name : c.fifos) {
            unlink(dev.path(name).c_str());
            readers.push_back(fifo_with_free_pages(dev.path(name), 16));
        }
        int out_pipe[2] = {-1, -1};
        if (c.to_stdout) {
            ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
            readers.push_back(out_pipe[0]);
        }
        unlink(pidfile.c_str());
        Process p(dev, with(stream, c.extra), TUNKIT_TUNIN, c.to_stdout ? out_pipe[1] : -1);
        if (c.to_stdout)
            close(out_pipe[1]);
        wait_for(pidfile, std::chrono::milliseconds(500));
        const int64_t sent = now_ns();
        p.signal(SIGINT);
        while (!ended(p.pid()) && now_ns() - sent < 3000000000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double exit_ms = static_cast<double>(now_ns() - sent) / 1e6;
        // A program still blocked in its write ends there once the reader goes.
        for (const int reader : readers)
            close(reader);
        const Result r = p.wait();
        std::cout << "[ stop     ] " << c.what << ": program ended " << exit_ms
                  << " ms after SIGINT\n";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Aborted by signal Interrupt...\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        EXPECT_LT(exit_ms, stop_bound_ms);
    }
}

// A VOC block that cannot be played ends that file, not the run: the samples
// decoded before it are played first (the last chunk padded with silence),
// then the next operand.
TEST(VocStop, BadBlockPlaysWhatCameBeforeItThenTheNextFile)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.formats = {"U8"};
    dev.add(pcm_spec);
    std::string samples;
    for (int i = 0; i < 100; ++i)
        samples += static_cast<char>(i * 3);
    const std::string voc = std::string("Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11", 26);
    const std::string voice = std::string("\x01\x66\x00\x00\x83\x00", 6) + samples; // 8000 Hz
    const std::string unknown = std::string("\x09\x04\x00\x00", 4) + "abcd";
    const std::string packed = std::string("\x01\x06\x00\x00\x83\x01", 6) + "abcd";
    std::string next;
    for (int i = 0; i < 1000; ++i)
        next += static_cast<char>(255 - i % 200);
    write_file(dev.path("next.raw"), next);
    for (const std::string &bad : {unknown, packed}) {
        write_file(dev.path("bad.voc"), voc + voice + bad + voice);
        const Result r = run(dev, {"-D", "tunkit", dev.path("bad.voc"), dev.path("next.raw")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(bad == unknown ? "unknown blocktype 9. terminate."
                                            : "can't play packed .voc files"),
                  std::string::npos)
            << r.err;
        const std::string out = dev.output_of();
        ASSERT_GE(out.size(), 2000U);
        EXPECT_EQ(out.substr(0, 100), samples);
        EXPECT_EQ(out.substr(100, 900), std::string(900, '\x80')); // the chunk of 1000, padded
        EXPECT_EQ(out.substr(1000, 1000), next);
    }
}

} // namespace
} // namespace tunkit::testing
