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

// Checks how AU headers are read and written, down to single bytes. For reading, au_header()
// builds a header, read_au() passes it to test_au() with the rest of the file behind a pipe, and
// the tests compare the fields found, the bytes left over and the messages. For writing, the tests
// set hwparams first, run begin_au and end_au through shared helpers, and compare the resulting
// header with expected bytes and with what other audio tools report. The fixtures restore hwparams
// afterwards, so tests may overwrite it freely.
struct AuFields {
    // The defaults make a header that is accepted: encoding 3 is S16_BE, here in stereo at 8000
    // Hz. A test can therefore spoil or vary one field and leave the rest.
    uint32_t hdr_size = 24, data_size = 1000, encoding = 3, rate = 8000, channels = 2;
};

// Gives the magic and five big-endian 32-bit words in file order, 4 + 5 * 4 = 24 bytes. A larger
// hdr_size is merely recorded; the caller appends the annotation it announces.
Bytes au_header(const AuFields &f)
{
    Bytes b = {'.', 's', 'n', 'd'};
    for (uint32_t v : {f.hdr_size, f.data_size, f.encoding, f.rate, f.channels})
        put32be(b, v);
    return b;
}

// test_au as playback calls it: the first 24 bytes in the header area, the
// rest behind the descriptor. Also what remains to be read afterwards.
struct AuRead {
    bool taken;
    HeaderStream found;
    Bytes rest;
    std::string messages;
};

AuRead read_au(const Bytes &file, snd_pcm_format_t in_force = SND_PCM_FORMAT_U8)
{
    u_char area[128];
    // The file must hold at least these 24 bytes, as the copy and the iterator below both rely on
    // it.
    std::memcpy(area, file.data(), 24);
    // A pipe can't be rewound, so a byte that test_au() reads too many is missing from rest.
    Feed feed(Bytes(file.begin() + 24, file.end()), Feed::Kind::pipe);
    // Known values, which let the tests see that test_au() leaves the settings and the count
    // alone.
    hwparams = {in_force, SND_PCM_FORMAT_UNKNOWN, 1, 8000};
    pbrec_count = INT64_MAX;
    testing::internal::CaptureStderr();
    AuRead r{};
    r.taken = test_au(feed.fd(), area, r.found);
    r.messages = testing::internal::GetCapturedStderr();
    // Taken after the call, so it holds exactly what test_au() left unread.
    r.rest = feed.rest();
    return r;
}

class AuReader : public testing_support::ProgramState {};

TEST_F(AuReader, AcceptsTheHeaderAndStopsAtTheFirstSample)
{
    const Bytes samples = ramp(300);
    struct Case {
        AuFields fields;
        snd_pcm_format_t format;
    };
    // Together the cases touch both ends of the accepted ranges: headers of 24 and 128 bytes,
    // rates of 2000 and 256000, 1 and 128 channels. HeadersOutOfRangeAreNotAu tries the values
    // just outside.
    const Case cases[] = {
        {{24, 1000, 1, 8000, 1}, SND_PCM_FORMAT_MU_LAW},
        {{24, 1000, 2, 2000, 128}, SND_PCM_FORMAT_U8},
        {{32, 1000, 3, 256000, 1}, SND_PCM_FORMAT_S16_BE},
        {{128, 1000, 3, 44100, 2}, SND_PCM_FORMAT_S16_BE},
    };
    for (const Case &c : cases) {
        // The annotation fills the header up to its stated size: 0 bytes for 24, 8 for 32 and 104
        // for 128. Any of it left unread would show up in front of the samples.
        const Bytes annotation = ramp(c.fields.hdr_size - 24, 99);
        const AuRead r = read_au(au_header(c.fields) + annotation + samples);
        ASSERT_TRUE(r.taken);
        EXPECT_TRUE(same_bytes(r.rest, samples)) << "header of " << c.fields.hdr_size << " bytes";
        EXPECT_EQ(r.found.format, c.format);
        EXPECT_EQ(r.found.rate, c.fields.rate);
        EXPECT_EQ(r.found.channels, c.fields.channels);
        EXPECT_EQ(r.found.data_bytes, 1000);
        // The result is returned, not left in the state of the run.
        EXPECT_EQ(hwparams.format, SND_PCM_FORMAT_U8);
        EXPECT_EQ(pbrec_count, INT64_MAX);
    }
}

TEST_F(AuReader, UnknownSizeMeansPlayToTheEnd)
{
    AuFields f;
    f.data_size = 0xFFFFFFFF;
    const AuRead r = read_au(au_header(f) + ramp(10));
    ASSERT_TRUE(r.taken);
    // The size must come through as a positive 64-bit number; held in a signed 32-bit field it
    // would turn into -1.
    EXPECT_EQ(r.found.data_bytes, 4294967295LL);
}

TEST_F(AuReader, HeadersOutOfRangeAreNotAu)
{
    // Each entry has one bad field and is valid otherwise, so a rejection can be put down to that
    // field.
    std::vector<AuFields> rejected;
    for (uint32_t hdr : {23u, 129u})
        rejected.push_back({hdr, 1000, 3, 8000, 2});
    for (uint32_t enc : {0u, 4u, 27u})
        rejected.push_back({24, 1000, enc, 8000, 2});
    for (uint32_t rate : {1999u, 256001u, 0u})
        rejected.push_back({24, 1000, 3, rate, 2});
    for (uint32_t ch : {0u, 129u})
        rejected.push_back({24, 1000, 3, 8000, ch});
    for (const AuFields &f : rejected) {
        // 200 bytes follow, more than even the 129-byte header would need, so the refusal can't
        // come from input that is too short.
        const AuRead r = read_au(au_header(f) + ramp(200));
        EXPECT_FALSE(r.taken);
        EXPECT_EQ(r.rest.size(), 200U); // nothing read
        EXPECT_EQ(hwparams.format, SND_PCM_FORMAT_U8);
        EXPECT_EQ(hwparams.channels, 1U);
        EXPECT_EQ(hwparams.rate, 8000U);
        EXPECT_EQ(pbrec_count, INT64_MAX);
    }
    Bytes wrong_magic = au_header({}) + ramp(10);
    // The magic is case-sensitive: "Snd" with a capital is refused although all the fields are
    // valid.
    wrong_magic[0] = 'S';
    EXPECT_FALSE(read_au(wrong_magic).taken);
}

TEST_F(AuReader, FormatChangeIsToldOnlyWhenTheUserAskedForAnother)
{
    struct Case {
        uint32_t encoding;
        snd_pcm_format_t in_force;
        const char *warning;
    };
    // With U8 in force no case warns, whatever the encoding, and neither does a format equal to
    // the file's. The warning appears when another format was in force.
    const Case cases[] = {
        {1, SND_PCM_FORMAT_U8, ""},
        {1, SND_PCM_FORMAT_MU_LAW, ""},
        {1, SND_PCM_FORMAT_S16_LE, "Warning: format is changed to MU_LAW\n"},
        {2, SND_PCM_FORMAT_U8, ""},
        {2, SND_PCM_FORMAT_S16_BE, "Warning: format is changed to U8\n"},
        {3, SND_PCM_FORMAT_U8, ""},
        {3, SND_PCM_FORMAT_S16_BE, ""},
        {3, SND_PCM_FORMAT_S16_LE, "Warning: format is changed to S16_BE\n"},
    };
    for (const Case &c : cases) {
        AuFields f;
        f.encoding = c.encoding;
        EXPECT_EQ(read_au(au_header(f), c.in_force).messages, c.warning) << c.encoding;
    }
}

TEST_F(AuReader, AnnotationCutShortIsAReadError)
{
    AuFields f;
    // The header announces 128 - 24 = 104 bytes of annotation, but 50 follow.
    f.hdr_size = 128;
    const Bytes file = au_header(f) + ramp(50);
    // Calls test_au() directly because read_au() captures standard error itself, as ending_of()
    // does, and GoogleTest allows one such capture at a time.
    const auto read = [&file] {
        u_char area[128];
        std::memcpy(area, file.data(), 24);
        Feed feed(Bytes(file.begin() + 24, file.end()), Feed::Kind::file);
        HeaderStream found{};
        test_au(feed.fd(), area, found);
    };
    const auto ending = testing_support::ending_of(read);
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.report, testing::ContainsRegex("test_au:[0-9]+: read error"));
}

constexpr Hooks au_hooks{begin_au, end_au};

class AuWriter : public testing_support::ProgramState {};

TEST_F(AuWriter, SoxReadsBackEncodingRateChannelsAndData)
{
    if (const std::string missing = missing_tools({"soxi", "sndfile-info", "ffmpeg"});
        !missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        snd_pcm_format_t format;
        unsigned channels, rate;
        uint32_t encoding;
    };
    const Case cases[] = {
        {SND_PCM_FORMAT_MU_LAW, 1, 8000, 1},
        {SND_PCM_FORMAT_S16_BE, 2, 44100, 3},
        {SND_PCM_FORMAT_U8, 1, 22050, 2},
    };
    for (const Case &c : cases) {
        TempFile out(".au");
        const Bytes data = ramp(5000);
        hwparams = {c.format, c.format, c.channels, c.rate};
        // The planned size differs from the 5000 bytes written, so the header comparison below
        // fails unless the size is corrected at the end.
        const Bytes file = written_file(au_hooks, out, 4294967294U, data);
        ASSERT_EQ(file.size(), 24 + data.size());
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 24),
                  au_header({24, 5000, c.encoding, c.rate, c.channels}));
        // Spelled out by hand, independently of au_header(): 5000 is 0x1388, high byte first.
        EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{0x00, 0x00, 0x13, 0x88}));
        EXPECT_EQ(output_of("soxi -r '" + out.path() + "'"), std::to_string(c.rate) + "\n");
        EXPECT_EQ(output_of("soxi -c '" + out.path() + "'"), std::to_string(c.channels) + "\n");
        // grep -c prints the number of matching lines, hence the expected "1".
        EXPECT_EQ(output_of("sndfile-info '" + out.path() + "' | grep -c 'Data Size *: 5000'"),
                  "1\n");
        EXPECT_TRUE(same_bytes(ffmpeg_data(out.path()), data));
    }
}

TEST_F(AuWriter, UnseekableOutputKeepsThePlannedSize)
{
    hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_U8, 1, 8000};
    const Bytes file = written_to_pipe(au_hooks, 4294967294U, 5000);
    // The header alone comes out: a pipe can't be sought back into, and no corrected second header
    // may follow the first. The size field keeps 4294967294, which is 0xFFFFFFFE.
    ASSERT_EQ(file.size(), 24U);
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST_F(AuWriter, SizesFrom4GiBOnAreUnknown)
{
    hwparams = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_U8, 1, 8000};
    TempFile out(".au");
    // 4294967296 is one more than 32 bits can hold, and cut to its low 32 bits it would read as 0.
    // The field gets 0xFFFFFFFF instead, the value UnknownSizeMeansPlayToTheEnd reads back.
    write_through(au_hooks, out.fd(), 0, {}, 4294967296LL);
    const Bytes file = out.contents();
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(AuWriter, OtherFormatsAreRefused)
{
    hwparams = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_LE, 2, 8000};
    TempFile out(".au");
    const auto refused = testing_support::ending_of([&out] { begin_au(out.fd(), 0); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.report,
                testing::ContainsRegex(
                    "begin_au:[0-9]+: Sparc Audio doesn't support S16_LE format\\.\\.\\."));
    // A supported format is needed to get past the format check; the write to descriptor -1 then
    // fails and gives the other error.
    hwparams.format = SND_PCM_FORMAT_U8;
    const auto failed = testing_support::ending_of([] { begin_au(-1, 0); });
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.report, testing::ContainsRegex("begin_au:[0-9]+: write error"));
}

} // namespace
} // namespace tunkit
