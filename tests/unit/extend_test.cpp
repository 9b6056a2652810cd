// SPDX-License-Identifier: MIT
// The sample format table and the scaling of lengths between two formats.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "extend.h"

namespace tunkit {
namespace {

// Checks the format_info table against ALSA's own width queries, then the length conversion
// between two formats. Rows are indexed by the numeric value of snd_pcm_format_t, so a row out of
// place fails the width or name checks. The Lengths tests build an _hwparams with stream_of and
// hand it to extended_len, which converts towards the device format, and unextended_len, which
// converts back.
TEST(FormatInfo, PackIsThePhysicalWidthWhereThereIsOne)
{
    for (int i = 0; i < format_info_rows; ++i) {
        // A zero pack marks a row with no usable width, so it is not compared with ALSA; the next
        // test requires such a row to have zero depth too.
        if (format_info[i].bit_pack == 0)
            continue;
        EXPECT_EQ(format_info[i].bit_pack,
                  snd_pcm_format_physical_width(static_cast<snd_pcm_format_t>(i)))
            << format_info[i].name;
    }
}

TEST(FormatInfo, IntegerDepthIsTheSampleWidthAndFloatsRankApart)
{
    for (int i = 0; i < format_info_rows; ++i) {
        const auto format = static_cast<snd_pcm_format_t>(i);
        if (format_info[i].bit_pack == 0) {
            EXPECT_EQ(format_info[i].bit_depth, 0) << format_info[i].name;
        } else if (snd_pcm_format_float(format) != 1) {
            // ALSA reports a width of 32 for FLOAT_LE where the table holds 24, so floats skip
            // this comparison and are pinned by value below.
            EXPECT_EQ(format_info[i].bit_depth, snd_pcm_format_width(format))
                << format_info[i].name;
        }
    }
    // Single precision ranks with the 24-bit formats, double above every integer.
    EXPECT_EQ(format_info[SND_PCM_FORMAT_FLOAT_LE].bit_depth, 24);
    EXPECT_EQ(format_info[SND_PCM_FORMAT_FLOAT_BE].bit_depth, 24);
    EXPECT_EQ(format_info[SND_PCM_FORMAT_FLOAT64_LE].bit_depth, 56);
    EXPECT_EQ(format_info[SND_PCM_FORMAT_FLOAT64_BE].bit_depth, 56);
}

TEST(FormatInfo, DescriptionsNameTheFormats)
{
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_S16_LE].name, "signed 16bit Little Endian");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_S32_LE].name, "signed 32bit Little Endian");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_S24_LE].name,
                 "signed 24bit Little Endian using low 3bytes in 32bit word");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_FLOAT64_BE].name,
                 "float 64bit Big Endian, Range -1.0 to 1.0");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_MU_LAW].name, "Mu-Law");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_SPECIAL].name, "Special");
    EXPECT_STREQ(format_info[SND_PCM_FORMAT_U18_3BE].name,
                 "unsigned 18bit Big Endian in 3bytes format");
    // These rows need a real string as well, since the rows after them, such as Special, must stay
    // at their own format value.
    for (int i = 25; i <= 30; ++i)
        EXPECT_STREQ(format_info[i].name, "unknown");
}

// Filled by position: format, device format, channels, rate. The last two never vary, so the
// expected lengths depend on the format pair alone.
_hwparams stream_of(snd_pcm_format_t format, snd_pcm_format_t device_format)
{
    return {format, device_format, 2, 44100};
}

TEST(Lengths, ScaleByTheRatioOfThePacks)
{
    // 4096 * 24 / 16 = 6144, and 6144 * 16 / 24 = 4096 on the way back.
    const _hwparams to_24 = stream_of(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE);
    EXPECT_EQ(extended_len(&to_24, 4096), 6144u);
    EXPECT_EQ(unextended_len(&to_24, 6144), 4096u);

    const _hwparams to_32 = stream_of(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE);
    EXPECT_EQ(extended_len(&to_32, 32), 64u); // bits of a stereo frame
    EXPECT_EQ(unextended_len(&to_32, 64), 32u);

    // The double is on the device side: 16 * 64 / 16 = 64, while 7 * 16 / 64 = 1.75 is cut to 1.
    const _hwparams from_float64 = stream_of(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT64_LE);
    EXPECT_EQ(extended_len(&from_float64, 16), 64u);
    EXPECT_EQ(unextended_len(&from_float64, 7), 1u); // rounds down
}

TEST(Lengths, EqualFormatsKeepTheLengthWhateverThePack)
{
    // Equality has to win over the check for unconvertible formats: Mu-Law to itself keeps 12345,
    // but Mu-Law to S16_LE gives 0 in the next test.
    for (auto format : {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_IMA_ADPCM,
                        SND_PCM_FORMAT_DSD_U32_LE}) {
        const _hwparams same = stream_of(format, format);
        EXPECT_EQ(extended_len(&same, 12345), 12345u);
        EXPECT_EQ(unextended_len(&same, 12345), 12345u);
    }
}

TEST(Lengths, UnconvertiblePairsGiveZeroRatherThanDivideByZero)
{
    const _hwparams mu_law = stream_of(SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_S16_LE);
    EXPECT_EQ(extended_len(&mu_law, 4096), 0u);
    EXPECT_EQ(unextended_len(&mu_law, 4096), 0u);
    // SND_PCM_FORMAT_UNKNOWN is -1, which is not a row of the table, so it must be turned away
    // before it is used as an index.
    const _hwparams none_chosen = stream_of(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_UNKNOWN);
    EXPECT_EQ(extended_len(&none_chosen, 4096), 0u);
}

TEST(Lengths, LargeLengthsDoNotWrapAround)
{
    const _hwparams to_32 = stream_of(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE);
    // The product 0x40000000 * 32 needs more than 32 bits although the result fits, so the
    // multiplication must be done in a wider type.
    EXPECT_EQ(extended_len(&to_32, 0x40000000u), 0x80000000u);
    EXPECT_EQ(unextended_len(&to_32, 0xF0000000u), 0x78000000u);
    // Doubling gives 0x120000000, which no unsigned int holds; the result saturates instead of
    // wrapping to 0x20000000.
    EXPECT_EQ(extended_len(&to_32, 0x90000000u), UINT_MAX);
}

} // namespace
} // namespace tunkit
