// SPDX-License-Identifier: MIT
// Clearing a taken name and moving the first file of a series: only regular
// files are ever removed or renamed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_state.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

namespace fs = std::filesystem;

class TakenNameTest : public testing_support::ProgramState {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/tunkit-taken-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        std::ofstream(path("file")) << "old";
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string &leaf) const { return (dir / leaf).string(); }

    fs::path dir;
};

bool present(const std::string &name)
{
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

TEST_F(TakenNameTest, OnlyRegularFilesAndLinksToThemOrToNothingAreRemoved)
{
    const struct {
        const char *name;
        const char *link_to; // nullptr: the name itself is the node
        bool removed;
    } cases[] = {
        {"file", nullptr, true},
        {"fifo", nullptr, false},
        {"to-file", "file", true},
        {"to-nothing", "missing", true},
        {"to-fifo", "fifo", false},
        {"to-device", "/dev/null", false},
        {"to-stdout", "/proc/self/fd/1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(c.name);
        if (c.link_to)
            fs::create_symlink(c.link_to, name);
        remove_existing(name.c_str());
        EXPECT_EQ(!present(name), c.removed);
    }
    // A link is removed, never what it points at.
    EXPECT_TRUE(present(path("file")) || !present(path("to-file")));
}

TEST_F(TakenNameTest, FirstFileOfASeriesIsRenamedOnlyWhenRegular)
{
    char namebuf[4097];
    std::string fifo = path("fifo");
    EXPECT_EQ(new_capture_file(fifo.data(), namebuf, sizeof namebuf, 1), 2);
    EXPECT_TRUE(present(fifo));
    EXPECT_FALSE(present(path("fifo-01")));

    // A regular first file never replaces a pipe that holds its new name.
    ASSERT_EQ(mkfifo(path("file-01").c_str(), 0644), 0);
    std::string file = path("file");
    EXPECT_EQ(new_capture_file(file.data(), namebuf, sizeof namebuf, 1), 2);
    EXPECT_TRUE(present(file));
    struct stat st;
    ASSERT_EQ(lstat(path("file-01").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
} // namespace tunkit
