// SPDX-License-Identifier: MIT
// The meter's level of formats whose samples do not fill their container
// as a plain signed integer: unsigned samples narrower than the container,
// 24 bits in 32, and floats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

class MeterFormats : public testing_support::ProgramState {
protected:
    void SetUp() override
    {
        interleaved = 1;
        verbose = 0;
        vumeter = VUMETER_MONO;
    }

    // The meter line for one sample of format, in a new second.
    static std::string shown(snd_pcm_format_t format, std::vector<u_char> sample)
    {
        hwparams.format = format;
        bits_per_sample = static_cast<size_t>(snd_pcm_format_physical_width(format));
        maxperc_time = 0;
        ::testing::internal::CaptureStdout();
        compute_max_peak(sample.data(), 1);
        return ::testing::internal::GetCapturedStdout();
    }

    static std::string line_at(int perc)
    {
        char line[vumeter_line_size];
        const int levels[2] = {perc, 0};
        return "\r" + std::string(vumeter_line(line, false, levels, levels));
    }
};

struct FormatCase {
    snd_pcm_format_t format;
    std::vector<u_char> sample; // bytes in memory order
    int perc;
};

TEST_F(MeterFormats, LevelIsMeasuredFromTheFormatsOwnSilenceAndScale)
{
    const FormatCase cases[] = {
        // Unsigned samples narrower than their container: silence is the
        // format's own midpoint, full scale its own.
        {SND_PCM_FORMAT_U24_LE, {0x00, 0x00, 0x80, 0x00}, 0},
        {SND_PCM_FORMAT_U24_LE, {0x00, 0x00, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_U24_LE, {0xff, 0xff, 0xff, 0x00}, 99},
        {SND_PCM_FORMAT_U24_LE, {0x00, 0x00, 0xc0, 0x00}, 50},
        {SND_PCM_FORMAT_U24_BE, {0x00, 0x80, 0x00, 0x00}, 0},
        {SND_PCM_FORMAT_U24_BE, {0x00, 0x40, 0x00, 0x00}, 50},
        {SND_PCM_FORMAT_U20_LE, {0x00, 0x00, 0x08, 0x00}, 0},
        {SND_PCM_FORMAT_U20_LE, {0x00, 0x00, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_U20_BE, {0x00, 0x08, 0x00, 0x00}, 0},
        {SND_PCM_FORMAT_U20_3LE, {0x00, 0x00, 0x08}, 0},
        {SND_PCM_FORMAT_U20_3LE, {0xff, 0xff, 0x0f}, 99},
        {SND_PCM_FORMAT_U20_3BE, {0x08, 0x00, 0x00}, 0},
        {SND_PCM_FORMAT_U20_3BE, {0x00, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_U18_3LE, {0x00, 0x00, 0x02}, 0},
        {SND_PCM_FORMAT_U18_3LE, {0x00, 0x00, 0x03}, 50},
        {SND_PCM_FORMAT_U18_3BE, {0x02, 0x00, 0x00}, 0},
        // 24 bits in 32: measured by the 24 bits, whatever the top byte holds.
        {SND_PCM_FORMAT_S24_LE, {0x00, 0x00, 0x80, 0xff}, 100},
        {SND_PCM_FORMAT_S24_LE, {0x00, 0x00, 0x80, 0x00}, 100},
        {SND_PCM_FORMAT_S24_LE, {0xff, 0xff, 0x7f, 0x00}, 99},
        {SND_PCM_FORMAT_S24_LE, {0x00, 0x00, 0x40, 0x00}, 50},
        {SND_PCM_FORMAT_S24_BE, {0x00, 0x80, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_S24_BE, {0x00, 0x00, 0x00, 0x00}, 0},
        {SND_PCM_FORMAT_S20_3LE, {0x00, 0x00, 0x08}, 100},
        {SND_PCM_FORMAT_S20_LE, {0xff, 0xff, 0x07, 0x00}, 99},
        // Floats by magnitude, 1.0 at full scale.
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0x80, 0x3f}, 100},
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0x80, 0xbf}, 100},
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0x80, 0x3e}, 25},
        {SND_PCM_FORMAT_FLOAT_LE, {0x5f, 0x70, 0x89, 0xb0}, 0}, // -1e-9
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0x00, 0x00}, 0},
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0xc0, 0x7f}, 0},   // NaN
        {SND_PCM_FORMAT_FLOAT_LE, {0x00, 0x00, 0xc0, 0x3f}, 150}, // 1.5 clips
        {SND_PCM_FORMAT_FLOAT_BE, {0x3f, 0x80, 0x00, 0x00}, 100},
        {SND_PCM_FORMAT_FLOAT_BE, {0x3f, 0x00, 0x00, 0x00}, 50},
    };
    for (const FormatCase &c : cases)
        EXPECT_EQ(shown(c.format, c.sample), line_at(c.perc))
            << snd_pcm_format_name(c.format) << " level " << c.perc;
}

} // namespace
} // namespace tunkit
