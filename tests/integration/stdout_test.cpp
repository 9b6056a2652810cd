// SPDX-License-Identifier: MIT
// Help, version and the listings are what their run is for: when standard
// output does not take them, the run reports it and fails. A recording is
// never written to a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

// Runs the program with standard output on /dev/full, where every write
// fails with ENOSPC.
Result run_into_full_device(const TestDevice &dev, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"env"};
    const std::vector<std::string> env = dev.env();
    argv.insert(argv.end(), env.begin(), env.end());
    const std::string into_full = "exec " TUNKIT_EMULATOR " \"$0\" \"$@\" >/dev/full";
    argv.insert(argv.end(), {"LC_ALL=C", "sh", "-c", into_full, TUNKIT_TUNOUT});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

TEST(StandardOutput, WriteErrorsAreReportedWithStatusOne)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // -l takes the same way out, but writes to standard output only on a
    // machine with a sound card; -l after -L writes the PCM list first.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--version"}, {"-L"}, {"-n"}, {"-L", "-l"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run_into_full_device(dev, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, ::testing::ContainsRegex("tunout: main:[0-9]+: write error on standard "
                                                    "output: No space left on device\n"));
    }
}

// The same runs succeed when the output is taken.
TEST(StandardOutput, TakenOutputGivesStatusZero)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    for (const char *option : {"-h", "--version", "-L"}) {
        SCOPED_TRACE(option);
        const Result r = run(dev, {option});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
}

// Runs the program with standard output on a terminal (a pseudo-terminal that
// python3 reads all along, so that a program writing there never blocks).
// Standard error is the program's; standard output says how many bytes
// reached the terminal.
Result run_on_terminal(const TestDevice &dev, const std::vector<std::string> &args,
                       const char *program)
{
    const char *const on_terminal = R"(
import os, pty, subprocess, sys, threading
master, slave = pty.openpty()
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=slave)
os.close(slave)
shown = [0]
def drain():
    while True:
        try:
            got = os.read(master, 65536)
        except OSError:
            return
        if not got:
            return
        shown[0] += len(got)
reader = threading.Thread(target=drain)
reader.start()
status = p.wait()
reader.join(5)
print(shown[0])
sys.exit(status)
)";
    std::vector<std::string> argv = {"env"};
    const std::vector<std::string> env = dev.env();
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"LC_ALL=C", "python3", "-c", on_terminal});
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string w; emulator >> w;)
        argv.push_back(w);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

TEST(StandardOutput, RecordingToATerminalIsRefused)
{
    if (const std::string missing = missing_tools({"python3"}); !missing.empty())
        GTEST_SKIP() << missing;
    TestDevice dev;
    dev.add(PcmSpec{});
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-f", "cd", "-d", "1"},
                                               {"-t", "raw", "-d", "1", "-"},
                                               {"-t", "au", "-d", "1", "/dev/stdout"}}) {
        SCOPED_TRACE(args.back());
        const Result r = run_on_terminal(dev, args, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, ::testing::MatchesRegex(
                               "tunin: main:[0-9]+: standard output is a terminal: give a file "
                               "name or redirect standard output to a file or a pipe\n"));
        EXPECT_EQ(r.out, "0\n") << "bytes on the terminal";
    }
    // A file name, or playback, is what a terminal is for.
    const std::string take = dev.path("take.wav");
    Result r = run_on_terminal(dev, {"-q", "-f", "cd", "-d", "1", take}, TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(read_file(take).size(), 176400u);
    r = run_on_terminal(dev, {"-q", take}, TUNKIT_TUNOUT);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
} // namespace tunkit::testing
