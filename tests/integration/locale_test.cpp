// SPDX-License-Identifier: MIT
// The installed program speaks German in a German locale: the usage text and
// the error reports come from the catalogue, while the texts that are meant to
// stay as they are (the version line, the format lines of the conversion, the
// ring-buffer position summary, ALSA's names of formats) are unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "staged_install.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class German : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = missing_locale("de_DE.UTF-8"); !missing.empty())
            GTEST_SKIP() << missing;
    }

    StagedInstall install;
    Locale locale{"de_DE.UTF-8"};
    TestDevice dev;

    Result tunout(const std::vector<std::string> &args)
    {
        return run(dev, args, {}, install.program("tunout"));
    }
};

TEST_F(German, UsageText)
{
    ASSERT_TRUE(install.installed());
    const Result r = tunout({"-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Aufruf: tunout [OPTION]... [DATEI]...\n\n"
                                  "-h, --help              Hilfe\n"));
    EXPECT_THAT(r.out, HasSubstr("\nBekannte Sample-Formate sind: S8 U8 S16_LE S16_BE"));
    EXPECT_THAT(r.out, HasSubstr("Die verfügbaren Formatkürzel sind:\n"
                                 "-f cd (16 Bit Little Endian, 44100, stereo)\n"));
}

// Each line of the usage text fits a terminal of 80 columns (tabs to every
// eighth column), but for the list of format names, which is one line in
// every language.
TEST_F(German, UsageLinesFitEightyColumns)
{
    ASSERT_TRUE(install.installed());
    const Result r = run_tool({"python3", "-c",
                               "import sys\n"
                               "for line in sys.stdin.read().splitlines():\n"
                               "    if len(line.expandtabs(8)) > 80 and ' S16_LE ' not in line:\n"
                               "        print(line)\n"},
                              tunout({"-h"}).out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(German, ErrorReports)
{
    ASSERT_TRUE(install.installed());
    const Result type = tunout({"-t", "ogg"});
    EXPECT_EQ(type.status, 1);
    EXPECT_THAT(type.err,
                ::testing::MatchesRegex("tunout: main:[0-9]+: unbekanntes Dateiformat ogg\n"));

    const Result option = tunout({"--no-such-option"});
    EXPECT_EQ(option.status, 1);
    EXPECT_THAT(option.err, HasSubstr("„tunout --help“ liefert weitere Informationen.\n"));
}

TEST_F(German, VersionLineStaysAsItIs)
{
    ASSERT_TRUE(install.installed());
    const Result german = tunout({"--version"});
    const Result plain = [&] {
        Locale c("C");
        return tunout({"--version"});
    }();
    EXPECT_EQ(german.status, 0);
    EXPECT_THAT(german.out, StartsWith("tunout: version "));
    EXPECT_EQ(german.out, plain.out);
}

TEST_F(German, ConversionLinesStayAsTheyAre)
{
    ASSERT_TRUE(install.installed());
    PcmSpec wide;
    wide.formats = {"S32_LE"};
    dev.add(wide);
    write_file(dev.path("take.raw"), std::string(4096, '\x10'));

    const Result r = tunout({"-f", "S16_LE", dev.path("take.raw")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The announcement is translated ...
    EXPECT_THAT(r.err, HasSubstr("Wiedergabe Rohdaten '" + dev.path("take.raw") + "' : "));
    // ... the format lines are not.
    EXPECT_THAT(r.err, HasSubstr("I/O format is \"signed 16bit Little Endian\".\n"
                                 "Device format is \"signed 32bit Little Endian\".\n"));
}

TEST_F(German, PositionSummaryStaysAsItIs)
{
    ASSERT_TRUE(install.installed());
    PcmSpec clocked;
    clocked.realtime = true;
    clocked.formats = {"U8"};
    dev.add(clocked);
    // A little over two seconds at 8000 Hz: the summary comes once a second.
    write_file(dev.path("take.raw"), std::string(18000, '\x80'));

    const Result r = tunout({"-v", "--test-position", dev.path("take.raw")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::ContainsRegex("BUFPOS: avg-?[0-9]+/-?[0-9]+ min"));
}

} // namespace
} // namespace tunkit::testing
