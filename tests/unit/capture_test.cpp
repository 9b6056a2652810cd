// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

// Checks how many bytes a capture may record and how it opens its output. The budget tests write
// the program's global settings, then call capture_count() for the whole total and pass that total
// to capture_file_budget() for the first file. The order matters, because the per-file limit is
// read from max_file_size after capture_count() has run. The opening test works in a fresh
// temporary directory and switches use_strftime between two calls of safe_open().
struct BudgetCase {
    const char *what;
    FileType type;
    snd_pcm_format_t format;
    unsigned rate, channels;
    int timelimit, max_file_time;
    off64_t count, max_file_size, first_file;
};

class CaptureBudget : public testing_support::ProgramState {};

TEST_F(CaptureBudget, WholeCaptureAndEachFileInWholeFrames)
{
    constexpr off64_t unlimited = INT64_MAX - 1;
    // 10 s at 44100 frames of 4 bytes is 1764000. One second at 8001 frames of 3 bytes is 24003,
    // which is odd, and a single pad byte would split a frame, so 24006 is expected.
    const BudgetCase cases[] = {
        {"no limits", FORMAT_WAVE, SND_PCM_FORMAT_S16_LE, 44100, 2, 0, 0, unlimited, 0,
         2147483608LL},
        {"10 s files", FORMAT_WAVE, SND_PCM_FORMAT_S16_LE, 44100, 2, 0, 10, unlimited, 1764000,
         1764000},
        {"an hour of 8 x 192 kHz x 32 bit raw", FORMAT_RAW, SND_PCM_FORMAT_S32_LE, 192000, 8, 0,
         3600, unlimited, 22118400000LL, 22118400000LL},
        {"raw without limits", FORMAT_RAW, SND_PCM_FORMAT_S32_LE, 192000, 8, 0, 0, unlimited, 0,
         unlimited},
        {"VOC files", FORMAT_VOC, SND_PCM_FORMAT_U8, 8000, 1, 0, 0, unlimited, 0, 16000000},
        {"odd 8-bit total gains a byte", FORMAT_WAVE, SND_PCM_FORMAT_U8, 8001, 1, 1, 0, 8002, 0,
         8002},
        {"odd 3-byte total gains a frame", FORMAT_WAVE, SND_PCM_FORMAT_S24_3LE, 8001, 1, 1, 0,
         24006, 0, 24006},
        {"even total kept", FORMAT_AU, SND_PCM_FORMAT_S16_BE, 8000, 1, 2, 0, 32000, 0, 32000},
        {"timed total beyond the file limit", FORMAT_WAVE, SND_PCM_FORMAT_U8, 8000, 1, 3, 1, 24000,
         8000, 8000},
        // A WAVE file stops at the last whole frame whose lengths still fit
        // the header exactly.
        {"WAVE limit in 6-byte frames", FORMAT_WAVE, SND_PCM_FORMAT_S24_3LE, 48000, 2, 0, 0,
         unlimited, 0, 2147483610LL},
        {"negative file time is no limit", FORMAT_RAW, SND_PCM_FORMAT_U8, 8000, 1, 1, -5, 8000,
         -40000, 8000},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(c.what);
        file_type = c.type;
        hwparams.format = c.format;
        hwparams.rate = c.rate;
        hwparams.channels = c.channels;
        timelimit = c.timelimit;
        max_file_time = c.max_file_time;
        // With the largest count as the start, the time limit alone can lower the total.
        pbrec_count = INT64_MAX;
        const off64_t count = capture_count();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(max_file_size, c.max_file_size);
        EXPECT_EQ(capture_file_budget(count), c.first_file);
    }
}

TEST_F(CaptureBudget, LastFileTakesWhatRemains)
{
    file_type = FORMAT_RAW;
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE, 2, 44100};
    max_file_size = 1764000;
    EXPECT_EQ(capture_file_budget(1000), 1000);
    // One byte over the limit is cut back to exactly the limit, while the 1000 bytes above fit and
    // pass unchanged.
    EXPECT_EQ(capture_file_budget(1764001), 1764000);
}

class SafeOpen : public testing_support::ProgramState {};

// safe_open creates the directories of a time pattern, and only then.
TEST_F(SafeOpen, CreatesMissingDirectoriesOnlyForTimePatterns)
{
    char templ[] = "/tmp/tunkit-open-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // Two directory levels are missing, so creating just the last one would not be enough.
    const std::string name = dir + "/2024/03/rec-01.wav";

    use_strftime = 0;
    EXPECT_EQ(safe_open(name.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    use_strftime = 1;
    const int out = safe_open(name.c_str());
    EXPECT_GE(out, 0);
    struct stat st;
    ASSERT_EQ(fstat(out, &st), 0);
    // umask() can be read only by setting it, so the old value is put back at once. With a mask of
    // 077 the expected mode is 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_EQ(fcntl(out, F_GETFL) & O_ACCMODE, O_WRONLY);
    close(out);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tunkit
