// SPDX-License-Identifier: MIT
// Container files written by other programs (sox, ffmpeg, Python's wave),
// played by the program on the test device in their own sample format: the
// device must receive exactly the samples that sox or ffmpeg decode from the
// same file, followed only by the silence that fills the last chunk.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT: after a
// failed command the caller goes on with whatever was printed. argv must not be empty, as argv[0]
// names the command in the message.
std::string tool_output(const Args &argv)
{
    const Result r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// Shifts the value out byte by byte, so the result doesn't depend on the host's byte order: 0x1234
// gives 34 12 00 00.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// The size field counts the body without the pad byte that RIFF wants after an odd body: "12345"
// is stored with size 5 but takes 8 + 5 + 1 = 14 bytes.
std::string chunk(const std::string &name, const std::string &body)
{
    std::string c = name + le32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2 != 0)
        c += '\0';
    return c;
}

// `wave` with an odd LIST chunk in front of `fmt ` and an odd chunk between
// `fmt ` and `data`, spliced in by byte offsets.
std::string with_extra_chunks(const std::string &wave)
{
    // The search for `data` starts at `fmt `, so the same letters in an earlier chunk cannot be
    // taken for it. If `fmt ` is not found, substr below throws std::out_of_range and the test
    // ends there.
    const size_t fmt_at = wave.find("fmt ");
    const size_t data_at = wave.find("data", fmt_at);
    EXPECT_NE(fmt_at, std::string::npos);
    EXPECT_NE(data_at, std::string::npos);
    // The explicit length 15 keeps the NUL bytes, at which a plain C string would end, and makes
    // the LIST body odd. What stood before `fmt ` in the input, its RIFF or RF64 header included,
    // is dropped, so the RF64 fixture comes out as plain RIFF. Chunks between `fmt ` and `data`
    // stay.
    std::string body = chunk("LIST", std::string("INFOISFT\x03\0\0\0ab\0", 15)) +
                       wave.substr(fmt_at, data_at - fmt_at) + chunk("junk", "12345") +
                       wave.substr(data_at);
    // The RIFF size counts "WAVE" (4 bytes) and the chunks, but not the tag and the size field
    // themselves.
    return "RIFF" + le32(static_cast<uint32_t>(body.size() + 4)) + "WAVE" + body;
}

// One file to test with. In both commands an argument that is exactly "@" is replaced by the
// file's path; a "@" inside a longer argument is left alone.
struct Fixture {
    const char *what;
    const char *file;   // name of the file in the device's directory
    Args make;          // the command that writes it ({} = built by the test)
    std::string format; // ALSA name of the file's sample format
    Args decode;        // the command that decodes it in that format, {} = copy
    // The byte the padding must consist of. One byte is enough because each silent sample here
    // repeats a single byte value: zero for signed and float data, other values for U8 and mu-law.
    char silence = 0;
};

// Each test gets its own object and so its own device, but the passes of a loop inside one test
// share it. That is why use_format() is called again in each pass.
class Containers : public ::testing::Test {
protected:
    // The files come from, and are decoded by, the other programs.
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so a machine without these programs
        // reports skipped tests and not failed ones.
        if (const std::string missing = missing_tools({"sox", "ffmpeg", "python3"});
            !missing.empty())
            GTEST_SKIP() << missing;
    }

    // A device that accepts exactly `format`, so nothing is converted.
    void use_format(const std::string &format)
    {
        PcmSpec pcm_spec;
        pcm_spec.formats = {format};
        dev.add(pcm_spec);
    }

    // Writes the file to dev.path(f.file) and also returns its bytes, for the tests that feed it
    // through a pipe or alter it. decode() and playback by path read the file left on disk, so
    // this has to run first.
    std::string make(const Fixture &f)
    {
        const std::string path = dev.path(f.file);
        // A copy, because the fixtures are constant and shared by all tests; the path differs from
        // device to device.
        Args argv = f.make;
        for (std::string &a : argv)
            if (a == "@")
                a = path;
        tool_output(argv);
        return read_file(path);
    }

    // The command writes headerless samples to its standard output, and these bytes are the
    // reference for the device output. The file must already have been written by make().
    std::string decode(const Fixture &f)
    {
        Args argv = f.decode;
        for (std::string &a : argv)
            if (a == "@")
                a = dev.path(f.file);
        return tool_output(argv);
    }

    // The device output is the expected samples and then silence only.
    static void expect_samples(const std::string &out, const std::string &samples, char silence)
    {
        // Both sizes are checked before the loop: the first check keeps out[first] in range, the
        // second rejects an empty reference, which any output would match. A failed ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_GE(out.size(), samples.size());
        ASSERT_GT(samples.size(), 0U);
        // Counting the equal bytes gives the offset of the first difference, where comparing the
        // strings with EXPECT_EQ would print both of them as binary data.
        size_t first = 0;
        while (first < samples.size() && out[first] == samples[first])
            first++;
        EXPECT_EQ(first, samples.size()) << "first different byte";
        // The search starts just behind the samples, so an output that ends exactly there, without
        // any padding, passes too.
        EXPECT_EQ(out.find_first_not_of(silence, samples.size()), std::string::npos)
            << "only silence after the samples";
    }

    TestDevice dev;
};

// -y lets ffmpeg overwrite an existing file without asking, and the log level keeps its banner out
// of the error output.
const Args ff = {"ffmpeg", "-loglevel", "error", "-y"};
// `a` is taken by value, so the shared `ff` is not changed by the arguments appended here.
Args join(Args a, const Args &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The list is built on the first call from a test, when `ff`, which many entries copy, is already
// initialised.
const std::vector<Fixture> &fixtures()
{
    // Other tests pick entries by position: 1 (16-bit WAVE), 6 (RF64), 10 (16-bit AU) and 11 (mono
    // VOC). An entry inserted before one of these shifts them, so new ones belong at the end.
    static const std::vector<Fixture> all = {
        {"WAVE 8-bit",
         "u8.wav",
         {"sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned", "@", "synth", "0.7",
          "sine", "440"},
         "U8",
         {"sox", "@", "-t", "raw", "-"},
         '\x80'},
        {"WAVE 16-bit stereo",
         "s16.wav",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "0.5", "sine", "440",
          "sine", "660"},
         "S16_LE",
         join(ff, {"-i", "@", "-f", "s16le", "-"})},
        {"WAVE 24-bit",
         "s24.wav",
         {"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", "@", "synth", "0.3", "sine", "440"},
         "S24_3LE",
         join(ff, {"-i", "@", "-f", "s24le", "-"})},
        {"WAVE 32-bit",
         "s32.wav",
         {"sox", "-n", "-r", "48000", "-c", "1", "-b", "32", "@", "synth", "0.3", "sine", "440"},
         "S32_LE",
         join(ff, {"-i", "@", "-f", "s32le", "-"})},
        {"WAVE IEEE float", "f32.wav",
         join(ff, {"-f", "lavfi", "-i", "sine=frequency=300:duration=0.4", "-ar", "32000", "-c:a",
                   "pcm_f32le", "@"}),
         "FLOAT_LE", join(ff, {"-i", "@", "-f", "f32le", "-"})},
        {"WAVE_FORMAT_EXTENSIBLE, 6 channels", "ext.wav",
         join(ff, {"-f", "lavfi", "-i", "sine=frequency=500:duration=0.2", "-ac", "6", "-ar",
                   "48000", "-c:a", "pcm_s16le", "@"}),
         "S16_LE", join(ff, {"-i", "@", "-f", "s16le", "-"})},
        {"RF64", "rf64.wav",
         join(ff, {"-f", "lavfi", "-i", "sine=frequency=700:duration=0.4", "-ar", "22050", "-c:a",
                   "pcm_s16le", "-rf64", "always", "@"}),
         "S16_LE", join(ff, {"-i", "@", "-f", "s16le", "-"})},
        {"WAVE by Python",
         "py.wav",
         {"python3", "-c",
          "import wave,sys\nw=wave.open(sys.argv[1],'wb')\nw.setnchannels(1)\n"
          "w.setsampwidth(2)\nw.setframerate(11025)\n"
          "w.writeframes(bytes((i*37+i//256)&255 for i in range(22050)))\nw.close()",
          "@"},
         "S16_LE",
         {"sox", "@", "-t", "raw", "-"}},
        {"AU mu-law",
         "ulaw.au",
         {"sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", "@", "synth", "0.6", "sine", "440"},
         "MU_LAW",
         join(ff, {"-i", "@", "-c", "copy", "-f", "mulaw", "-"}),
         '\x7f'},
        {"AU 8-bit linear",
         "lin8.au",
         {"sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "signed", "@", "synth", "0.6",
          "sine", "440"},
         "U8",
         {"sox", "@", "-t", "raw", "-"},
         '\x80'},
        {"AU 16-bit linear",
         "lin16.au",
         {"sox", "-n", "-r", "16000", "-c", "2", "-b", "16", "@", "synth", "0.4", "sine", "440"},
         "S16_BE",
         join(ff, {"-i", "@", "-f", "s16be", "-"})},
        {"VOC 8-bit mono",
         "mono.voc",
         {"sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "@", "synth", "0.7", "sine", "440"},
         "U8",
         {"sox", "@", "-t", "raw", "-"},
         '\x80'},
        {"VOC 8-bit stereo",
         "stereo.voc",
         {"sox", "-n", "-r", "22050", "-c", "2", "-b", "8", "@", "synth", "0.4", "sine", "440",
          "sine", "880"},
         "U8",
         {"sox", "@", "-t", "raw", "-"},
         '\x80'},
    };
    return all;
}

TEST_F(Containers, DeviceReceivesTheDecodedSamplesFromFileAndPipe)
{
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.what);
        use_format(f.format);
        // make() comes before decode() and before the run, as both read the file it leaves on
        // disk.
        const std::string file = make(f);
        const std::string samples = decode(f);
        const Result from_file = run(dev, {"-D", "tunkit", "-q", dev.path(f.file)});
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        EXPECT_EQ(from_file.err, "");
        expect_samples(dev.output_of(), samples, f.silence);

        // The same bytes through standard input, where the program cannot seek. The output is
        // checked after each run, against the same reference.
        const Result from_pipe = run(dev, {"-D", "tunkit", "-q", "-"}, file);
        EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
        expect_samples(dev.output_of(), samples, f.silence);
    }
}

TEST_F(Containers, ChunksAroundFmtAreSkippedOnFileAndPipe)
{
    for (const Fixture &f : fixtures()) {
        // The splicing works on RIFF chunks, which AU and VOC files do not have.
        if (std::string(f.file).find(".wav") == std::string::npos)
            continue;
        SCOPED_TRACE(f.what);
        use_format(f.format);
        const std::string spliced = with_extra_chunks(make(f));
        // The reference is decoded from the file before splicing, so it doesn't depend on how
        // another program handles the added chunks.
        const std::string samples = decode(f);
        write_file(dev.path("spliced.wav"), spliced);
        const Result from_file = run(dev, {"-D", "tunkit", "-q", dev.path("spliced.wav")});
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        expect_samples(dev.output_of(), samples, f.silence);
        // ffmpeg decodes the spliced file to the same samples.
        EXPECT_TRUE(tool_output(join(ff, {"-i", dev.path("spliced.wav"), "-f", "s16le", "-"})) ==
                    tool_output(join(ff, {"-i", dev.path(f.file), "-f", "s16le", "-"})));

        const Result from_pipe = run(dev, {"-D", "tunkit", "-q", "-"}, spliced);
        EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
        expect_samples(dev.output_of(), samples, f.silence);
    }
}

TEST_F(Containers, TwentyFourBitsInFourByteContainers)
{
    // No common writer makes these; ffmpeg copies their data out as it is.
    std::string data;
    // 48000 bytes are 6000 frames of 8 bytes. The i / 256 term changes the pattern from one block
    // of 256 bytes to the next, so data shifted by a whole block would not compare equal. The
    // fourth byte of a sample is arbitrary too and must reach the device as it is.
    for (int i = 0; i < 48000; i++)
        data += static_cast<char>((i * 29 + i / 256) & 0xff);
    // PCM, 2 channels, 48000 Hz, 8 bytes a frame, 24 bits a sample. Eight bytes for two channels
    // make 4 bytes a sample, and this, not the 24 bits, tells S24_LE from the packed S24_3LE. The
    // lengths of 4 keep the NUL bytes.
    const std::string fmt = std::string("\x01\0\x02\0", 4) + le32(48000) + le32(48000 * 8) +
                            std::string("\x08\0\x18\0", 4);
    const std::string body = chunk("fmt ", fmt) + chunk("data", data);
    write_file(dev.path("s24in32.wav"),
               "RIFF" + le32(static_cast<uint32_t>(body.size() + 4)) + "WAVE" + body);
    use_format("S24_LE");
    const Result r = run(dev, {"-D", "tunkit", "-q", dev.path("s24in32.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string copied = tool_output(
        join(ff, {"-i", dev.path("s24in32.wav"), "-map", "0:a", "-c", "copy", "-f", "data", "-"}));
    // Shows first that ffmpeg finds the same data behind this hand-made header. EXPECT_TRUE on the
    // comparison keeps 48000 binary bytes out of a failure message.
    EXPECT_TRUE(copied == data) << copied.size() << " bytes copied out of " << data.size();
    expect_samples(dev.output_of(), copied, '\0');
}

TEST_F(Containers, AnnouncementNamesTheContainer)
{
    // `line` ends at the opening quote, because the path that follows it differs from run to run.
    struct Case {
        size_t fixture;
        const char *line;
    };
    const Case cases[] = {
        {1, "Playing WAVE '"},
        {10, "Playing Sparc Audio '"},
        {11, "Playing Creative Labs Channel file '"},
    };
    for (const Case &c : cases) {
        const Fixture &f = fixtures()[c.fixture];
        use_format(f.format);
        make(f);
        // Without -q, which would suppress the announcement looked for here.
        const Result r = run(dev, {"-D", "tunkit", dev.path(f.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
}

TEST_F(Containers, TimeLimitBoundsVocPlaybackToo)
{
    const Fixture &f = fixtures()[11]; // 0.7 s at 8000 Hz
    use_format(f.format);
    make(f);
    const std::string samples = decode(f);
    // 0.7 s at 8000 Hz, one byte a sample, is 5600 bytes; the comparison of the first copy below
    // relies on having that many.
    ASSERT_GE(samples.size(), 5600U);
    const Result r = run(dev, {"-D", "tunkit", "-q", "-d", "1", dev.path(f.file)});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_samples(dev.output_of(), samples, f.silence); // shorter than the limit: all of it

    // Three copies of the voice data in one file: 2.1 s, of which 1 s is played.
    const std::string file = read_file(dev.path(f.file));
    // The last byte of the file is the zero block that ends a VOC file. It is taken off here and
    // put back after the copies, as a reader would otherwise stop after the first one.
    std::string longer = file.substr(0, file.size() - 1);
    // What lies between the 26-byte file header and the final zero byte, block headers included;
    // hence size - 27.
    const std::string block = file.substr(26, file.size() - 27);
    longer += block + block + '\0';
    write_file(dev.path("long.voc"), longer);
    const Result limited = run(dev, {"-D", "tunkit", "-q", "-d", "1", dev.path("long.voc")});
    EXPECT_EQ(limited.status, 0) << limited.err;
    const std::string out = dev.output_of();
    // One second at 8000 Hz is 8000 bytes: the 5600 of the first copy, compared below, and 2400
    // from the second. From byte 8000 on only silence may follow, although the file holds 16800
    // samples.
    ASSERT_GE(out.size(), 8000U);
    EXPECT_TRUE(out.substr(0, 5600) == samples.substr(0, 5600));
    EXPECT_EQ(out.find_first_not_of('\x80', 8000), std::string::npos);
}

TEST_F(Containers, BrokenFilesGiveTheirReason)
{
    use_format("S16_LE");
    const std::string good = make(fixtures()[1]);
    struct Case {
        const char *what;
        std::string file;
        const char *message;
    };
    // In the first case the LIST chunk claims 1000 bytes and the input ends after 200, before any
    // `data` chunk has been seen.
    const Case cases[] = {
        {"ending inside a chunk before data",
         good.substr(0, good.find("data")) + "LIST" + le32(1000) + std::string(200, 'x'),
         "test_wavefile_read:"},
        {"12 bits",
         [&] {
             // Offset 34 is the low byte of the bits per sample when `fmt ` is the first chunk: 12
             // bytes of RIFF header, 8 of chunk header and 14 of fields before it. The high byte
             // is already 0, so 16 becomes 12.
             std::string b = good;
             b[34] = 12;
             return b;
         }(),
         " can't play WAVE-files with sample 12 bits wide"},
    };
    for (const Case &c : cases) {
        const Result r = run(dev, {"-D", "tunkit", "-q", "-"}, c.file);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST_F(Containers, RF64FailingItsChecksPlaysAsRawData)
{
    // The run gives no sample format, so the raw data has to be played in the program's default;
    // the device takes nothing but U8.
    use_format("U8");
    const Fixture &f = fixtures()[6];
    std::string file = make(f);
    // Overwrites the size field behind the RF64 tag. The check reports the value it found in
    // hexadecimal, even with -q, and the run still ends with status 0.
    file.replace(4, 4, le32(0x1234));
    const Result r = run(dev, {"-D", "tunkit", "-q", "-"}, file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "check1 1234\n");
    expect_samples(dev.output_of(), file, '\x80'); // the header bytes included
}

TEST_F(Containers, TruncatedFilesPlayWhatIsThere)
{
    for (size_t index : {1u, 10u, 11u}) {
        const Fixture &f = fixtures()[index];
        SCOPED_TRACE(f.what);
        use_format(f.format);
        const std::string file = make(f);
        const std::string samples = decode(f);
        // The samples are at the end of the file, so the rest is header; in the VOC file one more
        // byte, the closing zero block, comes after them.
        const size_t header = file.size() - samples.size() - (index == 11 ? 1 : 0);
        // Half of the samples, rounded down to 4 bytes, the frame of the two 16-bit stereo files;
        // for mono VOC any count is whole. With 5600 bytes of VOC samples, 2800 are kept. The
        // header still promises the full length, yet the run must succeed.
        const size_t cut = header + samples.size() / 2 / 4 * 4; // whole frames
        const Result r = run(dev, {"-D", "tunkit", "-q", "-"}, file.substr(0, cut));
        EXPECT_EQ(r.status, 0) << r.err;
        expect_samples(dev.output_of(), samples.substr(0, cut - header), f.silence);
    }
}

} // namespace
} // namespace tunkit::testing
