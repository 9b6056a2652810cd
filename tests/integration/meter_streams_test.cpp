// SPDX-License-Identifier: MIT
// Where the meter goes when the audio itself goes to standard output.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// The stream on standard output holds exactly the captured samples; the
// meter lines (and the newline that ends them) are on standard error.
TEST(MeterStreams, CaptureToStandardOutputKeepsTheMeterOnStandardError)
{
    struct Case {
        Args options;
        unsigned channels;
        const char *shown; // a piece of the meter output
    } const cases[] = {
        {{"-V", "mono"}, 1, "| "},   {{"-V", "mono", "-"}, 1, "| "},
        {{"-vv"}, 1, "| "},          {{"-V", "stereo", "-c", "2"}, 2, "|"},
        {{"-vvv"}, 1, "Max peak ("},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        dev.add(PcmSpec{});
        Args args = {"-D", "tunkit", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-d", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(dev, args, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 0) << c.options[0] << ": " << r.err;
        EXPECT_EQ(r.out.size(), 16000U * c.channels) << c.options[0];
        EXPECT_TRUE(r.out == pattern_bytes("S16_LE", c.channels, 0, 8000)) << c.options[0];
        EXPECT_TRUE(contains(r.err, c.shown)) << c.options[0] << ": " << r.err;
    }
}

// A stop signal ends the meter line on standard error too.
TEST(MeterStreams, StopSignalEndsTheMeterLineOffTheStream)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    Process p(dev, {"-D", "tunkit", "-t", "raw", "-f", "S16_LE", "-r", "8000", "-vv", "-"},
              TUNKIT_TUNIN);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.size() % 2, 0U);
    EXPECT_TRUE(r.out == pattern_bytes("S16_LE", 1, 0, static_cast<long long>(r.out.size() / 2)));
    EXPECT_TRUE(contains(r.err, "\r")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nAborted by signal Interrupt...\n")) << r.err;
}

// Whether every message of `text` starts a line: none is glued to the meter
// line before it.
::testing::AssertionResult messages_start_lines(const std::string &text)
{
    for (const char *message : {"Recording ", "Playing ", "Aborted by signal",
                                "tunin: ", "tunout: ", "underrun!!!", "overrun!!!"}) {
        for (size_t at = text.find(message); at != std::string::npos;
             at = text.find(message, at + 1)) {
            if (at > 0 && text[at - 1] != '\n')
                return ::testing::AssertionFailure()
                       << "'" << message << "' follows '" << text.substr(at > 20 ? at - 20 : 0, 20)
                       << "' on its line";
        }
    }
    return ::testing::AssertionSuccess();
}

// The meter line ends before whatever the program prints next: the next
// file's announcement, an error report, the stop notice.
TEST(MeterStreams, MessagesAfterTheMeterStartALineOfTheirOwn)
{
    const Args capture = {"-D", "tunkit", "-t", "raw", "-f", "S16_LE", "-r", "8000"};
    struct Case {
        const char *what;
        const char *program;
        Args args;
        bool stop; // stopped with SIGINT once the stream runs
        bool meter_on_stdout;
        int status;
    } const cases[] = {
        {"the next file", TUNKIT_TUNIN, with(capture, {"-V", "mono", "-d", "1", "-", "-"}), false,
         false, 0},
        {"an error",
         TUNKIT_TUNOUT,
         {"-D", "tunkit", "-V", "mono", "in.raw", "a-directory"},
         false,
         true,
         1},
        {"the stop notice, capture", TUNKIT_TUNIN, with(capture, {"-V", "mono", "-"}), true, false,
         1},
        {"the stop notice, stereo capture", TUNKIT_TUNIN,
         with(capture, {"-V", "stereo", "-c", "2", "-"}), true, false, 1},
        {"the stop notice, playback",
         TUNKIT_TUNOUT,
         {"-D", "tunkit", "-V", "stereo", "-c", "2", "in.raw"},
         true,
         true,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.realtime = c.stop;
        dev.add(pcm_spec);
        write_file(dev.path("in.raw"), std::string(160000, '\x40'));
        ASSERT_EQ(mkdir(dev.path("a-directory").c_str(), 0755), 0);
        Args args;
        for (const std::string &a : c.args)
            args.push_back(a.find('.') != std::string::npos || a == "a-directory" ? dev.path(a)
                                                                                  : a);
        Result r;
        if (c.stop) {
            Process p(dev, args, c.program);
            wait_for_start(dev);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            p.signal(SIGINT);
            r = p.wait();
        } else {
            r = run(dev, args, {}, c.program);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &meter = c.meter_on_stdout ? r.out : r.err;
        EXPECT_TRUE(contains(meter, "\r")) << "no meter shown: " << r.err;
        EXPECT_TRUE(messages_start_lines(r.err)) << r.err;
        if (c.meter_on_stdout) {
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), '\n') << "the meter line is left open";
        }
    }
}

} // namespace
} // namespace tunkit::testing
