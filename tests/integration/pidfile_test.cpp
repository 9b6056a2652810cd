// SPDX-License-Identifier: MIT
// The process-ID file never goes through a link, over an existing file or over
// a file to play or record, and is removed at the end only while it is ours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

namespace fs = std::filesystem;

class PidFile : public ::testing::Test {
protected:
    PidFile()
    {
        PcmSpec s;
        s.formats = {"U8"};
        dev.add(s);
    }
    TestDevice dev;
};

TEST_F(PidFile, TakenNameOrFileOperandIsRefused)
{
    const std::string target = dev.path("target");
    write_file(target, "keep me\n");
    const std::string link = dev.path("link");
    fs::create_symlink(target, link);
    const std::string rec = dev.path("rec.wav");
    const std::string dotted = dev.path("./rec.wav");

    const struct {
        const char *what;
        std::string pidfile;
        std::string reason;
    } cases[] = {
        {"link", link, "File exists"},
        {"existing file", target, "File exists"},
        {"the capture's output", rec, "it names a file to play or record"},
        {"the output by another spelling", dotted, "it names a file to play or record"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r =
            run(dev, {"-q", "-d", "1", "--process-id-file", c.pidfile, rec}, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cannot create process ID file " + c.pidfile + ": " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(target), "keep me\n");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(rec)) << "the capture ran";
    }
    // A playback operand is refused the same way, and kept.
    write_file(rec, "data");
    const Result r = run(dev, {"-q", "--process-id-file", rec, rec});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(rec), "data");
}

TEST_F(PidFile, FileTakenOverMeanwhileIsNotRemoved)
{
    PcmSpec paced;
    paced.formats = {"U8"};
    paced.realtime = true;
    dev.add(paced);
    const std::string pidfile = dev.path("pid");
    Process p(dev, {"-q", "-d", "1", "--process-id-file", pidfile, dev.path("rec.raw")},
              TUNKIT_TUNIN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(pidfile) != std::to_string(p.pid()) + "\n") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no process-ID file";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Another instance has written its own ID there since.
    write_file(pidfile, "1\n");
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(pidfile), "1\n");
}

} // namespace
} // namespace tunkit::testing
