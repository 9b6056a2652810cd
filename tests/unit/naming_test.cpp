// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

namespace fs = std::filesystem;

// A fresh directory for each test, removed afterwards.
class NamingTest : public testing_support::ProgramState {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/tunkit-naming-XXXXXX";
        // On failure SetUp ends here with dir still empty, and TearDown has nothing to remove.
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string &leaf) const { return (dir / leaf).string(); }

    fs::path dir;
};

void write_file(const std::string &name, const std::string &text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller goes on. An existing file is replaced.
    std::ofstream(name, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, not as an error.
std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The numbered name that new_capture_file builds for a given name and count.
std::string numbered(std::string name, int filecount)
{
    char namebuf[4097];
    // name is a by-value copy because the function takes a writable pointer. The cases use counts
    // of 2 and up, which come back unchanged; a count of 1 would rename a file, as the next test
    // shows.
    EXPECT_EQ(new_capture_file(name.data(), namebuf, sizeof namebuf, filecount), filecount);
    return namebuf;
}

TEST_F(NamingTest, NumberedNamesKeepDirectoryAndExtension)
{
    struct Case {
        const char *name;
        int filecount;
        const char *expected;
    };
    // The number goes before the last dot of the file name itself, so the dot in dir.d is ignored.
    // It is padded to two digits but never cut, a trailing dot is dropped, and .wav counts as an
    // extension with nothing before it.
    const Case cases[] = {
        {"take.wav", 2, "take-02.wav"},
        {"take.wav", 9, "take-09.wav"},
        {"take.wav", 100, "take-100.wav"},
        {"take", 3, "take-03"},
        {"dir.d/take", 2, "dir.d/take-02"},
        {"dir.d/take.au", 2, "dir.d/take-02.au"},
        {"take.", 2, "take-02"},
        {".wav", 2, "-02.wav"},
        {"a.b.voc", 2, "a.b-02.voc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(numbered(c.name, c.filecount), c.expected) << c.name;
}

TEST_F(NamingTest, SecondFileRenamesTheFirstToNumberOne)
{
    const std::string name = path("take.wav");
    write_file(name, "first");
    // The target of the rename already exists, so the test also shows that the old file is
    // replaced.
    write_file(path("take-01.wav"), "stale bytes of an older run");

    char namebuf[4097];
    std::string given = name;
    // A count of 1 comes back as 2, because the first file takes number 01 and the new one 02; the
    // caller has to go on from the returned count.
    EXPECT_EQ(new_capture_file(given.data(), namebuf, sizeof namebuf, 1), 2);
    EXPECT_EQ(std::string(namebuf), path("take-02.wav"));
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(read_file(path("take-01.wav")), "first");
}

TEST_F(NamingTest, NameWithoutRoomForItsNumberIsRefused)
{
    // 5 + 4090 + 4 = 4099 characters, already more than namebuf holds before any number is added.
    std::string name = "/tmp/" + std::string(4090, 'n') + ".wav";
    char namebuf[4097];
    // The call ends the program instead of returning, so it is passed as a lambda and judged by
    // its exit status and report.
    const auto ending = testing_support::ending_of(
        [&] { new_capture_file(name.data(), namebuf, sizeof namebuf, 2); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.report, testing::ContainsRegex("File name too long"));
}

TEST_F(NamingTest, TimePatternCountsFromOneAndLeavesEarlierFiles)
{
    use_strftime = 1;
    std::string pattern = path("rec-%v.wav");
    write_file(path("rec-01.wav"), "kept");
    char namebuf[4097];
    // The number is filecount + 1 while filecount itself is returned unchanged: 0 gives 01 and 1
    // gives 02. An existing rec-01.wav is neither skipped nor renamed.
    EXPECT_EQ(new_capture_file(pattern.data(), namebuf, sizeof namebuf, 0), 0);
    EXPECT_EQ(std::string(namebuf), path("rec-01.wav"));
    EXPECT_EQ(new_capture_file(pattern.data(), namebuf, sizeof namebuf, 1), 1);
    EXPECT_EQ(std::string(namebuf), path("rec-02.wav"));
    EXPECT_EQ(read_file(path("rec-01.wav")), "kept");
}

TEST_F(NamingTest, EmptyTimePatternEndsTheProgram)
{
    use_strftime = 1;
    char pattern[] = "";
    char namebuf[4097];
    // A result of 0 from mystrftime is fatal to the caller, which reports it and exits with 1
    // rather than going on without a name.
    const auto ending =
        testing_support::ending_of([&] { new_capture_file(pattern, namebuf, sizeof namebuf, 0); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.report, testing::ContainsRegex("^mystrftime returned 0$"));
}

// A fixed time keeps the results independent of the clock. Weekday and day of the year stay 0 and
// do not match the date, so patterns that use them need those fields set first.
struct tm fixed_time()
{
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2; // March
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    return t;
}

std::string expand(const char *pattern, int filenumber, size_t max = 4097)
{
    const struct tm t = fixed_time();
    // The filler makes bytes that were never written visible, where zeros could pass for a
    // terminator.
    std::string out(max, '\x7f');
    const size_t n = mystrftime(out.data(), max, pattern, &t, filenumber);
    // Zero becomes a marker of its own, so a refused expansion cannot be confused with real text.
    return n ? out.substr(0, n) : "<0>";
}

TEST(MyStrftime, FileNumberBesideTheTimeFields)
{
    struct Case {
        const char *pattern;
        int filenumber;
        const char *expected;
    };
    // A doubled percent sign is one unit: "%%v" yields a literal "%v", and only a free-standing %v
    // becomes the number, with at least two digits.
    const Case cases[] = {
        {"%Y/%m/%d/rec-%H%M%S-%v.wav", 1, "2024/03/07/rec-090503-01.wav"},
        {"take-%v", 123, "take-123"},
        {"%%v is %v", 7, "%v is 07"},
        {"100%%", 1, "100%"},
        {"plain", 1, "plain"},
        {"", 1, "<0>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.pattern, c.filenumber), c.expected) << c.pattern;
}

TEST(MyStrftime, ExpansionThatDoesNotFitGivesZero)
{
    // The result buffer too small for the result.
    EXPECT_EQ(expand("recording-%v", 1, 8), "<0>");
    // A pattern longer than the expansion buffer, and one that grows past it
    // through its file numbers: refused, never cut.
    const std::string long_plain(5000, 'x');
    EXPECT_EQ(expand(long_plain.c_str(), 1, 8192), "<0>");
    std::string growing;
    // The pattern is only 2800 characters, but each %v becomes the four digits of 1000, 5600 in
    // all. The result buffer of 8192 would hold that, so the refusal must come from the expansion
    // buffer.
    for (int k = 0; k < 1400; ++k)
        growing += "%v";
    EXPECT_EQ(expand(growing.c_str(), 1000, 8192), "<0>");
    // Exactly 4095 characters still fit.
    const std::string longest(4095, 'y');
    EXPECT_EQ(expand(longest.c_str(), 1, 8192), longest);
}

TEST(MyStrftime, AbsentPatternGivesEmptyText)
{
    const struct tm t = fixed_time();
    // Starting with other text proves that the terminator is written even though 0 is returned.
    char out[8] = "garbage";
    EXPECT_EQ(mystrftime(out, sizeof out, nullptr, &t, 1), 0u);
    EXPECT_STREQ(out, "");
}

TEST_F(NamingTest, CreatePathMakesEveryDirectoryButTheLast)
{
    const std::string file = path("2024/03/07/rec-01.wav");
    EXPECT_EQ(create_path(file.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(path("2024/03/07")));
    EXPECT_FALSE(fs::exists(file));
    struct stat st;
    ASSERT_EQ(stat(path("2024").c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back at once; with a mask of 022 the
    // directory must have mode 0755, with 077 mode 0700.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    // Directories that exist already are fine.
    EXPECT_EQ(create_path(file.c_str()), 0);
}

TEST_F(NamingTest, CreatePathReportsTheDirectoryItCannotMake)
{
    // A regular file where a directory should be stops even the superuser.
    write_file(path("occupied"), "");
    // The report names the directory that could not be made, occupied/sub, not the regular file
    // that is in the way.
    const std::string file = path("occupied/sub/rec.wav");
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_path(file.c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Problem creating directory " + path("occupied/sub") + " : Not a directory\n");
}

} // namespace
} // namespace tunkit
