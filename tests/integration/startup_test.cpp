// SPDX-License-Identifier: MIT
// The command line: invocation names, option checks, usage and version, listings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// All the names used here are symbolic links to the one TUNKIT_TUNOUT binary, so a difference in
// behaviour can only come from the name it is started under.
TEST(InvocationName, ChoosesTheDirectionOrRefuses)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    // The device offers U8 alone and the runs below pass no -f, -r or -c, so they also depend on
    // the program's default format, rate and channel count.
    pcm_spec.formats = {"U8"};
    dev.add(pcm_spec);
    const std::string raw = dev.path("in.raw");
    write_file(raw, std::string(4000, '\x80'));

    // Any name holding "tunin" records, tested before "tunout".
    const std::string recorder = dev.path("tunin-test");
    ASSERT_EQ(symlink(TUNKIT_TUNOUT, recorder.c_str()), 0);
    Result r =
        run(dev, {"-D", "tunkit", "-t", "raw", "-d", "1", dev.path("rec.raw")}, {}, recorder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Recording raw data")) << r.err;
    // One second at the default 8000 Hz, mono, one byte per sample: 8000 bytes, with no header
    // because of -t raw.
    EXPECT_EQ(read_file(dev.path("rec.raw")).size(), 8000U);

    // A suffix after "tunout" must not matter: the name is searched for the word, not compared
    // whole.
    const std::string player2 = dev.path("tunout2");
    ASSERT_EQ(symlink(TUNKIT_TUNOUT, player2.c_str()), 0);
    r = run(dev, {"-D", "tunkit", raw}, {}, player2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Playing raw data")) << r.err;

    const std::string other = dev.path("player");
    ASSERT_EQ(symlink(TUNKIT_TUNOUT, other.c_str()), 0);
    // No -D is given, as the name is refused before a device is needed. The message starts with
    // the full path the program was run by.
    r = run(dev, {raw}, {}, other);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, other + ": main:")) << r.err;
    EXPECT_TRUE(contains(r.err, "command should be named either tunin or tunout")) << r.err;
}

// One row checks one fragment of standard error. Messages carry a source line number after
// "main:", so the prefix and the text of the same refusal take two rows, as for mp3.
struct OptionCase {
    Args args;
    int status;
    const char *message; // expected on standard error
};

TEST(Options, RefusesBadValuesWithTheirMessage)
{
    TestDevice dev;
    // The rows sit just outside the accepted ranges. Channels run from 1 to 32, hence 0 and 33. A
    // rate below 300 is read as kHz, so 299 becomes 299000 and is too high, while 300 is taken as
    // Hz and is too low.
    const OptionCase cases[] = {
        {{"-t", "mp3"}, 1, "tunout: main:"},
        {{"-t", "mp3"}, 1, "unrecognized file format mp3"},
        {{"-c", "0"}, 1, "value 0 for channels is invalid"},
        {{"-c", "33"}, 1, "value 33 for channels is invalid"},
        {{"-r", "299"}, 1, "bad speed value 299000"},
        {{"-r", "300"}, 1, "bad speed value 300"},
        {{"-r", "192001"}, 1, "bad speed value 192001"},
        {{"-f", "nosuch"}, 1, "wrong extended format 'nosuch'"},
        {{"--bogus"}, 1, "Try `tunout --help' for more information.\n"},
        {{"-D"}, 1, "Try `tunout --help' for more information.\n"},
        {{"-D", "no_such_pcm", "/dev/null"}, 1, "audio open error: "},
        {{"-D", "null", "--process-id-file", "/nonexistent/dir/pid", "/dev/null"},
         1,
         "Cannot create process ID file /nonexistent/dir/pid: No such file or directory"},
    };
    for (const OptionCase &c : cases) {
        const Result r = run(dev, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.message)) << c.args[0] << ": " << r.err;
    }
}

TEST(Options, SetTheAnnouncedParameters)
{
    TestDevice dev;
    const std::string raw = dev.path("in.raw");
    // The input is short so that each run ends quickly, yet it still holds whole frames for the
    // widest case: 256 bytes at 32 one-byte channels make 8 frames.
    write_file(raw, std::string(256, '\0'));
    // Options act in the order given: "-f cd" picks its byte order from the file type set so far,
    // so it is big endian after "-t au" but little endian before it. A rate of 44 is scaled to
    // 44000, while 192000 is the highest taken unscaled.
    struct Case {
        Args args;
        const char *announced;
    } const cases[] = {
        {{"-r", "44"}, "Rate 44000 Hz"},
        {{"-r", "+44"}, "Rate 44000 Hz"},
        {{"-r", "192000"}, "Rate 192000 Hz"},
        {{"-c", "32"}, "Channels 32"},
        {{"-t", "au", "-f", "cd"}, "Signed 16 bit Big Endian, Rate 44100 Hz, Stereo"},
        {{"-f", "cd", "-t", "au"}, "Signed 16 bit Little Endian, Rate 44100 Hz, Stereo"},
        {{"-f", "CDR"}, "Signed 16 bit Big Endian, Rate 44100 Hz, Stereo"},
        {{"-f", "dat"}, "Signed 16 bit Little Endian, Rate 48000 Hz, Stereo"},
        {{"-f", "s24_3le"}, "Signed 24 bit Little Endian in 3bytes"},
    };
    for (const Case &c : cases) {
        // The null device accepts any format, rate and channel count, so the announcement shows
        // what the options set and not what some hardware allows.
        Args args = {"-D", "null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(raw);
        const Result r = run(dev, args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.announced)) << c.args[0] << ": " << r.err;
    }
}

TEST(Options, UsageListsOptionsAndFormats)
{
    TestDevice dev;
    const Result r = run(dev, {"-h"});
    EXPECT_EQ(r.status, 0);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test: nothing may be printed before the usage line.
    EXPECT_EQ(
        r.out.rfind("Usage: tunout [OPTION]... [FILE]...\n\n-h, --help              help\n", 0), 0U)
        << r.out;
    // The help text is compared byte for byte, including its tab, its spelling and the blanks
    // before a newline, so rewording the help means changing these strings too.
    EXPECT_TRUE(contains(r.out, "    --test-coef=#\t test coeficient for ring buffer position"));
    EXPECT_TRUE(contains(r.out, "-R, --start-delay=#     delay for automatic PCM start is # "
                                "microseconds \n"));
    EXPECT_TRUE(contains(r.out, "Recognized sample formats are: S8 U8 S16_LE S16_BE"));
    EXPECT_TRUE(contains(r.out, " U18_3LE U18_3BE\nSome of these may not be available on selected "
                                "hardware\n"));
    EXPECT_TRUE(contains(r.out, "-f dat (16 bit little endian, 48000, stereo)\n"));

    const Result v = run(dev, {"--version"});
    EXPECT_EQ(v.status, 0);
    // Only the prefix is compared, which leaves the version number free to change.
    EXPECT_EQ(v.out.rfind("tunout: version ", 0), 0U) << v.out;
}

TEST(Listing, PcmNamesWithDescriptionsThenCards)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    // The line break is deliberate: each line of a description must come out indented by four
    // spaces under its PCM name.
    pcm_spec.description = "tunkit test device\nsecond line";
    dev.add(pcm_spec);
    const Result r = run(dev, {"-L"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "tunkit\n    tunkit test device\n    second line\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "null\n")) << r.out;

    // -l with -L: the PCM list first, then the cards; no device is opened.
    const Result both = run(dev, {"-l", "-L", "-D", "no_such_pcm"});
    // Finding no card is reported on standard error but leaves the status at 0. The last check
    // holds only where the program sees no sound card.
    EXPECT_EQ(both.status, 0);
    EXPECT_TRUE(contains(both.out, "tunkit\n"));
    EXPECT_TRUE(contains(both.err, "tunout: device_list:")) << both.err;
    EXPECT_TRUE(contains(both.err, "no soundcards found...")) << both.err;
}

} // namespace
} // namespace tunkit::testing
