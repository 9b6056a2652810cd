// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

// Tests the meter in two layers: vumeter_line, which lays out given percentages as text, and
// compute_max_peak, which finds the peak of a block and prints it. The second layer compares
// captured stdout with lines built by vumeter_line itself, so the layout is proved only by the
// VuMeterLine tests. Format, sample width, verbosity and the time of the held peak are
// program-wide variables, which the Meter tests must set before each block they show.
std::string repeat(int n, char c)
{
    return std::string(static_cast<size_t>(n), c);
}

// Puts text into line at position at.
void put(std::string &line, size_t at, const std::string &text)
{
    line.replace(at, text.size(), text);
}

// The buffer is local, so the text is copied into a string before returning. Mono cases leave the
// second channel at 0.
std::string line_of(bool stereo, int perc0, int held0, int perc1 = 0, int held1 = 0)
{
    char line[vumeter_line_size];
    const int perc[2] = {perc0, perc1};
    const int held[2] = {held0, held1};
    return std::string(vumeter_line(line, stereo, perc, held));
}

struct MonoCase {
    // perc sets the length of the bar; held sets the '+' mark and the number at the end.
    int perc, held;
    std::string expected;
};

TEST(VuMeterLine, MonoLineByLevel)
{
    // The bar has perc / 2 + 1 marks, at most 50, and the '+' stands at index held / 2 + 1, also
    // at most 50. For 20 and 40 that is 11 marks and a '+' at index 21. From 100 on the number
    // reads MAX.
    const MonoCase cases[] = {
        // Silence still shows one '#', the hold mark right after it.
        {0, 0, "#+" + repeat(49, ' ') + "| 00%"},
        {20, 40, repeat(11, '#') + repeat(10, ' ') + "+" + repeat(29, ' ') + "| 40%"},
        {10, 60, repeat(6, '#') + repeat(25, ' ') + "+" + repeat(19, ' ') + "| 60%"},
        {99, 99, repeat(50, '#') + "+| 99%"},
        {100, 100, repeat(50, '#') + "+| MAX"},
        {101, 101, repeat(50, '#') + "+| MAX !clip  "},
    };
    for (const MonoCase &c : cases)
        EXPECT_EQ(line_of(false, c.perc, c.held), c.expected) << c.perc << "/" << c.held;
}

struct StereoCase {
    // Index 0 is the left channel, index 1 the right.
    int perc[2], held[2];
    std::vector<std::pair<size_t, std::string>> marks; // text put over the empty line
};

TEST(VuMeterLine, StereoLineByLevel)
{
    // Each side is scaled by 35 / 100. The left bar grows leftwards from column 33 with its '+' at
    // 34 minus the scaled hold: level 20 gives 7 marks from column 27, hold 40 puts the '+' at 20.
    // The right bar starts at column 42, so 50 gives 17 marks and a '+' at 59.
    const StereoCase cases[] = {
        {{0, 0}, {0, 0}, {{34, "+00%"}, {38, "|"}, {39, "00%+"}}},
        {{20, 50},
         {40, 50},
         {{20, "+"}, {27, repeat(7, '#')}, {35, "40%|50%"}, {42, repeat(17, '#') + "+"}}},
        // Full scale: the left side stops at position 0, the right one at 77.
        {{100, 100},
         {100, 100},
         {{0, "+" + repeat(33, '#')}, {35, "MAX|MAX"}, {42, repeat(35, '#') + "+"}}},
        {{150, 0}, {150, 0}, {{0, "+" + repeat(33, '#')}, {35, "MAX|00%+"}}},
    };
    for (const StereoCase &c : cases) {
        // Marks overwrite blanks in place, so the expected line stays 78 characters long.
        std::string expected = repeat(78, ' ');
        for (const auto &[at, text] : c.marks)
            put(expected, at, text);
        EXPECT_EQ(line_of(true, c.perc[0], c.held[0], c.perc[1], c.held[1]), expected)
            << c.perc[0] << "/" << c.held[0] << " " << c.perc[1] << "/" << c.held[1];
    }
}

// The meter settings of one test, restored afterwards.
class Meter : public testing_support::ProgramState {
protected:
    void SetUp() override
    {
        // Interleaved data below verbosity 3 is the case that prints the one-line meter; tests of
        // other output change these settings afterwards.
        interleaved = 1;
        verbose = 0;
        vumeter = VUMETER_MONO;
        maxperc_time = 0; // the next block starts a new second
    }

    // Both variables describe the same sample and must change together. The width is the physical
    // one, so S24_3LE gives 24 but S24_LE would give 32.
    static void use_format(snd_pcm_format_t format)
    {
        hwparams.format = format;
        bits_per_sample = static_cast<size_t>(snd_pcm_format_physical_width(format));
    }

    // What compute_max_peak prints for a block of samples given as bytes.
    static std::string shown(std::vector<u_char> bytes, size_t samples)
    {
        ::testing::internal::CaptureStdout();
        // bytes is a copy owned by this call, so a writable pointer can be passed while callers
        // reuse their const blocks. The count is in samples, not frames or bytes.
        compute_max_peak(bytes.data(), samples);
        return ::testing::internal::GetCapturedStdout();
    }

    // The carriage return makes each new level overwrite the previous one on the terminal.
    static std::string mono_shown(int perc, int held) { return "\r" + line_of(false, perc, held); }
};

struct LevelCase {
    snd_pcm_format_t format;
    std::vector<u_char> sample;
    int perc;
};

TEST_F(Meter, LevelOfASampleByFormat)
{
    // The level is the magnitude as a percentage of half the range, cut down: S16 0x2000 is 8192
    // of 32768, so 25. The largest positive sample gives 99 in 16 and 24 bits, but 100 in S32_LE.
    const LevelCase cases[] = {
        {SND_PCM_FORMAT_S16_LE, {0x00, 0x00}, 0},
        {SND_PCM_FORMAT_U8, {0x80}, 0},
        {SND_PCM_FORMAT_U8, {0xff}, 99},
        {SND_PCM_FORMAT_U8, {0x00}, 100},
        {SND_PCM_FORMAT_S8, {0x80}, 100},
        {SND_PCM_FORMAT_S16_LE, {0x00, 0x80}, 100},
        {SND_PCM_FORMAT_S16_LE, {0xff, 0x7f}, 99},
        {SND_PCM_FORMAT_S16_LE, {0x00, 0x20}, 25},
        {SND_PCM_FORMAT_S16_BE, {0x80, 0x00}, 100},
        {SND_PCM_FORMAT_S16_BE, {0x20, 0x00}, 25},
        {SND_PCM_FORMAT_S24_3LE, {0x00, 0x00, 0x80}, 100},
        {SND_PCM_FORMAT_S24_3LE, {0xff, 0xff, 0x7f}, 99},
        {SND_PCM_FORMAT_S24_3BE, {0x80, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_S32_LE, {0xff, 0xff, 0xff, 0x7f}, 100},
        {SND_PCM_FORMAT_S32_LE, {0x00, 0x00, 0x00, 0x80}, 100},
        {SND_PCM_FORMAT_S32_BE, {0x40, 0x00, 0x00, 0x00}, 50},
        // Unsigned data is measured from its midpoint.
        {SND_PCM_FORMAT_U16_LE, {0x00, 0x80}, 0},
        {SND_PCM_FORMAT_U16_LE, {0x00, 0x00}, 100},
        {SND_PCM_FORMAT_U16_LE, {0xff, 0xff}, 99},
        {SND_PCM_FORMAT_U16_BE, {0x80, 0x00}, 0},
        {SND_PCM_FORMAT_U16_BE, {0xc0, 0x00}, 50},
        {SND_PCM_FORMAT_U24_3LE, {0x00, 0x00, 0x80}, 0},
        {SND_PCM_FORMAT_U24_3LE, {0x00, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_U32_LE, {0x00, 0x00, 0x00, 0x80}, 0},
        {SND_PCM_FORMAT_U32_BE, {0x00, 0x00, 0x00, 0x00}, 100},
    };
    for (const LevelCase &c : cases) {
        use_format(c.format);
        // Without this, a louder case from the same second would still be held and appear as the
        // '+' and the number of this one.
        maxperc_time = 0;
        EXPECT_EQ(shown(c.sample, 1), mono_shown(c.perc, c.perc))
            << snd_pcm_format_name(c.format) << " level " << c.perc;
    }
}

TEST_F(Meter, LoudestSampleOfTheBlockCounts)
{
    use_format(SND_PCM_FORMAT_S16_LE);
    // 0, -8192, 16384, 100: the peak is 16384, 50 %.
    EXPECT_EQ(shown({0x00, 0x00, 0x00, 0xe0, 0x00, 0x40, 0x64, 0x00}, 4), mono_shown(50, 50));
}

TEST_F(Meter, StereoDataGoesLeftAndRight)
{
    use_format(SND_PCM_FORMAT_S16_LE);
    // The peak is kept per channel, with even samples going left and odd ones right. The silent
    // second frame must not lower the peaks of the first.
    vumeter = VUMETER_STEREO;
    // Frames (16384, -32768), (0, 0): left 50 %, right 100 %.
    EXPECT_EQ(shown({0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 4),
              "\r" + line_of(true, 50, 50, 100, 100));
}

TEST_F(Meter, PeakIsHeldForTheRestOfTheSecond)
{
    use_format(SND_PCM_FORMAT_S16_LE);
    // 19661 is the smallest sample that reaches 60 %: 19660 * 100 / 32768 is 59.99 and would be
    // cut to 59.
    const std::vector<u_char> loud = {0xcd, 0x4c};  // 19661: 60 %
    const std::vector<u_char> quiet = {0x34, 0x0d}; // 3380: 10 %
    std::string first, second;
    time_t second_of_first;
    do { // both blocks must fall in one second of the clock
        maxperc_time = 0;
        second_of_first = time(nullptr);
        first = shown(loud, 1);
        second = shown(quiet, 1);
    } while (time(nullptr) != second_of_first);
    // Checked only after the loop, so a pass that crossed into the next second is repeated rather
    // than reported as a failure.
    EXPECT_EQ(first, mono_shown(60, 60));
    EXPECT_EQ(second, mono_shown(10, 60));

    maxperc_time = second_of_first - 1; // as when the hold was set a second ago
    EXPECT_EQ(shown(quiet, 1), mono_shown(10, 10));
}

TEST_F(Meter, PeakLineAtVerbosityThree)
{
    use_format(SND_PCM_FORMAT_S16_LE);
    verbose = 3;
    // 0x4000 is 16384 of 32768, so 50 %, drawn as 50 / 5 + 1 = 11 marks in a field of 20.
    const std::string expected =
        "Max peak (2 samples): 0x00004000 " + repeat(11, '#') + repeat(9, ' ') + " 50%\n";
    EXPECT_EQ(shown({0x00, 0x40, 0x00, 0x00}, 2), expected);
    // The peak line replaces the meter line at this verbosity and does not depend on the sample
    // layout.
    interleaved = 0;
    EXPECT_EQ(shown({0x00, 0x40, 0x00, 0x00}, 2), expected);
}

TEST_F(Meter, SeparateChannelsShowNothingBelowVerbosityThree)
{
    use_format(SND_PCM_FORMAT_S16_LE);
    interleaved = 0;
    // vumeter is still mono from SetUp, so the empty output comes from interleaved being 0.
    for (int v : {0, 1, 2}) {
        verbose = v;
        EXPECT_EQ(shown({0x00, 0x40}, 1), "") << "verbosity " << v;
    }
}

TEST_F(Meter, UnsupportedWidthIsReportedOnce)
{
    use_format(SND_PCM_FORMAT_FLOAT64_LE);
    // This flag outlives a call and limits the report to one, so it has to be clear before the
    // first block.
    bitsize_warned = 0;
    ::testing::internal::CaptureStderr();
    // 16 bytes hold the two 64-bit samples; neither call may print a level.
    EXPECT_EQ(shown(std::vector<u_char>(16), 2), "");
    EXPECT_EQ(shown(std::vector<u_char>(16), 2), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported bit size 64.\n");
}

} // namespace
} // namespace tunkit
