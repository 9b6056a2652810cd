// SPDX-License-Identifier: MIT
// Recovery from underrun, overrun and suspend, and the ring-buffer position
// test, on the test device: the stream goes on and no frame is lost or doubled.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

const std::vector<std::string> raw_stereo = {"-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "8000"};

size_t count_of(const std::vector<std::string> &lines, const std::string &start)
{
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

// The report of an underrun or overrun shows the stopped time in
// milliseconds with three decimals, from 0 to below `limit`.
bool length_shown(const std::string &err, const std::string &word, double limit)
{
    const std::string start = word + "!!! (at least ";
    const size_t at = err.find(start);
    if (at == std::string::npos)
        return false;
    const size_t from = at + start.size();
    const std::string value = err.substr(from, err.find(' ', from) - from);
    const size_t dot = value.find('.');
    if (dot == std::string::npos || value.size() - dot != 4)
        return false;
    const double ms = std::stod(value);
    return ms >= 0 && ms < limit;
}

// What the device received is the input, then at most the silence that pads
// the last chunk: every frame exactly once, in order.
void expect_played_once(const std::string &played, const std::string &input)
{
    ASSERT_GE(played.size(), input.size());
    EXPECT_TRUE(played.compare(0, input.size(), input) == 0) << "frames lost, doubled or moved";
    EXPECT_EQ(played.find_first_not_of('\0', input.size()), std::string::npos)
        << "the tail holds more than silence";
}

TEST(Underrun, IsReportedAndPlaybackGoesOn)
{
    struct Case {
        std::vector<std::string> options;
        bool dump;
    };
    const Case cases[] = {{{}, false}, {{"-q"}, false}, {{"-v"}, true}};
    for (const Case &c : cases) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.xrun_at = 3000;
        dev.add(pcm_spec);
        const std::string input = pattern_bytes("S16_LE", 2, 0, 10000);
        const Result r = run(dev, with(raw_stereo, c.options), input);
        const std::string what = c.options.empty() ? "plain" : c.options[0];
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_PRED2(contains, r.err, "underrun!!! (at least ") << what;
        EXPECT_PRED2(contains, r.err, " ms long)\n") << what;
        EXPECT_PRED3(length_shown, r.err, "underrun", 60000) << what;
        if (c.dump)
            EXPECT_PRED2(contains, r.err, "Status:\n  state       : XRUN") << r.err;
        else
            EXPECT_FALSE(contains(r.err, "Status:")) << what;
        EXPECT_EQ(count_of(dev.events_of(), "xrun"), 1u) << what;
        expect_played_once(dev.output_of(), input);
    }
}

TEST(Overrun, IsReportedAndTheCaptureStaysContinuous)
{
    for (const std::string quiet : {"", "-q"}) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.xrun_at = 5000;
        dev.add(pcm_spec);
        const std::string file = dev.path("take.raw");
        std::vector<std::string> args = with(raw_stereo, {"-d", "2", file});
        if (!quiet.empty())
            args.insert(args.begin(), quiet);
        const Result r = run(dev, args, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_PRED2(contains, r.err, "overrun!!! (at least ") << quiet;
        EXPECT_PRED3(length_shown, r.err, "overrun", 60000) << quiet;
        EXPECT_EQ(count_of(dev.events_of(), "xrun"), 1u);
        // The device numbers its frames as delivered: an overrun drops none.
        EXPECT_TRUE(read_file(file) == pattern_bytes("S16_LE", 2, 0, 16000))
            << "the captured pattern has a gap or a repeat";
    }
}

// Sets environment variables for the programs this test starts, and puts
// back the old values at the end.
class ScopedEnv {
public:
    void set(const std::string &name, const std::string &value)
    {
        const char *old = getenv(name.c_str());
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The program started with the resume shim in front of the ALSA library.
// The shim is built without the sanitizers; a sanitized program then finds
// its runtime after the shim in the list of libraries, which is harmless
// here, so that check is switched off (the option is ignored otherwise).
class Suspend : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = dev_.path("resume.log");
        // Under emulation the preload must reach the emulated program only,
        // not the host's shell and emulator in front of it.
        if (!std::string(TUNKIT_EMULATOR).empty())
            env_.set("QEMU_SET_ENV", std::string("LD_PRELOAD=") + TUNKIT_RESUME_SHIM);
        else
            env_.set("LD_PRELOAD", TUNKIT_RESUME_SHIM);
        const char *asan = getenv("ASAN_OPTIONS");
        env_.set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                     "verify_asan_link_order=0");
        env_.set("TUNKIT_RESUME_LOG", log_);
        PcmSpec pcm_spec;
        pcm_spec.suspend_at = 3000;
        dev_.add(pcm_spec);
    }

    // The answers snd_pcm_resume gave, with the gaps between the calls in ns.
    std::vector<std::pair<int, long long>> resume_calls() const
    {
        std::istringstream in(read_file(log_));
        std::vector<std::pair<int, long long>> calls;
        long long at, last = -1;
        int answer;
        while (in >> at >> answer) {
            calls.push_back({answer, last < 0 ? 0 : at - last});
            last = at;
        }
        return calls;
    }

    TestDevice dev_;
    ScopedEnv env_;
    std::string log_;
};

TEST_F(Suspend, StillResumingIsRetriedOnceASecond)
{
    env_.set("TUNKIT_RESUME_EAGAIN", "2");
    const std::string input = pattern_bytes("S16_LE", 2, 0, 10000);
    const Result r = run(dev_, raw_stereo, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(contains, r.err, "Suspended. Trying resume. Done.\n");
    const auto calls = resume_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, -EAGAIN);
    EXPECT_EQ(calls[1].first, -EAGAIN);
    EXPECT_EQ(calls[2].first, 0);
    for (size_t i = 1; i < calls.size(); i++)
        EXPECT_GE(calls[i].second, 1000000000LL) << "a retry without the pause of one second";
    EXPECT_EQ(count_of(dev_.events_of(), "resume"), 1u);
    expect_played_once(dev_.output_of(), input);
}

TEST_F(Suspend, ResumeFailureRestartsTheStream)
{
    env_.set("TUNKIT_RESUME_ERROR", std::to_string(ENOSYS));
    const std::string input = pattern_bytes("S16_LE", 2, 0, 10000);
    const Result r = run(dev_, raw_stereo, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(contains, r.err, "Suspended. Trying resume. Failed. Restarting stream. Done.\n");
    EXPECT_EQ(count_of(dev_.events_of(), "resume"), 0u);
    expect_played_once(dev_.output_of(), input);
}

TEST_F(Suspend, QuietModePrintsNothing)
{
    env_.set("TUNKIT_RESUME_ERROR", std::to_string(ENOSYS));
    const std::string input = pattern_bytes("S16_LE", 2, 0, 10000);
    const Result r = run(dev_, with({"-q"}, raw_stereo), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_played_once(dev_.output_of(), input);
}

TEST_F(Suspend, StopSignalEndsTheWaitForResume)
{
    env_.set("TUNKIT_RESUME_EAGAIN", "1000");
    const std::string file = dev_.path("take.raw");
    Process p(dev_, with(raw_stereo, {file}), TUNKIT_TUNIN);
    while (resume_calls().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED2(contains, r.err, "Aborted by signal");
    EXPECT_LT(resume_calls().size(), 100u);
}

TEST(PositionTest, ReportsPositionsBeyondTheBound)
{
    TestDevice dev;
    dev.add(PcmSpec{});
    // The infinitely fast device empties its buffer at once: avail is the
    // whole buffer, beyond the bound of coefficient 1 (half a buffer) and
    // within that of the default 8.
    const std::string input = pattern_bytes("S16_LE", 2, 0, 8000);
    Result r = run(dev, with({"--test-position", "--test-coef=0"}, raw_stereo), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(contains, r.err, "Suspicious buffer position (1 total): avail = ");
    EXPECT_PRED2(contains, r.err, "Suspicious buffer position (2 total): ");

    r = run(dev, with({"--test-position"}, raw_stereo), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "Suspicious"));
    EXPECT_FALSE(contains(r.err, "BUFPOS"));
}

TEST(PositionTest, VerboseRunPrintsSummaries)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    // Two and a half seconds on a device paced by the clock: at least one
    // change of the wall-clock second with data moving.
    const std::string input = pattern_bytes("S16_LE", 2, 0, 20000);
    const Result r = run(dev, with({"--test-position", "-v"}, raw_stereo), input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_PRED2(contains, r.err, "BUFPOS: avg");
    EXPECT_FALSE(contains(r.err, "Suspicious"));
}

} // namespace
} // namespace tunkit::testing
