// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "container_bytes.h"
#include "formats.h"
#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

using namespace testbytes;

// The header is 26 bytes: 20 of text and three 16-bit numbers. For a header to be accepted,
// version and coded have to add up to 0x1233, as the defaults do: 0x010A + 0x1129.
Bytes voc_header(uint16_t headerlen = 26, uint16_t version = 0x010A, uint16_t coded = 0x1129)
{
    Bytes b;
    put_text(b, "Creative Voice File\x1A");
    put16(b, headerlen);
    put16(b, version);
    put16(b, coded);
    return b;
}

// A block is a type byte, the body length in three bytes with the low one first, and the body. The
// length leaves out these four bytes: a body of 1002 bytes gives EA 03 00. A body of 16 MiB or
// more would lose the top of its length.
Bytes block(uint8_t type, const Bytes &body)
{
    const size_t n = body.size();
    return Bytes{type, static_cast<u_char>(n), static_cast<u_char>(n >> 8),
                 static_cast<u_char>(n >> 16)} +
           body;
}

// The time constant and the pack byte count as body, so the block length is two more than the
// samples. The rate is 1000000 / (256 - tc): 131 gives 8000 Hz, 194 gives 16129 and 211 gives
// 22222.
Bytes voice(uint8_t tc, const Bytes &samples, uint8_t pack = 0)
{
    return block(1, Bytes{tc, pack} + samples);
}

Bytes u16(uint16_t v)
{
    Bytes b;
    put16(b, v);
    return b;
}

TEST(VocHeaderTest, RecognisesTheHeaderAndItsLength)
{
    struct Case {
        Bytes header;
        int result;
    };
    Bytes wrong_magic = voc_header();
    // Index 19 is the 0x1A that closes the text, so a comparison that stopped at the readable part
    // would miss this.
    wrong_magic[19] = 0;
    // The result is the number of header bytes beyond the usual 26, so a length of 30 gives 4 and
    // 25 is refused. The third case holds because 0x0114 + 0x111F is 0x1233 again.
    const Case cases[] = {
        {voc_header(), 0},
        {voc_header(30), 4},
        {voc_header(26, 0x0114, 0x111F), 0},
        {voc_header(26, 0x0114, 0x1129), -1},
        {voc_header(25), -1},
        {voc_header(26, 0xFFFF, 0x1234), -1}, // the sum does not wrap around
        {wrong_magic, -1},
    };
    for (const Case &c : cases) {
        Bytes area = c.header;
        EXPECT_EQ(test_vocfile(area.data()) >= 0 ? test_vocfile(area.data()) : -1, c.result);
    }
}

// The ALSA "file" PCM writes every frame that reaches the device to a file
// and discards it: voc_play, set_params and pcm_write run for real.
class VocPlay : public testing_support::ProgramState {
protected:
    // Also called within a test, for each of its cases: a new run's
    // settings and transfer on a newly opened device.
    void SetUp() override
    {
        // play() leaves handle null, so this closes a device only if it was opened and never
        // played on.
        if (handle != nullptr)
            snd_pcm_close(handle);
        settings = Settings{};
        transfer = TransferState{};
        // The path stays the same for the whole test, and a second play() is compared with its own
        // bytes alone, so opening the device has to start the file afresh.
        const std::string pcm = "file:FILE=" + device_out_.path() + ",FORMAT=raw";
        ASSERT_EQ(snd_pcm_open(&handle, pcm.c_str(), SND_PCM_STREAM_PLAYBACK, 0), 0);
        quiet_mode = 1;
        hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_UNKNOWN, 2, 44100};
    }
    void TearDown() override
    {
        // Covers a test that ended before play() could close the device.
        if (handle != nullptr)
            snd_pcm_close(handle);
        handle = nullptr;
    }

    // Plays `file` (header included) from a file or a pipe; returns what
    // the device received. Standard error is kept in `messages_`.
    Bytes play(const Bytes &file, Feed::Kind kind = Feed::Kind::file)
    {
        // The first 26 bytes go to test_vocfile() alone and the feed starts right behind them. Its
        // result is handed on to voc_play() as the count of header bytes still to be skipped in
        // the feed.
        Bytes area(file.begin(), file.begin() + 26);
        const int ofs = test_vocfile(area.data());
        EXPECT_GE(ofs, 0);
        Feed feed(Bytes(file.begin() + 26, file.end()), kind);
        char name[] = "test.voc";
        testing::internal::CaptureStderr();
        voc_play(feed.fd(), ofs, name);
        messages_ = testing::internal::GetCapturedStderr();
        // The device is closed before its file is read, so that the comparison sees finished
        // output; the null handle keeps TearDown() from closing it again.
        snd_pcm_close(handle);
        handle = nullptr;
        return device_out_.contents();
    }

    // The samples, then silence to the end of the chunk they end in.
    static Bytes padded(const Bytes &samples)
    {
        // Rounds up to whole chunks: with chunks of 2048 bytes, 5000 samples become 3 * 2048 =
        // 6144. chunk_bytes is the size from the latest set_params(), so call this after play().
        // 0x80 is the middle of the unsigned 8-bit range, and no samples give no padding.
        Bytes b = samples;
        b.resize((samples.size() + chunk_bytes - 1) / chunk_bytes * chunk_bytes, 0x80);
        return b;
    }

    TempFile device_out_{".raw"};
    std::string messages_;
};

TEST_F(VocPlay, VoiceDataPlaysAtItsTimeConstant)
{
    const Bytes samples = ramp(5000);
    const Bytes out = play(voc_header() + voice(131, samples) + Bytes{0});
    EXPECT_EQ(hwparams.rate, 8000U);
    EXPECT_EQ(hwparams.channels, 1U);
    EXPECT_EQ(hwparams.format, SND_PCM_FORMAT_U8);
    EXPECT_TRUE(same_bytes(out, padded(samples)));
}

// The extended block outranks the voice block's own time constant of 0, which would mean 3906 Hz.
// 65536 - 62634 = 2902 and 256000000 / 2902 = 88215, which two channels share: 44107 Hz each. The
// type 2 block carries on with the same parameters, so only the end is padded.
TEST_F(VocPlay, ExtendedBlockMakesTheNextVoiceDataStereo)
{
    const Bytes samples = ramp(3000);
    Bytes ext = u16(62634);
    ext.push_back(0); // pack
    ext.push_back(1); // stereo
    const Bytes out =
        play(voc_header() + block(8, ext) + voice(0, samples) + block(2, ramp(100, 5)));
    EXPECT_EQ(hwparams.rate, 44107U);
    EXPECT_EQ(hwparams.channels, 2U);
    EXPECT_TRUE(same_bytes(out, padded(samples + ramp(100, 5))));
}

TEST_F(VocPlay, ExtendedMonoBlockStaysMono)
{
    // The division drops its fraction twice and still returns the rate: 256000000 / 11025 = 23219,
    // and 256000000 / 23219 = 11025.
    Bytes ext = u16(65536 - 256000000 / 11025);
    ext.push_back(0);
    ext.push_back(0);
    play(voc_header() + block(8, ext) + voice(0, ramp(100)));
    EXPECT_EQ(hwparams.channels, 1U);
    EXPECT_EQ(hwparams.rate, 11025U);
}

// The four 9s lie inside the 30-byte header; read as blocks they would stop the file. The marker,
// type 4, puts nothing on the device. The silence has the rate of the samples, so both run on
// without padding between them. No type 0 block follows: the end of the input is an end too.
TEST_F(VocPlay, SilenceMarkersAndSkippedHeaderBytes)
{
    Bytes silence = u16(4000);
    silence.push_back(131);
    const Bytes samples = ramp(700);
    const Bytes out = play(voc_header(30) + Bytes{9, 9, 9, 9} + block(4, u16(7)) +
                           block(3, silence) + voice(131, samples));
    EXPECT_TRUE(same_bytes(out, padded(Bytes(4000, 0x80) + samples)));
}

TEST_F(VocPlay, ParametersChangeOnlyAfterTheWaitingBytesArePlayed)
{
    // 300 bytes at 8000 Hz wait for a whole chunk when the next block asks
    // for 22050 Hz: they go out first, padded, at the old rate.
    const Bytes first = ramp(300), second = ramp(2000, 1);
    const Bytes out = play(voc_header() + voice(131, first) + voice(211, second));
    EXPECT_EQ(hwparams.rate, 22222U);
    ASSERT_GE(out.size(), first.size() + second.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), first);
    // Found from the end, because chunk_bytes now belongs to 22222 Hz and can't tell how far the
    // first 300 bytes were padded.
    const size_t second_at = out.size() - padded(second).size();
    EXPECT_TRUE(std::all_of(out.begin() + 300, out.begin() + static_cast<ptrdiff_t>(second_at),
                            [](u_char b) { return b == 0x80; }));
    EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(second_at), out.end()), padded(second));
}

// The count is the number of repeats after the first pass, so 2 plays the body three times. The 10
// + 600 + 20 bytes form one run: going back to the start of the loop must not flush or pad.
TEST_F(VocPlay, RepeatPlaysTheLoopBodyCountPlusOneTimes)
{
    const Bytes body = ramp(200);
    const Bytes file = voc_header() + voice(131, ramp(10, 3)) + block(6, u16(2)) + block(2, body) +
                       block(7, {}) + block(2, ramp(20, 4)) + Bytes{0};
    const Bytes out = play(file);
    EXPECT_TRUE(same_bytes(out, padded(ramp(10, 3) + body + body + body + ramp(20, 4))));
    EXPECT_EQ(messages_, "");
}

// Going back needs a seek, which a pipe can't do. The empty voice block only sets the rate.
TEST_F(VocPlay, RepeatOnAPipeIsToldAndPlaysOnce)
{
    const Bytes body = ramp(200);
    const Bytes file =
        voc_header() + voice(131, {}) + block(6, u16(2)) + block(2, body) + block(7, {}) + Bytes{0};
    const Bytes out = play(file, Feed::Kind::pipe);
    EXPECT_TRUE(same_bytes(out, padded(body)));
    EXPECT_NE(messages_.find("voc_play:"), std::string::npos);
    EXPECT_NE(messages_.find("can't play loops; test.voc isn't seekable\n\n"), std::string::npos);
}

// 0xFFFF repeats without end, but the marker in this loop yields no bytes, so no time limit could
// stop it either. The player has to notice that a pass produced nothing, or this test would hang.
TEST_F(VocPlay, EndlessLoopWithoutSamplesEnds)
{
    const Bytes file = voc_header() + voice(131, ramp(50)) + block(6, u16(0xFFFF)) +
                       block(4, u16(1)) + block(7, {}) + Bytes{0};
    const Bytes out = play(file);
    EXPECT_TRUE(same_bytes(out, padded(ramp(50))));
}

// One second is 8000 bytes here: 26 whole passes of the 300-byte body and 200 bytes of the next.
TEST_F(VocPlay, EndlessLoopIsBoundedByTheTimeLimit)
{
    timelimit = 1;
    const Bytes file =
        voc_header() + voice(131, {}) + block(6, u16(0xFFFF)) + block(2, ramp(300)) + block(7, {});
    const Bytes out = play(file);
    ASSERT_EQ(out.size(), padded(Bytes(8000)).size());
    // The expected byte is that of the loop body at i % 300: i = 299 gives 2093 + 1 = 2094, cut to
    // 46, and i = 300 starts again at 0.
    for (size_t i = 0; i < 8000; i++)
        ASSERT_EQ(out[i], static_cast<u_char>((i % 300 * 7 + (i % 300) / 251) & 0xff)) << i;
}

// The limit is kept as time and not as a byte count fixed at the first rate: after 8000 bytes one
// second is left, which is 16129 bytes at the new rate.
TEST_F(VocPlay, TimeLimitHoldsAcrossRateChanges)
{
    timelimit = 2;
    // One second at 8000 Hz, then 2 s worth at 16129 Hz of which one is played.
    const Bytes out = play(voc_header() + voice(131, ramp(8000)) + voice(194, ramp(40000, 1)));
    EXPECT_EQ(hwparams.rate, 16129U);
    const Bytes tail = padded(ramp(16129, 1));
    ASSERT_GE(out.size(), 8000 + tail.size());
    EXPECT_EQ(Bytes(out.end() - static_cast<ptrdiff_t>(tail.size()), out.end()), tail);
}

// The first pass takes 5000 bytes of the 8000 and the second the other 3000. The samples after the
// loop must not be heard.
TEST_F(VocPlay, TimeLimitCountsSilenceAndEndsTheFile)
{
    timelimit = 1;
    Bytes silence = u16(5000);
    silence.push_back(131);
    // A loop that would play 3 x 5000 bytes of silence and then samples.
    const Bytes out = play(voc_header() + block(6, u16(2)) + block(3, silence) + block(7, {}) +
                           voice(131, ramp(100)));
    EXPECT_TRUE(same_bytes(out, padded(Bytes(8000, 0x80))));
}

TEST_F(VocPlay, TextGoesToStandardErrorAndNeverToTheDevice)
{
    const Bytes samples = ramp(100);
    const Bytes file = voc_header() + voice(131, samples) + block(5, to_bytes("hello")) +
                       block(2, samples) + Bytes{0};
    const Bytes quiet = play(file);
    EXPECT_TRUE(same_bytes(quiet, padded(samples + samples)));
    EXPECT_EQ(messages_, "");
    SetUp();
    // Has to follow SetUp(), which makes the run quiet again.
    quiet_mode = 0;
    const Bytes told = play(file);
    EXPECT_TRUE(same_bytes(told, padded(samples + samples)));
    EXPECT_EQ(messages_, "Playing Creative Labs Channel file 'test.voc'...\nhello\n");
}

TEST_F(VocPlay, BadBlocksStopTheFileAfterWhatCameBefore)
{
    struct Case {
        Bytes bad;
        const char *message;
    };
    // An extended body is the 16-bit time constant, the pack byte and the stereo flag; the first 1
    // is what gets this block refused.
    Bytes packed_ext = u16(62634);
    packed_ext.push_back(1);
    packed_ext.push_back(1);
    const Case cases[] = {
        {block(9, ramp(20)), "voc_play:[0-9]+: unknown blocktype 9. terminate."},
        {voice(131, ramp(20), 4), "voc_play:[0-9]+: can't play packed .voc files"},
        {block(8, packed_ext), "voc_play:[0-9]+: can't play packed .voc files"},
    };
    for (const Case &c : cases) {
        SetUp();
        const Bytes samples = ramp(100);
        // The 9 samples after the bad block must not reach the device, while the 100 before it
        // still do.
        const Bytes out = play(voc_header() + voice(131, samples) + c.bad + voice(131, ramp(9)));
        EXPECT_TRUE(same_bytes(out, padded(samples)));
        EXPECT_THAT(messages_, testing::ContainsRegex(c.message));
    }
}

// The block promises 3000 samples and 2000 are there; the short read counts as the end, not as an
// error.
TEST_F(VocPlay, InputEndingInsideABlockPlaysWhatIsThere)
{
    const Bytes samples = ramp(3000);
    Bytes file = voc_header() + voice(131, samples);
    file.resize(file.size() - 1000);
    const Bytes out = play(file);
    EXPECT_TRUE(same_bytes(out, padded(Bytes(samples.begin(), samples.end() - 1000))));
}

constexpr Hooks voc_hooks{begin_voc, end_voc};

Bytes write_voc(unsigned channels, unsigned rate, const Bytes &data, TempFile &out)
{
    // The begun length of 16000000 is wrong on purpose but fits three bytes, so the file can only
    // match once end_voc() has put the true one in.
    hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_U8, channels, rate};
    return written_file(voc_hooks, out, 16000000, data);
}

class VocWriter : public testing_support::ProgramState {};

TEST_F(VocWriter, MonoAndStereoHeadersAndTheLengthPatch)
{
    if (const std::string missing = missing_tools({"sox", "soxi"}); !missing.empty())
        GTEST_SKIP() << missing;
    const Bytes data = ramp(1000);
    {
        TempFile out(".voc");
        const Bytes file = write_voc(1, 8000, data, out);
        EXPECT_TRUE(same_bytes(file, voc_header() + voice(131, data) + Bytes{0}));
        // The block starts at 26 with its type, so its length is at 27: 1000 samples + 2 = 0x03EA.
        EXPECT_EQ(Bytes(file.begin() + 27, file.begin() + 30), (Bytes{0xEA, 0x03, 0x00}));
        EXPECT_TRUE(same_bytes(to_bytes(output_of("sox '" + out.path() + "' -t raw -")), data));
        EXPECT_EQ(output_of("soxi -r '" + out.path() + "'"), "8000\n");
    }
    {
        TempFile out(".voc");
        const Bytes file = write_voc(2, 22050, data, out);
        // Stereo counts both channels, 2 * 22050 = 44100, and the extended block's 8 bytes move
        // the length to 35. The voice block still has the constant of a single channel: 256 -
        // 1000000 / 22050 = 211.
        Bytes ext = u16(65536 - 256000000 / 44100);
        ext.push_back(0);
        ext.push_back(1);
        EXPECT_TRUE(same_bytes(file, voc_header() + block(8, ext) + voice(211, data) + Bytes{0}));
        EXPECT_EQ(Bytes(file.begin() + 35, file.begin() + 38), (Bytes{0xEA, 0x03, 0x00}));
        EXPECT_EQ(output_of("soxi -c '" + out.path() + "'"), "2\n");
        EXPECT_TRUE(same_bytes(to_bytes(output_of("sox '" + out.path() + "' -t raw -")), data));
    }
}

TEST_F(VocWriter, UnseekableOutputKeepsThePlannedLength)
{
    hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_U8, 1, 8000};
    const Bytes file = written_to_pipe(voc_hooks, 100, 50);
    // 26 header bytes, 4 of block head, time constant, pack byte and the closing 0. The length
    // stays at the planned 100 + 2, though only 50 bytes were reported at the end.
    ASSERT_EQ(file.size(), 33U);
    EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 30), (Bytes{1, 102, 0, 0}));
    EXPECT_EQ(file[32], 0);
}

TEST_F(VocWriter, ShortHeaderWritesEndTheProgram)
{
    hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_U8, 1, 8000};
    // Descriptor -1 makes the write fail.
    const auto begin = testing_support::ending_of([] { begin_voc(-1, 0); });
    EXPECT_EQ(begin.status, 1);
    EXPECT_THAT(begin.report, testing::ContainsRegex("begin_voc:[0-9]+: write error"));
    const auto end = testing_support::ending_of([] { end_voc(-1); });
    EXPECT_EQ(end.status, 1);
    EXPECT_THAT(end.report, testing::ContainsRegex("end_voc:[0-9]+: write error"));
}

} // namespace
} // namespace tunkit
