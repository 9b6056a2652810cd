// SPDX-License-Identifier: MIT
// Files the own readers do not hold, made by sox and ffmpeg, played by the
// program through libsndfile on the test device, from the file and from a
// pipe. The device accepts exactly the format the program announces, so what
// it receives is the decoded stream itself: lossless types must give
// ffmpeg's decode sample for sample, lossy ones the same sound (correlation)
// after the codec's delay. Formats nothing here decodes are refused; a build
// without libsndfile refuses all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

constexpr bool decodes = TUNKIT_DECODES;

const Args ff = {"ffmpeg", "-loglevel", "error", "-y"};
Args join(Args a, const Args &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sweep, so that a wrong alignment of a lossy decode cannot pass as a
// period of the signal.
const Args sweep = {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*(200+1500*t)*t):s=48000:d=0.8"};

enum class Compare { exact, correlation };

struct Case {
    const char *what;
    const char *file;
    Args make;          // "@" stands for the file's path
    const char *type;   // the name in the "Playing" line
    std::string format; // the I/O format announced and given to the device
    Args decode;        // ffmpeg's (or sox's) decode in that format
    Compare compare;
    const char *known; // the format a build without libsndfile refuses it as
};

Args decode_to(const char *format)
{
    return join(ff, {"-i", "@", "-f", format, "-"});
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"FLAC 16-bit",
         "s16.flac",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "0.6", "sine", "440",
          "sine", "660"},
         "FLAC",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "FLAC"},
        {"FLAC 24-bit",
         "s24.flac",
         {"sox", "-n", "-r", "48000", "-c", "1", "-b", "24", "@", "synth", "0.5", "sine", "300"},
         "FLAC",
         "S32_LE",
         decode_to("s32le"),
         Compare::exact,
         "FLAC"},
        {"AIFF",
         "s16.aiff",
         {"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", "@", "synth", "0.5", "sine", "440"},
         "AIFF",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "AIFF"},
        {"AIFC float",
         "f32.aifc",
         {"sox", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "@", "synth",
          "0.5", "sine", "440"},
         "AIFF",
         "FLOAT_LE",
         decode_to("f32le"),
         Compare::exact,
         "AIFF"},
        {"AU A-law",
         "alaw.au",
         {"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "@", "synth", "0.6", "sine", "440"},
         "Sparc Audio",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "Sparc Audio"},
        {"AU 24-bit",
         "s24.au",
         {"sox", "-n", "-r", "32000", "-c", "2", "-b", "24", "@", "synth", "0.4", "sine", "440"},
         "Sparc Audio",
         "S32_LE",
         decode_to("s32le"),
         Compare::exact,
         "Sparc Audio"},
        {"AU float",
         "f32.au",
         {"sox", "-n", "-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32", "@", "synth",
          "0.5", "sine", "440"},
         "Sparc Audio",
         "FLOAT_LE",
         decode_to("f32le"),
         Compare::exact,
         "Sparc Audio"},
        {"WAVE mu-law",
         "ulaw.wav",
         {"sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", "@", "synth", "0.6", "sine", "440"},
         "WAVE",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "WAVE"},
        {"WAVE A-law",
         "alaw.wav",
         {"sox", "-n", "-r", "8000", "-c", "2", "-e", "a-law", "@", "synth", "0.6", "sine", "440"},
         "WAVE",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "WAVE"},
        {"WAVE IMA ADPCM",
         "ima.wav",
         {"sox", "-n", "-r", "8000", "-c", "1", "-e", "ima-adpcm", "@", "synth", "0.6", "sine",
          "440"},
         // ffmpeg's IMA decoder rounds its steps differently (by up to 2); sox
         // decodes as the reference does.
         "WAVE",
         "S16_LE",
         {"sox", "@", "-t", "raw", "-e", "signed", "-b", "16", "-"},
         Compare::exact,
         "WAVE"},
        {"Wave64",
         "s16.w64",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "@", "synth", "0.5", "sine", "440"},
         "Wave64",
         "S16_LE",
         decode_to("s16le"),
         Compare::exact,
         "Wave64"},
        {"Ogg Vorbis", "sweep.ogg", join(join(ff, sweep), {"-c:a", "libvorbis", "@"}), "Ogg Vorbis",
         "FLOAT_LE", decode_to("f32le"), Compare::correlation, "Ogg"},
        {"Opus", "sweep.opus", join(join(ff, sweep), {"-c:a", "libopus", "@"}), "Ogg Opus",
         "FLOAT_LE", decode_to("f32le"), Compare::correlation, "Ogg"},
        {"MP3", "sweep.mp3", join(join(ff, sweep), {"-c:a", "libmp3lame", "@"}), "MP3", "FLOAT_LE",
         decode_to("f32le"), Compare::correlation, "MPEG audio"},
    };
    return all;
}

std::string tool_output(const Args &argv)
{
    const Result r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

Args with_path(Args argv, const std::string &path)
{
    for (std::string &a : argv)
        if (a == "@")
            a = path;
    return argv;
}

std::vector<float> floats(const std::string &bytes)
{
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// The highest normalised correlation of the two mono signals over the
// shifts a codec's delay may take (up to 4000 frames either way).
double best_correlation(const std::vector<float> &a, const std::vector<float> &b)
{
    constexpr long max_shift = 4000;
    double best = 0;
    const long n = static_cast<long>(std::min(a.size(), b.size()));
    for (long shift = -max_shift; shift <= max_shift; shift++) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = max_shift; i + max_shift < n; i += 2) {
            const double x = static_cast<double>(a[static_cast<size_t>(i)]);
            const double y = static_cast<double>(b[static_cast<size_t>(i + shift)]);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

class Decoded : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = missing_tools({"sox", "ffmpeg"}); !missing.empty())
            GTEST_SKIP() << missing;
    }

    void use_format(const std::string &format)
    {
        PcmSpec pcm_spec;
        pcm_spec.formats = {format};
        dev.add(pcm_spec);
    }

    // A refused file: no "Playing" line, and the device was never set up.
    void expect_nothing_played(const Result &r)
    {
        EXPECT_FALSE(contains(r.err, "Playing")) << r.err;
        const std::vector<std::string> events = dev.events_of();
        EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const std::string &e) {
            return e.starts_with("hw_params");
        })) << "nothing reaches the device";
    }

    // What the device received, checked against ffmpeg's decode.
    void expect_decode(const Case &c, const std::string &decoded)
    {
        const std::string out = dev.output_of();
        if (c.compare == Compare::exact) {
            ASSERT_GE(out.size(), decoded.size());
            EXPECT_TRUE(out.compare(0, decoded.size(), decoded) == 0)
                << "first different byte "
                << std::mismatch(decoded.begin(), decoded.end(), out.begin()).first -
                       decoded.begin()
                << " of " << decoded.size();
            EXPECT_EQ(out.find_first_not_of('\0', decoded.size()), std::string::npos)
                << "only silence after the samples";
        } else {
            EXPECT_GT(best_correlation(floats(out), floats(decoded)), 0.99);
        }
    }

    TestDevice dev;
};

TEST_F(Decoded, DeviceReceivesTheLibraryDecodeFromFileAndPipe)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        use_format(c.format);
        const std::string path = dev.path(c.file);
        tool_output(with_path(c.make, path));
        const std::string decoded = tool_output(with_path(c.decode, path));
        ASSERT_FALSE(decoded.empty());

        const Result from_file = run(dev, {"-D", "tunkit", path});
        if (!decodes) {
            EXPECT_EQ(from_file.status, 1);
            EXPECT_TRUE(contains(from_file.err, "'" + path + "' is " + c.known +
                                                    ", which nothing here decodes: decode it "
                                                    "first, for example with ffmpeg -i FILE -f "
                                                    "wav - | tunout -\n"))
                << from_file.err;
            continue;
        }
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        EXPECT_TRUE(contains(from_file.err, std::string("Playing ") + c.type + " '" + path + "'"))
            << from_file.err;
        expect_decode(c, decoded);

        const Result from_pipe = run(dev, {"-D", "tunkit", "-q", "-"}, read_file(path));
        EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
        EXPECT_EQ(from_pipe.err, "");
        expect_decode(c, decoded);
    }
}

TEST_F(Decoded, AnnouncementNamesTypeAndStream)
{
    if (!decodes)
        GTEST_SKIP() << "built without libsndfile";
    const Case &c = cases()[0];
    use_format(c.format);
    tool_output(with_path(c.make, dev.path("song.flac")));
    const Result r = run(dev, {"-D", "tunkit", "-"}, read_file(dev.path("song.flac")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Playing FLAC 'stdin' : Signed 16 bit Little Endian, Rate 44100 "
                                "Hz, Stereo\n"))
        << r.err;
}

TEST_F(Decoded, ConvertedForTheDeviceLimitedAndFollowedByOtherFiles)
{
    if (!decodes)
        GTEST_SKIP() << "built without libsndfile";
    // A device of 32-bit samples only: the 16-bit FLAC is converted on the
    // way, then a WAVE file plays after it in the same run.
    const Case &c = cases()[0];
    use_format("S32_LE");
    const std::string flac = dev.path(c.file);
    tool_output(with_path(c.make, flac));
    const std::string wave = dev.path("after.wav");
    tool_output(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "0.2", "sine", "880"});
    const std::string flac_samples = tool_output(with_path(decode_to("s32le"), flac));
    const std::string wave_samples = tool_output(join(ff, {"-i", wave, "-f", "s32le", "-"}));

    const Result r = run(dev, {"-D", "tunkit", "-q", flac, wave});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = dev.output_of();
    ASSERT_GE(out.size(), flac_samples.size() + wave_samples.size());
    EXPECT_TRUE(out.compare(0, flac_samples.size(), flac_samples) == 0);
    EXPECT_NE(out.find(wave_samples, flac_samples.size()), std::string::npos);

    // One second of a file of 1.5 s: exactly 44100 frames, then silence.
    const std::string longer = dev.path("longer.flac");
    tool_output(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", longer, "synth", "1.5", "sine", "440"});
    const std::string second =
        tool_output(join(ff, {"-i", longer, "-f", "s32le", "-"})).substr(0, 44100 * 2 * 4);
    const Result limited = run(dev, {"-D", "tunkit", "-q", "-d", "1", longer});
    EXPECT_EQ(limited.status, 0) << limited.err;
    const std::string limited_out = dev.output_of();
    EXPECT_TRUE(limited_out.compare(0, second.size(), second) == 0);
    EXPECT_EQ(limited_out.find_first_not_of('\0', second.size()), std::string::npos);
}

TEST_F(Decoded, BrokenStreamIsReportedAndTheNextFilePlays)
{
    if (!decodes)
        GTEST_SKIP() << "built without libsndfile";
    const Case &c = cases()[0];
    use_format(c.format);
    const std::string flac = dev.path(c.file);
    tool_output(with_path(c.make, flac));
    std::string bytes = read_file(flac);
    // The frames after the first quarter are overwritten with noise.
    for (size_t i = bytes.size() / 4; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 131 + 7);
    write_file(dev.path("broken.flac"), bytes);
    const std::string wave = dev.path("after.wav");
    tool_output(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "0.2", "sine", "880"});
    const std::string wave_samples = tool_output(join(ff, {"-i", wave, "-f", "s16le", "-"}));

    const Result r = run(dev, {"-D", "tunkit", "-q", dev.path("broken.flac"), wave});
    EXPECT_TRUE(contains(r.err, "decoding '" + dev.path("broken.flac") + "' failed: ")) << r.err;
    EXPECT_NE(dev.output_of().find(wave_samples), std::string::npos) << "the next file played";
}

TEST_F(Decoded, InterruptStopsDecodedPlayback)
{
    if (!decodes)
        GTEST_SKIP() << "built without libsndfile";
    PcmSpec paced;
    paced.formats = {"S16_LE"};
    paced.realtime = true;
    dev.add(paced);
    const std::string flac = dev.path("long.flac");
    tool_output(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", flac, "synth", "20", "sine", "440"});
    Process p(dev, {"-D", "tunkit", "-q", flac});
    wait_for_start(dev);
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    // The stop ends the decoding too: the device got a part of the file only.
    EXPECT_LT(dev.output_of().size(), 44100u * 4 * 20);
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}
std::string be32(uint32_t v)
{
    std::string s = le32(v);
    std::reverse(s.begin(), s.end());
    return s;
}

TEST_F(Decoded, FormatsNothingDecodesAreRefused)
{
    struct Refusal {
        const char *what;
        const char *file;
        Args make;          // {} = the bytes of `bytes`
        std::string bytes;  // filled up to 4000 bytes
        const char *format; // as the message names it
    };
    const std::string midi = "MThd" + be32(6) + std::string("\0\0\0\1\0\x60", 6) + "MTrk";
    const std::string g726_fmt =
        std::string("\x45\0\1\0", 4) + le32(8000) + le32(4000) + std::string("\1\0\4\0\0\0", 6);
    const std::string g726 =
        "RIFF" + le32(4000) + "WAVEfmt " + le32(18) + g726_fmt + "data" + le32(3000);
    const std::string au_unknown =
        ".snd" + be32(24) + be32(3000) + be32(200) + be32(8000) + be32(1);
    const Refusal refusals[] = {
        {"AAC in ADTS", "tone.aac", join(join(ff, sweep), {"-c:a", "aac", "@"}), "", "AAC (ADTS)"},
        {"M4A", "tone.m4a", join(join(ff, sweep), {"-c:a", "aac", "@"}), "", "MP4/M4A"},
        {"WebM", "tone.webm", join(join(ff, sweep), {"-c:a", "libopus", "@"}), "", "Matroska/WebM"},
        {"MIDI", "tune.mid", {}, midi, "MIDI"},
        {"WAVE G.726", "g726.wav", {}, g726, "WAVE"},
        {"AU of an unknown encoding", "odd.au", {}, au_unknown, "Sparc Audio"},
    };
    use_format("S16_LE");
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.what);
        const std::string path = dev.path(f.file);
        if (f.make.empty()) {
            std::string bytes = f.bytes;
            bytes.resize(4000, '\x11');
            write_file(path, bytes);
        } else {
            tool_output(with_path(f.make, path));
        }
        for (const bool from_pipe : {false, true}) {
            const std::string name = from_pipe ? "stdin" : path;
            const Result r = from_pipe ? run(dev, {"-D", "tunkit", "-"}, read_file(path))
                                       : run(dev, {"-D", "tunkit", path});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "'" + name + "' is " + f.format +
                                            ", which nothing here "
                                            "decodes"))
                << r.err;
            EXPECT_TRUE(contains(r.err, "decode it first, for example with ffmpeg -i FILE -f wav "
                                        "- | tunout -\n"))
                << r.err;
            expect_nothing_played(r);
        }
    }
}

// A pipe is kept while the library opens it only up to 16 MiB. The decoders
// of AIFF, CAF and Wave64 read on past the sound data for chunks after it
// and then seek back to its start: from a pipe, once the data is longer than
// that, they cannot.
TEST_F(Decoded, DecodersThatSeekBackOverLongDataAreRefusedFromAPipe)
{
    if (!decodes)
        GTEST_SKIP() << "built without libsndfile";
    struct Seeking {
        const char *file;
        const char *type; // as the message names it
    };
    const Seeking seeking[] = {{"long.aiff", "AIFF"}, {"long.caf", "CAF"}, {"long.w64", "Wave64"}};
    use_format("S16_LE");
    for (const Seeking &f : seeking) {
        SCOPED_TRACE(f.file);
        // 17.3 MB of samples.
        const std::string path = dev.path(f.file);
        tool_output({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "90", "sine",
                     "440"});
        const Result r = run(dev, {"-D", "tunkit", "-"}, read_file(path));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, std::string("'stdin' is ") + f.type +
                                        ", which cannot be decoded from a pipe (its decoder must "
                                        "seek): play it from a file, or decode it first, for "
                                        "example with ffmpeg -i FILE -f wav - | tunout -\n"))
            << r.err;
        expect_nothing_played(r);
    }
}

TEST_F(Decoded, DataNobodyRecognisesIsStillRaw)
{
    // Full-scale negative 16-bit samples begin with bytes an MPEG frame
    // sync also begins with; they are samples all the same.
    use_format("S16_LE");
    const std::string data(4096, '\xff');
    const Result r = run(dev, {"-D", "tunkit", "-f", "S16_LE", "-"}, data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Playing raw data 'stdin'")) << r.err;
    EXPECT_TRUE(dev.output_of().compare(0, data.size(), data) == 0);
}

} // namespace
} // namespace tunkit::testing
