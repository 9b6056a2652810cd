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

// The part of a file that test_wavefile() gets as already loaded; it reads on from the descriptor.
// A test file has to be at least this long, which is why even the broken ones carry filler.
constexpr size_t header_area = 128;

// What test_wavefile made of a file: the result, the parameters, and the
// sample bytes (those left in the header area, then the rest of the input).
struct WaveRead {
    // Negative when the file is not taken as WAVE, otherwise the number of sample bytes left at
    // the start of the header area.
    ssize_t result;
    snd_pcm_format_t format;
    unsigned channels, rate;
    // The length of the data chunk, or INT64_MAX when it sets no limit.
    off64_t count;
    Bytes samples;
    std::string messages;
};

// Splits the file as a caller would: 128 bytes in memory and the rest behind the descriptor. The
// default format in force, U8, draws no warning about a changed format, so other tests can expect
// empty messages.
WaveRead read_wave(const Bytes &file, Feed::Kind kind = Feed::Kind::file,
                   snd_pcm_format_t in_force = SND_PCM_FORMAT_U8)
{
    // The copy and the iterator below both rely on this.
    EXPECT_GE(file.size(), header_area);
    u_char area[header_area];
    std::memcpy(area, file.data(), header_area);
    Feed feed(Bytes(file.begin() + header_area, file.end()), kind);
    hwparams = {in_force, SND_PCM_FORMAT_UNKNOWN, 1, 8000};
    pbrec_count = INT64_MAX;
    testing::internal::CaptureStderr();
    WaveRead r{};
    HeaderStream found{};
    r.result = test_wavefile(feed.fd(), area, header_area, found);
    r.messages = testing::internal::GetCapturedStderr();
    // The result is returned, not left in the state of the run; a refused
    // file leaves the parameters in force as they were.
    EXPECT_EQ(hwparams.format, in_force);
    EXPECT_EQ(pbrec_count, INT64_MAX);
    // For a refused file these fields show the globals instead of `found`, so a test can check
    // through the same fields that nothing was changed.
    const bool taken = r.result >= 0;
    r.format = taken ? found.format : hwparams.format;
    r.channels = taken ? found.channels : hwparams.channels;
    r.rate = taken ? found.rate : hwparams.rate;
    r.count = taken ? found.data_bytes : pbrec_count;
    // The reader moves the sample bytes it already holds to the start of the area, so these and
    // the unread input join without a gap.
    if (r.result >= 0)
        r.samples = Bytes(area, area + r.result) + feed.rest();
    return r;
}

// The reader's fatal paths, from a pipe: the message and status 1.
void expect_fatal(const Bytes &file, const std::string &message)
{
    // Goes through a pipe, so that no error can depend on seeking. ending_of() runs the lambda and
    // hands back the status and the report.
    const auto read = [&file] {
        u_char area[header_area];
        std::memcpy(area, file.data(), header_area);
        Feed feed(Bytes(file.begin() + header_area, file.end()), Feed::Kind::pipe);
        hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_UNKNOWN, 1, 8000};
        HeaderStream found{};
        test_wavefile(feed.fd(), area, header_area, found);
    };
    const auto ending = testing_support::ending_of(read);
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.report, testing::ContainsRegex(message));
}

// The fields of Fmt are tag, channels, rate, bytes per frame and bits. The defaults are the 16-bit
// stereo at 44100 Hz that the first layout below expects.
const Fmt stereo16{};
constexpr Hooks wave_hooks{begin_wave, end_wave};

class WaveReader : public testing_support::ProgramState {};

// In the plain file the headers take 12 + 24 + 8 = 44 bytes, so 84 sample bytes come from the
// header area and 916 from the input; other layouts move that border. Each is also read from a
// pipe, where a chunk can only be skipped by reading it.
TEST_F(WaveReader, TakesParametersAndSampleBytesOfEveryLayout)
{
    const Bytes data = ramp(1000);
    struct Case {
        const char *what;
        Bytes file;
        snd_pcm_format_t format;
        unsigned channels, rate;
    };
    // The width of a 24-bit sample comes from the bytes per frame: 6 / 2 channels = 3 gives
    // S24_3LE, 8 / 2 = 4 gives S24_LE. The extensible file with 24 valid bits is taken by its
    // 32-bit container. A chunk of odd length is followed by a pad byte, which has to be skipped
    // with it.
    const Case cases[] = {
        {"plain 16-bit stereo", riff(chunk("fmt ", fmt_body(stereo16)) + chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"odd LIST before fmt",
         riff(chunk("LIST", ramp(5)) + chunk("fmt ", fmt_body(stereo16)) + chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"odd chunk between fmt and data",
         riff(chunk("fmt ", fmt_body(stereo16)) + chunk("junk", ramp(77)) + chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"data before fmt is thrown away",
         riff(chunk("data", ramp(9, 3)) + chunk("fmt ", fmt_body(stereo16)) + chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"LIST larger than any piece",
         riff(chunk("LIST", ramp(200001)) + chunk("fmt ", fmt_body(stereo16)) +
              chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"fmt longer than 40 bytes",
         riff(chunk("fmt ", fmt_body(stereo16) + ramp(31)) + chunk("data", data)),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
        {"8-bit", riff(chunk("fmt ", fmt_body({1, 1, 8000, 1, 8})) + chunk("data", data)),
         SND_PCM_FORMAT_U8, 1, 8000},
        {"24 bits in 3 bytes",
         riff(chunk("fmt ", fmt_body({1, 2, 48000, 6, 24})) + chunk("data", data)),
         SND_PCM_FORMAT_S24_3LE, 2, 48000},
        {"24 bits in 4 bytes",
         riff(chunk("fmt ", fmt_body({1, 2, 48000, 8, 24})) + chunk("data", data)),
         SND_PCM_FORMAT_S24_LE, 2, 48000},
        {"32-bit", riff(chunk("fmt ", fmt_body({1, 1, 96000, 4, 32})) + chunk("data", data)),
         SND_PCM_FORMAT_S32_LE, 1, 96000},
        {"IEEE float", riff(chunk("fmt ", fmt_body({3, 2, 48000, 8, 32})) + chunk("data", data)),
         SND_PCM_FORMAT_FLOAT_LE, 2, 48000},
        {"extensible, 24 valid bits in 32",
         riff(chunk("fmt ", extensible_body({1, 6, 48000, 24, 32}, 1, 24)) + chunk("data", data)),
         SND_PCM_FORMAT_S32_LE, 6, 48000},
        {"extensible float",
         riff(chunk("fmt ", extensible_body({1, 2, 44100, 8, 32}, 3, 32)) + chunk("data", data)),
         SND_PCM_FORMAT_FLOAT_LE, 2, 44100},
        {"RF64", rf64(chunk("fmt ", fmt_body(stereo16)) + chunk("data", data, 0xFFFFFFFF), 1000),
         SND_PCM_FORMAT_S16_LE, 2, 44100},
    };
    for (const Case &c : cases) {
        for (const Feed::Kind kind : {Feed::Kind::file, Feed::Kind::pipe}) {
            const WaveRead r = read_wave(c.file, kind);
            SCOPED_TRACE(c.what);
            ASSERT_GE(r.result, 0);
            // A larger result would make read_wave() copy from beyond the header area.
            EXPECT_LE(r.result, static_cast<ssize_t>(header_area));
            EXPECT_EQ(r.format, c.format);
            EXPECT_EQ(r.channels, c.channels);
            EXPECT_EQ(r.rate, c.rate);
            // In the RF64 case the data chunk itself holds only 0xFFFFFFFF, and the 1000 comes
            // from the ds64 chunk.
            EXPECT_EQ(r.count, 1000);
            EXPECT_TRUE(same_bytes(r.samples, data));
            EXPECT_EQ(r.messages, "");
        }
    }
}

TEST_F(WaveReader, DataLengthCapsTheCountBelowTwoGibibytes)
{
    const Bytes fmt = chunk("fmt ", fmt_body(stereo16));
    const Bytes samples = ramp(200);
    struct Case {
        Bytes file;
        off64_t count;
    };
    // 0x7FFFFFFD is the last length that limits playback; from 0x7FFFFFFE on the count is
    // INT64_MAX. The ds64 length 0x100000010 must not be cut to its low 32 bits, which would stop
    // playback after 16 bytes.
    const Case cases[] = {
        {riff(fmt + chunk("data", samples, 10)), 10}, // shorter than the bytes loaded
        {riff(fmt + chunk("data", samples, 0x7FFFFFFD)), 0x7FFFFFFD},
        {riff(fmt + chunk("data", samples, 0x7FFFFFFE)), INT64_MAX},
        {riff(fmt + chunk("data", samples, 0xFFFFFFFF)), INT64_MAX}, // used as it stands
        {rf64(fmt + chunk("data", samples, 0xFFFFFFFF), 500), 500},
        // The next file does not inherit the length of the RF64 file before it.
        {riff(fmt + chunk("data", samples, 0xFFFFFFFF)), INT64_MAX},
        {rf64(fmt + chunk("data", samples, 0xFFFFFFFF), 0x100000010ULL), INT64_MAX},
        {rf64(fmt + chunk("data", samples, 300), 500), 300}, // a real length wins
    };
    // The order of the cases matters: the plain file right after the RF64 one would show 500 if
    // that length were kept anywhere between calls.
    for (const Case &c : cases) {
        const WaveRead r = read_wave(c.file);
        ASSERT_GE(r.result, 0);
        EXPECT_EQ(r.count, c.count);
        EXPECT_TRUE(same_bytes(r.samples, samples)); // the count only limits playback
    }
}

TEST_F(WaveReader, FormatChangeIsToldOnlyWhenTheUserAskedForAnother)
{
    const Bytes data = ramp(200);
    const Bytes s16 = riff(chunk("fmt ", fmt_body(stereo16)) + chunk("data", data));
    // U8 in force counts as no request, and S16_LE is what the file holds, so neither is worth a
    // warning.
    EXPECT_EQ(read_wave(s16, Feed::Kind::file, SND_PCM_FORMAT_U8).messages, "");
    EXPECT_EQ(read_wave(s16, Feed::Kind::file, SND_PCM_FORMAT_S16_LE).messages, "");
    const WaveRead asked = read_wave(s16, Feed::Kind::file, SND_PCM_FORMAT_S32_LE);
    EXPECT_EQ(asked.messages, "Warning: format is changed to S16_LE\n");
    EXPECT_EQ(asked.format, SND_PCM_FORMAT_S16_LE);

    struct Case {
        Fmt fmt;
        const char *warning;
    };
    // These run with S16_BE in force. Files of 8 and 24 bits report the change, while 32-bit and
    // float files replace the format without a word.
    const Case cases[] = {
        {{1, 1, 8000, 1, 8}, "Warning: format is changed to U8\n"},
        {{1, 2, 8000, 6, 24}, "Warning: format is changed to S24_3LE\n"},
        {{1, 2, 8000, 8, 24}, "Warning: format is changed to S24_LE\n"},
        {{1, 2, 8000, 8, 32}, ""},
        {{3, 2, 8000, 8, 32}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_wave(riff(chunk("fmt ", fmt_body(c.fmt)) + chunk("data", data)),
                            Feed::Kind::file, SND_PCM_FORMAT_S16_BE)
                      .messages,
                  c.warning);
}

// A result of -1 lets the caller treat the file as raw samples, so none of these may end the
// program or change its parameters. A file without a known magic is passed over silently; a broken
// RF64 header prints the check that it failed.
TEST_F(WaveReader, OtherFilesAreLeftToRawPlayback)
{
    const Bytes body = chunk("fmt ", fmt_body(stereo16)) + chunk("data", ramp(200));
    Bytes not_wave = riff(body);
    // Offset 8 holds the form name, behind the magic and the file length.
    std::memcpy(not_wave.data() + 8, "AVI ", 4);
    struct Case {
        const char *what;
        Bytes file;
        const char *message;
    };
    // The last case sets the border: the ds64 body starts at 12 + 8 = 20, and 20 + 109 = 129 is
    // one byte more than the header area holds.
    const Case cases[] = {
        {"no magic", ramp(300), ""},
        {"RIFF but not WAVE", not_wave, ""},
        {"RF64 without the marker", rf64(body, 200, 28, 0x1234), "check1 1234\n"},
        {"RF64 with another form",
         [&] {
             Bytes b = rf64(body, 200);
             std::memcpy(b.data() + 8, "AVI ", 4);
             return b;
         }(),
         "check2\n"},
        {"RF64 without ds64",
         [&] {
             Bytes b = rf64(body, 200);
             // Offset 12 is the name of the first chunk, which has to be ds64 in an RF64 file.
             std::memcpy(b.data() + 12, "JUNK", 4);
             return b;
         }(),
         "check3\n"},
        {"RF64 with a ds64 past the header area", rf64(body, 200, 109), "check4\n"},
    };
    for (const Case &c : cases) {
        const WaveRead r = read_wave(c.file);
        EXPECT_EQ(r.result, -1) << c.what;
        EXPECT_EQ(r.messages, c.message) << c.what;
        EXPECT_EQ(r.format, SND_PCM_FORMAT_U8) << c.what;
        EXPECT_EQ(r.count, INT64_MAX) << c.what;
    }
}

TEST_F(WaveReader, BrokenHeadersEndTheProgramWithTheirReason)
{
    // The 200 bytes of data lift even the shortest of these files over header_area.
    const Bytes data = chunk("data", ramp(200));
    const auto with_fmt = [&](const Bytes &body) { return riff(chunk("fmt ", body) + data); };
    Bytes wrong_tail = guid_tail;
    // A single flipped bit this far into the tail is only found if the comparison reaches index
    // 13.
    wrong_tail[13] ^= 1;
    Bytes short_ext = extensible_body(stereo16, 1, 16);
    // Two bytes short of the 40 that an extensible body needs, though well above the 16 of a plain
    // one, so only the second length check can catch it.
    short_ext.resize(38);
    struct Case {
        const char *what;
        Bytes file;
        std::string message;
    };
    // The line numbers in the reports are matched by pattern, so that the reader can be edited
    // without touching this table. The length 13 is reported as 14 because it is made even before
    // it is checked. Made even, 0xFFFFFFFF becomes 0x100000000, which is 0 in 32 bits; the
    // refusals expected here rule out that such a chunk passes as empty.
    const Case cases[] = {
        {"short fmt", with_fmt(ramp(14)),
         "test_wavefile:[0-9]+: unknown length of 'fmt ' chunk \\(read 14, should be 16 at "
         "least\\)"},
        {"odd short fmt made even", with_fmt(ramp(13)), "\\(read 14, should be 16 at least\\)"},
        {"short extensible fmt", with_fmt(short_ext),
         "test_wavefile:[0-9]+: unknown length of extensible 'fmt ' chunk \\(read 38, should be "
         "40 at least\\)"},
        {"wrong GUID tail", with_fmt(extensible_body(stereo16, 1, 16, wrong_tail)),
         "test_wavefile:[0-9]+: wrong format tag in extensible 'fmt ' chunk"},
        {"non-PCM tag", with_fmt(fmt_body({2, 2, 44100, 4, 16})),
         "test_wavefile:[0-9]+: can't play WAVE-file format 0x0002 which is not PCM or FLOAT "
         "encoded"},
        {"non-PCM extensible", with_fmt(extensible_body(stereo16, 0x55, 16)),
         "can't play WAVE-file format 0x0055 which"},
        {"zero channels", with_fmt(fmt_body({1, 0, 44100, 4, 16})),
         "test_wavefile:[0-9]+: can't play WAVE-files with 0 tracks"},
        {"24 bits in 5 bytes per stereo frame", with_fmt(fmt_body({1, 2, 44100, 5, 24})),
         "test_wavefile:[0-9]+:  can't play WAVE-files with sample 24 bits in 5 bytes wide \\(2 "
         "channels\\)"},
        {"12 bits", with_fmt(fmt_body({1, 2, 44100, 4, 12})),
         "test_wavefile:[0-9]+:  can't play WAVE-files with sample 12 bits wide"},
        {"end before data", riff(chunk("fmt ", fmt_body(stereo16)) + chunk("junk", ramp(150))),
         "test_wavefile_read:[0-9]+: read error \\(called from line [0-9]+\\)"},
        {"end inside a chunk before fmt", riff(chunk("LIST", ramp(150), 1000)),
         "test_wavefile_read:[0-9]+: read error \\(called from line [0-9]+\\)"},
        // A chunk that cannot be held at once is refused before it is read,
        // though the input ends long before 4 GiB.
        {"4 GiB chunk before fmt", riff(chunk("LIST", ramp(150), 0xFFFFFFFF)),
         "test_wavefile:[0-9]+: not enough memory"},
        {"4 GiB fmt", riff(chunk("fmt ", fmt_body(stereo16) + ramp(120), 0xFFFFFFFF)),
         "test_wavefile:[0-9]+: not enough memory"},
        {"4 GiB chunk after fmt",
         riff(chunk("fmt ", fmt_body(stereo16)) + chunk("junk", ramp(150), 0xFFFFFFFF)),
         "test_wavefile:[0-9]+: not enough memory"},
        {"RF64 chunk of the ds64 size after fmt",
         rf64(chunk("fmt ", fmt_body(stereo16)) + chunk("junk", ramp(150), 0xFFFFFFFF),
              0x100000000ULL),
         "test_wavefile:[0-9]+: not enough memory"},
        {"end inside fmt", riff(chunk("LIST", ramp(90)) + chunk("fmt ", fmt_body(stereo16), 60)),
         "read error \\(called from line [0-9]+\\)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_fatal(c.file, c.message);
    }
}

// The report of a fatal path, and the status it ends the program with.
std::pair<std::string, int> fatal_report(const Bytes &file)
{
    // Unlike expect_fatal() this reads from a regular file and returns the text, so that two
    // reports can be compared.
    const auto ending = testing_support::ending_of([&file] {
        u_char area[header_area];
        std::memcpy(area, file.data(), header_area);
        Feed feed(Bytes(file.begin() + header_area, file.end()), Feed::Kind::file);
        HeaderStream found{};
        test_wavefile(feed.fd(), area, header_area, found);
    });
    return {ending.report, ending.status};
}

TEST_F(WaveReader, ReadErrorsNameTheirCallSite)
{
    // The LIST chunk claims 100000 bytes and has 150, so the input ends before a fmt chunk was
    // seen; the second file ends in the search for data.
    const auto [before_fmt, status1] = fatal_report(riff(chunk("LIST", ramp(150), 100000)));
    const auto [before_data, status2] =
        fatal_report(riff(chunk("fmt ", fmt_body(stereo16)) + chunk("junk", ramp(150))));
    EXPECT_EQ(status1, 1);
    EXPECT_EQ(status2, 1);
    // Cuts off what precedes the call site, since both failures are raised in the same helper. A
    // report without a call site gives an empty string, which has to be ruled out first: one empty
    // and one full string would pass as different.
    const auto site = [](const std::string &report) {
        const auto at = report.find("called from line ");
        return at == std::string::npos ? std::string() : report.substr(at);
    };
    EXPECT_NE(site(before_fmt), "");
    EXPECT_NE(site(before_data), "");
    EXPECT_NE(site(before_fmt), site(before_data));
}

class WaveWriter : public testing_support::ProgramState {};

TEST_F(WaveWriter, HeaderDescribesTheFormatAndSoxReadsTheData)
{
    // Four independent readers check the files; without them the test is skipped and does not
    // fail.
    if (const std::string missing = missing_tools({"sox", "soxi", "sndfile-info", "ffmpeg"});
        !missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        snd_pcm_format_t format;
        unsigned channels, rate;
        uint16_t tag, block_align, bits;
        const char *sox_encoding;
    };
    const Case cases[] = {
        {SND_PCM_FORMAT_U8, 1, 8000, 1, 1, 8, "Unsigned Integer PCM"},
        {SND_PCM_FORMAT_S16_LE, 2, 44100, 1, 4, 16, "Signed Integer PCM"},
        {SND_PCM_FORMAT_S24_3LE, 2, 48000, 1, 6, 24, "Signed Integer PCM"},
        // 24 bits in 4 bytes go into the file as 32-bit samples (layout_wave).
        {SND_PCM_FORMAT_S24_LE, 2, 48000, 1, 8, 32, "Signed Integer PCM"},
        {SND_PCM_FORMAT_S32_LE, 1, 96000, 1, 4, 32, "Signed Integer PCM"},
        {SND_PCM_FORMAT_FLOAT_LE, 2, 48000, 3, 8, 32, "Floating Point PCM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(snd_pcm_format_name(c.format));
        hwparams = {c.format, c.format, c.channels, c.rate};
        TempFile out(".wav");
        const size_t frames = 1000;
        // Sized by the bytes per frame, so each format gets exactly 1000 frames.
        Bytes data = ramp(frames * c.block_align);
        if (c.format == SND_PCM_FORMAT_FLOAT_LE) // values that any reader keeps as they are
            for (size_t i = 0; i < data.size() / 4; i++) {
                // Steps of 1/256 from -0.25 to about 0.53 are exact in a float and stay within
                // full scale, so no reader has to round or clip.
                const float v = static_cast<float>(i % 200) / 256.0f - 0.25f;
                std::memcpy(data.data() + 4 * i, &v, 4);
            }
        // Begun with 2147483648 bytes, so the comparison with `expected` only holds if end_wave()
        // replaces both lengths with the real ones.
        const Bytes file = written_file(wave_hooks, out, 2147483648U, data);
        ASSERT_EQ(file.size(), 44 + data.size());
        Bytes expected = riff(chunk("fmt ", fmt_body({c.tag, static_cast<uint16_t>(c.channels),
                                                      c.rate, c.block_align, c.bits})) +
                              chunk("data", data));
        EXPECT_TRUE(same_bytes(file, expected));
        // grep -c counts the matching lines, so "1" says that the length was reported once and is
        // the right one.
        EXPECT_EQ(output_of("sndfile-info '" + out.path() +
                            "' | grep -c '^data : " + std::to_string(data.size()) + "$'"),
                  "1\n");
        EXPECT_TRUE(same_bytes(ffmpeg_data(out.path()), data));
        EXPECT_EQ(output_of("soxi -s '" + out.path() + "'"), std::to_string(frames) + "\n");
        EXPECT_EQ(output_of("soxi -e '" + out.path() + "'"), std::string(c.sox_encoding) + "\n");
        // -D turns off dither, which could change the samples.
        EXPECT_TRUE(same_bytes(to_bytes(output_of("sox -D '" + out.path() + "' -t raw -")), data));
    }
}

TEST_F(WaveWriter, PythonWaveAgreesOnTheDataLength)
{
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE, 2, 22050};
    TempFile out(".wav");
    const Bytes data = ramp(4 * 333);
    // Begun with length 0, so the 333 frames can only come from the lengths written at the end:
    // 333 * 4 = 1332 bytes.
    written_file(wave_hooks, out, 0, data);
    EXPECT_EQ(output_of("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                        "w.getnframes())\" '" +
                        out.path() + "'"),
              "2 2 22050 333\n");
}

TEST_F(WaveWriter, LengthsStopBelowTwoGibibytes)
{
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE, 2, 48000};
    TempFile out(".wav");
    // No samples are written; only the count given at the end says 2147483648. That is one more
    // than 0x7FFFFFFF, where both length fields have to stop. The one at offset 4 must not grow by
    // the 36 header bytes either.
    write_through(wave_hooks, out.fd(), 2147483648U, {}, 2147483648LL);
    const Bytes file = out.contents();
    ASSERT_EQ(file.size(), 44U);
    EXPECT_EQ(load<uint32_t>(file, 4), 0x7FFFFFFFU);
    EXPECT_EQ(load<uint32_t>(file, 40), 0x7FFFFFFFU);
}

// A pipe can't be rewound to correct the header, so the 500 bytes reported at the end change
// nothing. The outer length is the planned 1000 plus the 36 header bytes that follow it.
TEST_F(WaveWriter, UnseekableOutputKeepsTheBegunLengths)
{
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE, 2, 48000};
    const Bytes file = written_to_pipe(wave_hooks, 1000, 500);
    ASSERT_EQ(file.size(), 44U);
    EXPECT_EQ(load<uint32_t>(file, 4), 1036U);
    EXPECT_EQ(load<uint32_t>(file, 40), 1000U);
}

TEST_F(WaveWriter, ByteRateAndBlockAlignFollowThePhysicalWidth)
{
    hwparams = {SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_LE, 2, 48000};
    TempFile out(".wav");
    // end_wave() is left out: these fields have to be right as soon as the header is begun.
    begin_wave(out.fd(), 0);
    close(out.fd());
    const Bytes file = out.contents();
    // 24-bit samples stored in 4 bytes: 4 * 2 channels = 8 bytes per frame, and 8 * 48000 = 384000
    // per second. The bits field says 32 to agree with them.
    EXPECT_EQ(load<uint32_t>(file, 28), 384000U);
    EXPECT_EQ(load<uint16_t>(file, 32), 8U);
    EXPECT_EQ(load<uint16_t>(file, 34), 32U);
}

TEST_F(WaveWriter, FormatsWithoutAWaveTagAreRefused)
{
    // 8-bit samples in a WAVE file are unsigned, so signed ones can't be described.
    hwparams = {SND_PCM_FORMAT_S8, SND_PCM_FORMAT_S8, 1, 8000};
    TempFile out(".wav");
    const auto refused = testing_support::ending_of([&out] { begin_wave(out.fd(), 0); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.report, testing::ContainsRegex(
                                    "begin_wave:[0-9]+: Wave doesn't support S8 format\\.\\.\\."));
    // A supported format is needed here, or the refusal above would hide the failed write to
    // descriptor -1.
    hwparams.format = SND_PCM_FORMAT_S16_LE;
    const auto failed = testing_support::ending_of([] { begin_wave(-1, 0); });
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.report, testing::ContainsRegex("begin_wave:[0-9]+: write error"));
}

} // namespace
} // namespace tunkit
