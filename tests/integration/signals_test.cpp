// SPDX-License-Identifier: MIT
// Signals and the process-ID file, on a test device paced like real hardware.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "test_device.h"

namespace tunkit::testing {
namespace {

// Waits (bounded) until the program has written its process-ID file, which
// happens right before the signal handlers are installed and the first
// transfer starts; a little more time lets it reach the transfer loop.
void wait_for(const std::string &path)
{
    for (int i = 0; i < 500 && read_file(path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

class Signals : public ::testing::Test {
protected:
    void SetUp() override
    {
        PcmSpec pcm_spec;
        pcm_spec.formats = {"U8"};
        pcm_spec.realtime = true;
        dev.add(pcm_spec);
        write_file(raw, std::string(8000 * 30, '\x80')); // 30 s at 8000 Hz
    }
    TestDevice dev;
    std::string raw = dev.path("long.raw");
    std::string pidfile = dev.path("tunout.pid");
};

TEST_F(Signals, InterruptStopsPlaybackAndRemovesTheProcessIdFile)
{
    struct Case {
        std::vector<std::string> extra;
        bool message;
        bool newline_on_stdout;
    } const cases[] = {
        {{}, true, false},
        {{"-q"}, false, false},
        {{"-v", "-v"}, true, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-D", "tunkit", "--process-id-file", pidfile};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(raw);
        Process p(dev, args);
        wait_for(pidfile);
        EXPECT_EQ(read_file(pidfile), std::to_string(p.pid()) + "\n");
        p.signal(SIGINT);
        const Result r = p.wait();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("Aborted by signal Interrupt...\n") != std::string::npos, c.message)
            << r.err;
        if (c.newline_on_stdout) {
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), '\n');
        }
        EXPECT_FALSE(exists(pidfile));
        EXPECT_TRUE(dev.events_of().back().rfind("close", 0) == 0) << dev.events_of().back();
    }
}

TEST_F(Signals, FileChangeRequestLeavesPlaybackAlone)
{
    const std::string shorter = dev.path("short.raw");
    std::string data;
    for (int i = 0; i < 8000; ++i)
        data += static_cast<char>(i * 7);
    write_file(shorter, data);
    Process p(dev, {"-D", "tunkit", "--process-id-file", pidfile, shorter});
    wait_for(pidfile);
    p.signal(SIGUSR1);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dev.output_of().substr(0, data.size()), data);
    EXPECT_FALSE(exists(pidfile)); // removed at the normal end too
}

} // namespace
} // namespace tunkit::testing
