// SPDX-License-Identifier: MIT
// The installed program: both names, the manual pages, the catalogues and the
// bash completion, from a staged installation of this build tree and from the
// Debian package unpacked into a scratch root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "staged_install.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Installed : public ::testing::TestWithParam<InstallKind> {
protected:
    void SetUp() override
    {
        if (const std::string missing = Installation::missing(GetParam()); !missing.empty())
            GTEST_SKIP() << missing;
        install.emplace(GetParam());
        ASSERT_TRUE(install->installed());
    }

    Result tunout(const std::vector<std::string> &args, const std::string &name = "tunout")
    {
        return run(dev, args, {}, install->program(name));
    }

    // The installed program as a command that bash can start: in a cross
    // build, a script that runs it under the emulator.
    std::string runnable(const std::string &name)
    {
        if (std::string(TUNKIT_EMULATOR).empty())
            return install->program(name);
        const std::string wrapper = dev.path(name);
        write_file(wrapper,
                   "#!/bin/sh\nexec " TUNKIT_EMULATOR " " + install->program(name) + " \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        return wrapper;
    }

    std::optional<Installation> install;
    Locale locale{"C"};
    TestDevice dev;
};

TEST_P(Installed, BothNamesAnswerVersionAndHelp)
{
    for (const std::string name : {"tunout", "tunin"}) {
        SCOPED_TRACE(name);
        const Result version = tunout({"--version"}, name);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_THAT(version.out, StartsWith(name + ": version "));

        const Result help = tunout({"-h"}, name);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_THAT(help.out, StartsWith("Usage: " + name + " [OPTION]... [FILE]...\n"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(install->program("tunin")));
    EXPECT_EQ(std::filesystem::read_symlink(install->program("tunin")), "tunout");
}

TEST_P(Installed, PlaysOnTheTestDevice)
{
    dev.add(PcmSpec{});
    std::string samples;
    for (int i = 0; i < 4000; ++i)
        samples += static_cast<char>(i * 7);
    write_file(dev.path("take.raw"), samples);

    const Result r = tunout({"-q", "-f", "S16_LE", "-r", "8000", dev.path("take.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last chunk is filled up with silence.
    EXPECT_THAT(dev.output_of(), StartsWith(samples));
}

// -n lists the PCM names, as -L does, as the manual says.
TEST_P(Installed, ListOfDeviceNamesIsThePcmList)
{
    dev.add(PcmSpec{});
    const Result names = tunout({"-n"});
    const Result pcms = tunout({"-L"});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_THAT(names.out, HasSubstr("\ntunkit\n"));
    EXPECT_EQ(names.out, pcms.out);

    const std::string man = run_tool({"gzip", "-dcf", install->manual_page("tunout")}).out;
    const size_t at = man.find(".BR \\-n \", \" \\-\\-list\\-devnames\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_THAT(man.substr(at, 200), HasSubstr("\\-L"));
    EXPECT_THAT(man, Not(HasSubstr("not implemented")));
}

// Every option of the help text is described in the manual page, which groff
// reads without a warning; tunin's page is a link to it.
TEST_P(Installed, ManualPageDescribesEveryOption)
{
    const std::string page = install->manual_page("tunout");
    const std::string man = run_tool({"gzip", "-dcf", page}).out;
    const std::string tunin_page = install->manual_page("tunin");
    EXPECT_TRUE(std::filesystem::is_symlink(tunin_page));
    EXPECT_EQ(std::filesystem::read_symlink(tunin_page).string(),
              std::filesystem::path(page).filename().string());

    const Result help = tunout({"--help"});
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

    const Result lint = run_tool({"groff", "-man", "-Tutf8", "-ww", "-z"}, man);
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.err, "");
}

// man -l reads both pages as they are installed (compressed in the package).
TEST_P(Installed, ManualPagesReadByMan)
{
    if (const std::string missing = missing_tools({"man"}); !missing.empty())
        GTEST_SKIP() << missing;
    const ScopedEnv width("MANWIDTH", "80"), pager("MANPAGER", "cat"),
        sandbox("MAN_DISABLE_SECCOMP", "1");
    for (const std::string name : {"tunout", "tunin"}) {
        SCOPED_TRACE(name);
        const Result r = run_tool({"man", "-l", install->manual_page(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("tunout, tunin - play and record sound files"));
        EXPECT_THAT(r.out, HasSubstr("--list-pcms"));
    }
}

TEST_P(Installed, CataloguesAreInPlace)
{
    const std::string mo =
        install->path(std::string(TUNKIT_INSTALL_LOCALEDIR) + "/de/LC_MESSAGES/tunkit.mo");
    const Result r = run_tool({"msgunfmt", mo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("msgid \"Recognized sample formats are:\""));
}

// The installed program finds its German catalogue where it was installed,
// whatever the root it was put under.
TEST_P(Installed, SpeaksGermanFromItsInstalledCatalogue)
{
    if (const std::string missing = missing_locale("de_DE.UTF-8"); !missing.empty())
        GTEST_SKIP() << missing;
    const Locale german("de_DE.UTF-8");
    for (const std::string name : {"tunout", "tunin"}) {
        const Result r = tunout({"-h"}, name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith("Aufruf: " + name + " [OPTION]... [DATEI]...\n"));
    }
}

// bash as it completes the line typed so far: the line cut into words at
// blanks and at ':' and '=' (which readline makes words of their own), then
// the completion function of the script; the replies, one per line.
constexpr const char *complete_line = R"(
source /usr/share/bash-completion/bash_completion
source "$0"
line=$1 w=
COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=()
for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == ' ' ]]; then
        [[ -n $w ]] && COMP_WORDS+=("$w")
        w=
    elif [[ $c == [:=] ]]; then
        [[ -n $w ]] && COMP_WORDS+=("$w")
        COMP_WORDS+=("$c")
        w=
    else
        w+=$c
    fi
done
if [[ $line == *' ' ]]; then COMP_WORDS+=(''); elif [[ -n $w ]]; then COMP_WORDS+=("$w"); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
complete -p tunout tunin >&2
# compopt complains outside a real completion; what it sets is not looked at.
_tunkit tunout "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
)";

std::string complete(const std::string &script, const std::string &line,
                     const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"bash", "-c", complete_line, script, line});
    const Result r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "complete -F _tunkit tunout\ncomplete -F _tunkit tunin\n");
    std::string replies = r.out;
    std::replace(replies.begin(), replies.end(), '\n', ' ');
    return replies;
}

TEST_P(Installed, CompletionServesBothNames)
{
    if (const std::string missing = missing_tools({"bash"}); !missing.empty())
        GTEST_SKIP() << missing;
    if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "needs bash-completion, which is not installed";
    const std::string dir = install->path(TUNKIT_COMPLETIONSDIR);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/tunin"), "tunout");
    const std::string script = dir + "/tunout";

    EXPECT_EQ(complete(script, "tunin -t "), "voc wav raw au flac ");
    EXPECT_EQ(complete(script, "tunout --file-type w"), "wav ");
    EXPECT_EQ(complete(script, "tunout --file-type=w"), "wav ");
    EXPECT_EQ(complete(script, "tunout -V s"), "stereo ");
    EXPECT_EQ(complete(script, "tunout -f cd"), "cd cdr ");
    EXPECT_EQ(complete(script, "tunout --max-f"), "--max-file-time= ");
    EXPECT_EQ(complete(script, "tunin --disable-c"), "--disable-channels ");
    EXPECT_EQ(complete(script, "tunout --list-d"), "--list-devices --list-devnames ");

    // The PCM names come from the installed program's own listing.
    dev.add(PcmSpec{});
    EXPECT_EQ(complete(script, runnable("tunout") + " -D tunk", dev.env()), "tunkit ");
    EXPECT_EQ(complete(script, runnable("tunin") + " --device=tun", dev.env()), "tunkit ");

    // bash-completion finds the script by either name under the
    // installation's share directory.
    const std::string load =
        "source /usr/share/bash-completion/bash_completion && __load_completion \"$0\" && "
        "complete -p \"$0\" && shopt -s extdebug && declare -F _tunkit";
    for (const std::string name : {"tunout", "tunin"}) {
        const Result loaded =
            run_tool({"env", "HOME=" + dev.path(""), "XDG_DATA_DIRS=" + install->path("share"),
                      "bash", "-c", load, name});
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_THAT(loaded.out, HasSubstr("complete -F _tunkit " + name + "\n"));
        EXPECT_THAT(loaded.out, HasSubstr(" " + dir + "/" + name + "\n"));
    }
}

// Names of hardware PCMs are made of ':', '=' and ','; bash takes ':' and '='
// as word breaks, so each reply must hold only what follows the last of them.
TEST_P(Installed, CompletionOfPcmNamesWithColonsAndEquals)
{
    if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "needs bash-completion, which is not installed";
    const std::string script = install->path(TUNKIT_COMPLETIONSDIR) + "/tunout";
    // A listing as a machine with a sound card and the loopback driver has it.
    const std::string lister = dev.path("tunout");
    write_file(lister, "#!/bin/sh\n"
                       "[ \"$1\" = -L ] || exit 1\n"
                       "cat <<'EOF'\n"
                       "null\n"
                       "    Discard all samples (playback) or generate zero samples (capture)\n"
                       "hw:CARD=PCH,DEV=0\n"
                       "    HDA Intel PCH, ALC892 Analog\n"
                       "    Direct hardware device without any conversions\n"
                       "plughw:CARD=PCH,DEV=0\n"
                       "    HDA Intel PCH, ALC892 Analog\n"
                       "plughw:CARD=Loopback,DEV=1\n"
                       "    Loopback, Loopback PCM\n"
                       "EOF\n");
    std::filesystem::permissions(lister, std::filesystem::perms::owner_all);

    struct Case {
        const char *typed, *replies;
    };
    constexpr Case cases[] = {
        {"-D h", "hw:CARD=PCH,DEV=0 "},
        {"-D hw:", "CARD=PCH,DEV=0 "},
        {"-D hw:CARD=P", "PCH,DEV=0 "},
        {"-D hw:CARD=PCH,DEV=", "0 "},
        {"-D plughw:CARD=", "PCH,DEV=0 Loopback,DEV=1 "},
        {"-D plughw:CARD=L", "Loopback,DEV=1 "},
        {"--device=plughw:CARD=Loopback,D", "Loopback,DEV=1 "},
        {"--device=plughw:CARD=Loopback,DEV=", "1 "},
        {"--device=hw:CARD=P", "PCH,DEV=0 "},
        {"-D n", "null "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(complete(script, lister + " " + c.typed), c.replies);
    }
}

INSTANTIATE_TEST_SUITE_P(Install, Installed,
                         ::testing::Values(InstallKind::staged, InstallKind::package),
                         [](const ::testing::TestParamInfo<InstallKind> &instance) {
                             return instance.param == InstallKind::staged ? "staged" : "package";
                         });

// install_manifest.txt, which packaging tools read, names every file of the
// installation, the links included.
TEST(Install, ManifestListsEveryInstalledFile)
{
    const StagedInstall install;
    ASSERT_TRUE(install.installed());
    std::set<std::string> installed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(install.root())) {
        if (!entry.is_directory() || entry.is_symlink())
            installed.insert(entry.path().string().substr(install.root().size()));
    }
    EXPECT_TRUE(
        installed.count(std::string(install.prefix()) + "/" TUNKIT_INSTALL_BINDIR "/tunin"));

    // The list names the files with this installation's root before them:
    // compare the paths below the root.
    std::set<std::string> listed;
    std::istringstream manifest(install.manifest());
    for (std::string line; std::getline(manifest, line);) {
        const size_t at = line.find(install.prefix());
        if (at != std::string::npos)
            listed.insert(line.substr(at));
    }
    EXPECT_EQ(listed, installed);
}

} // namespace
} // namespace tunkit::testing
