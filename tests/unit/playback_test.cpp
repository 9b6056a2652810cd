// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

// Tests reading input, limiting its length and announcing the stream. safe_read is run on a real
// pipe, and calc_count takes everything it needs as arguments. header instead reads the
// program-wide hwparams, stream and quiet_mode, so only its test needs the ProgramState fixture.
TEST(SafeRead, CollectsPiecesOfAPipeUntilItEnds)
{
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const std::string first(10, 'a'), second(20, 'b');
    // Both writes fit in the pipe's buffer, so they finish although nobody is reading yet.
    ASSERT_EQ(write(pipefd[1], first.data(), first.size()), 10);
    ASSERT_EQ(write(pipefd[1], second.data(), second.size()), 20);
    // The write end must be closed before reading: safe_read asks for 100 bytes and would
    // otherwise wait for more after the 30.
    close(pipefd[1]);
    char buf[100];
    EXPECT_EQ(safe_read(pipefd[0], buf, sizeof buf), 30);
    EXPECT_EQ(std::string(buf, 30), first + second);
    close(pipefd[0]);
}

TEST(SafeRead, ErrorBeforeAnyByteIsReturned)
{
    char buf[4];
    EXPECT_EQ(safe_read(-1, buf, sizeof buf), -1);
}

struct CountCase {
    int timelimit;
    snd_pcm_format_t format;
    unsigned rate, channels;
    off64_t limit, expected;
};

TEST(CalcCount, TimeLimitBoundsTheByteCount)
{
    // Time limit 0 leaves the byte limit alone; otherwise the smaller of the two wins. 2 s * 44100
    // * 2 channels * 2 bytes = 352800, unless the limit is 1000.
    const CountCase cases[] = {
        {0, SND_PCM_FORMAT_U8, 8000, 1, 12345, 12345},
        {1, SND_PCM_FORMAT_U8, 8000, 1, INT64_MAX, 8000},
        {2, SND_PCM_FORMAT_S16_LE, 44100, 2, INT64_MAX, 352800},
        {2, SND_PCM_FORMAT_S16_LE, 44100, 2, 1000, 1000},
        // 3600 s of 8 channels of 32-bit samples at 192 kHz pass 2^32 bytes.
        {3600, SND_PCM_FORMAT_S32_LE, 192000, 8, INT64_MAX, 22118400000LL},
    };
    for (const CountCase &c : cases) {
        // The device format is unknown here, so the count has to come from the format of the data.
        const _hwparams params{c.format, SND_PCM_FORMAT_UNKNOWN, c.channels, c.rate};
        EXPECT_EQ(calc_count(params, c.timelimit, c.limit), c.expected) << c.timelimit << " s";
    }
}

class Header : public testing_support::ProgramState {};

TEST_F(Header, AnnouncesTypeNameFormatRateAndChannels)
{
    struct HeaderCase {
        snd_pcm_stream_t dir;
        FileType type;
        const char *name;
        unsigned channels;
        const char *expected;
    };
    const HeaderCase cases[] = {
        {SND_PCM_STREAM_PLAYBACK, FORMAT_WAVE, "take.wav", 2,
         "Playing WAVE 'take.wav' : Signed 16 bit Little Endian, Rate 44100 Hz, Stereo\n"},
        {SND_PCM_STREAM_PLAYBACK, FORMAT_RAW, nullptr, 1,
         "Playing raw data 'stdin' : Signed 16 bit Little Endian, Rate 44100 Hz, Mono\n"},
        {SND_PCM_STREAM_CAPTURE, FORMAT_AU, nullptr, 6,
         "Recording Sparc Audio 'stdout' : Signed 16 bit Little Endian, Rate 44100 Hz, Channels "
         "6\n"},
    };
    hwparams.format = SND_PCM_FORMAT_S16_LE;
    hwparams.rate = 44100;
    for (const HeaderCase &c : cases) {
        // The direction picks the verb and also the name shown for a null one: stdin for playback,
        // stdout for capture.
        stream = c.dir;
        hwparams.channels = c.channels;
        testing::internal::CaptureStderr();
        header(c.type, const_cast<char *>(c.name));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    // Quiet mode must suppress the whole line.
    quiet_mode = 1;
    testing::internal::CaptureStderr();
    header(FORMAT_WAVE, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace tunkit
