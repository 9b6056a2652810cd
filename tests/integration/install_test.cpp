// SPDX-License-Identifier: MIT
// The installed program: both names, the manual pages, the catalogues and the
// bash completion, from a staged installation of this build tree.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "staged_install.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Installed : public ::testing::Test {
  protected:
    StagedInstall install;
    Locale locale{"C"};
    TestDevice dev;
};

TEST_F(Installed, BothNamesAnswerVersionAndHelp)
{
    ASSERT_TRUE(install.installed());
    for (const std::string name : {"tunout", "tunin"}) {
        SCOPED_TRACE(name);
        const Result version = run(dev, {"--version"}, {}, install.program(name));
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_THAT(version.out, StartsWith(name + ": version "));

        const Result help = run(dev, {"-h"}, {}, install.program(name));
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_THAT(help.out, StartsWith("Usage: " + name + " [OPTION]... [FILE]...\n"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(install.program("tunin")));
    EXPECT_EQ(std::filesystem::read_symlink(install.program("tunin")), "tunout");
}

TEST_F(Installed, PlaysOnTheTestDevice)
{
    ASSERT_TRUE(install.installed());
    dev.add(PcmSpec{});
    std::string samples;
    for (int i = 0; i < 4000; ++i)
        samples += static_cast<char>(i * 7);
    write_file(dev.path("take.raw"), samples);

    const Result r = run(dev, {"-q", "-f", "S16_LE", "-r", "8000", dev.path("take.raw")}, {},
                         install.program("tunout"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The last chunk is filled up with silence.
    EXPECT_THAT(dev.output_of(), StartsWith(samples));
}

// Every option of the help text is described in the manual page.
TEST_F(Installed, ManualPageDescribesEveryOption)
{
    ASSERT_TRUE(install.installed());
    const std::string man = read_file(install.path(std::string(TUNKIT_INSTALL_MANDIR) + "/man1/tunout.1"));
    EXPECT_EQ(read_file(install.path(std::string(TUNKIT_INSTALL_MANDIR) + "/man1/tunin.1")),
              ".so man1/tunout.1\n");

    const Result help = run(dev, {"--help"}, {}, install.program("tunout"));
    ASSERT_EQ(help.status, 0);
    const std::string usage = help.out.substr(0, help.out.find("Recognized sample formats"));
    const std::regex option(R"((^|[\n ,])(--?[a-zA-Z][a-z-]*))");
    std::set<std::string> options;
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
        options.insert((*it)[2]);
    EXPECT_GT(options.size(), 50u);
    for (const std::string &name : options) {
        // In roff every '-' of an option is written "\-".
        const std::string roff = std::regex_replace(name, std::regex("-"), "\\-");
        EXPECT_THAT(man, HasSubstr(roff)) << name << " is not in tunout.1";
    }

    const Result lint = run_tool({"groff", "-man", "-Tutf8", "-ww", "-z",
                                  install.path(std::string(TUNKIT_INSTALL_MANDIR) + "/man1/tunout.1")});
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.err, "");
}

TEST_F(Installed, CataloguesAreInPlace)
{
    ASSERT_TRUE(install.installed());
    const std::string mo =
        install.path(std::string(TUNKIT_INSTALL_LOCALEDIR) + "/de/LC_MESSAGES/tunkit.mo");
    const Result r = run_tool({"msgunfmt", mo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("msgid \"Recognized sample formats are:\""));
}

// What the completion offers after the words typed so far.
std::string complete(const std::string &script, const std::string &words)
{
    const Result r = run_tool({"bash", "-c",
                               "source \"$0\" && complete -p tunout tunin >&2 && COMP_WORDS=(" +
                                   words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
                                           "_tunkit 2>/dev/null; printf '%s ' \"${COMPREPLY[@]}\"",
                               script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("complete -F _tunkit tunout"));
    EXPECT_THAT(r.err, HasSubstr("complete -F _tunkit tunin"));
    return r.out;
}

TEST_F(Installed, CompletionServesBothNames)
{
    ASSERT_TRUE(install.installed());
    const std::string dir = install.path(TUNKIT_COMPLETIONSDIR);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/tunin"), "tunout");
    const std::string script = dir + "/tunout";

    EXPECT_EQ(complete(script, "tunin -t ''"), "voc wav raw au ");
    EXPECT_EQ(complete(script, "tunout --file-type w"), "wav ");
    EXPECT_EQ(complete(script, "tunout -V s"), "stereo ");
    EXPECT_EQ(complete(script, "tunout -f cd"), "cd cdr ");
    EXPECT_EQ(complete(script, "tunout --max-f"), "--max-file-time= ");
    EXPECT_EQ(complete(script, "tunin --disable-c"), "--disable-channels ");
}

} // namespace
} // namespace tunkit::testing
