// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

struct FailureCase {
    snd_pcm_stream_t direction;
    int interleaved_access;
    const char *report;
};

// Sets the "null" PCM up for one chunk of the case's transfer, stops the
// stream so that the device refuses every transfer, and tries one.
void transfer_on_stopped_device(const FailureCase &c)
{
    stream = c.direction;
    interleaved = c.interleaved_access;
    quiet_mode = 1;
    buffer_time = period_time = 0;
    buffer_frames = period_frames = 0;
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_UNKNOWN, 2, 44100};
    set_params();
    snd_pcm_drop(handle);
    u_char *bufs[] = {audiobuf, audiobuf + chunk_bytes / 2};
    if (c.direction == SND_PCM_STREAM_PLAYBACK && c.interleaved_access)
        pcm_write(audiobuf, chunk_size);
    else if (c.direction == SND_PCM_STREAM_PLAYBACK)
        pcm_writev(bufs, 2, chunk_size);
    else if (c.interleaved_access)
        pcm_read(audiobuf, chunk_size);
    else
        pcm_readv(bufs, 2, chunk_size);
}

class Transfer : public testing_support::ProgramState {};

// A device that refuses a transfer for good is reported with the library's
// reason, under the name of the member of the transfer family that met it.
TEST_F(Transfer, ARefusedTransferIsReportedByItsMember)
{
    const FailureCase cases[] = {
        {SND_PCM_STREAM_PLAYBACK, 1, "pcm_write:[0-9]+: write error: File descriptor in bad state"},
        {SND_PCM_STREAM_CAPTURE, 1, "pcm_read:[0-9]+: read error: File descriptor in bad state"},
        {SND_PCM_STREAM_PLAYBACK, 0,
         "pcm_writev:[0-9]+: writev error: File descriptor in bad state"},
        {SND_PCM_STREAM_CAPTURE, 0, "pcm_readv:[0-9]+: readv error: File descriptor in bad state"},
    };
    for (const FailureCase &c : cases) {
        ASSERT_EQ(snd_pcm_open(&handle, "null", c.direction, 0), 0);
        const auto ending = testing_support::ending_of([&c] { transfer_on_stopped_device(c); });
        snd_pcm_close(handle);
        handle = nullptr;
        EXPECT_EQ(ending.status, 1) << c.report;
        EXPECT_THAT(ending.report, testing::ContainsRegex(c.report));
    }
}

} // namespace
} // namespace tunkit
