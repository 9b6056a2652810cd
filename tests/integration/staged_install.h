// SPDX-License-Identifier: MIT
// An installation of the program in a scratch directory, made one of two
// ways:
// - staged: `cmake --install` of this build tree with DESTDIR, as a package
//   build makes one. Its prefix differs from the one compiled into the
//   program, so what runs from it shows that the installed program finds its
//   own files wherever it is put.
// - package: the Debian package named by TUNKIT_PACKAGE unpacked with
//   `dpkg -x`, the files exactly as the package holds them (prefix /usr).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {

enum class InstallKind { staged, package };

class Installation {
public:
    static constexpr const char *staged_prefix = "/opt/tunkit-staged";

    // Why this kind cannot be tested here; empty when it can.
    static std::string missing(InstallKind kind)
    {
        if (kind == InstallKind::staged)
            return {};
        if (getenv("TUNKIT_PACKAGE") == nullptr)
            return "needs a Debian package of tunkit: TUNKIT_PACKAGE names none "
                   "(scripts/check builds one and sets it)";
        return missing_tools({"dpkg"});
    }

    // The package file that TUNKIT_PACKAGE names; empty when it names none.
    static std::string package()
    {
        const char *file = getenv("TUNKIT_PACKAGE");
        return file != nullptr ? file : "";
    }

    explicit Installation(InstallKind kind)
        : kind_(kind), prefix_(kind == InstallKind::staged ? staged_prefix : "/usr")
    {
        std::string scratch = (std::filesystem::temp_directory_path() / "tunkit-install-XXXXXX");
        if (mkdtemp(scratch.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = scratch;
        Result r;
        if (kind == InstallKind::staged) {
            // Every install of the tree rewrites its one install_manifest.txt:
            // installs running at once take turns, each keeping its own list.
            const InstallTurn turn;
            r = run_tool({TUNKIT_CMAKE_COMMAND, "-E", "env", "DESTDIR=" + root_,
                          TUNKIT_CMAKE_COMMAND, "--install", TUNKIT_BINARY_DIR, "--prefix",
                          prefix_});
            std::ostringstream list;
            list << std::ifstream(TUNKIT_BINARY_DIR "/install_manifest.txt").rdbuf();
            manifest_ = list.str();
        } else {
            r = run_tool({"dpkg", "-x", package(), root_});
        }
        installed_ = r.status == 0;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    ~Installation() { std::filesystem::remove_all(root_); }
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    bool installed() const { return installed_; }
    InstallKind kind() const { return kind_; }
    // The files `cmake --install` listed for a staged installation, a line each.
    const std::string &manifest() const { return manifest_; }
    const std::string &root() const { return root_; }
    const std::string &prefix() const { return prefix_; }
    // A path under the installation's prefix, e.g. path("bin/tunout").
    std::string path(const std::string &relative) const { return root_ + prefix_ + "/" + relative; }
    std::string program(const std::string &name) const
    {
        return path(std::string(TUNKIT_INSTALL_BINDIR) + "/" + name);
    }
    // The manual page of a name: plain from `cmake --install`, compressed in
    // the package.
    std::string manual_page(const std::string &name) const
    {
        const std::string page = path(std::string(TUNKIT_INSTALL_MANDIR) + "/man1/" + name + ".1");
        return std::filesystem::exists(page + ".gz") ? page + ".gz" : page;
    }

private:
    // An exclusive lock on the build tree's installs, held while it lives.
    class InstallTurn {
    public:
        InstallTurn()
            : fd_(open(TUNKIT_BINARY_DIR "/install.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644))
        {
            if (fd_ >= 0)
                flock(fd_, LOCK_EX);
        }
        ~InstallTurn()
        {
            if (fd_ >= 0)
                close(fd_);
        }
        InstallTurn(const InstallTurn &) = delete;
        InstallTurn &operator=(const InstallTurn &) = delete;

    private:
        int fd_;
    };

    InstallKind kind_;
    std::string prefix_;
    std::string root_;
    std::string manifest_;
    bool installed_ = false;
};

// The staged installation alone, for tests that need nothing else.
class StagedInstall : public Installation {
public:
    StagedInstall() : Installation(InstallKind::staged) {}
};

// Sets one environment variable for the life of the object (the programs that
// the harness starts inherit it), then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// The messages of a program run in the given locale; LANGUAGE would take
// precedence over LC_ALL for the catalogue, so it is cleared.
struct Locale {
    explicit Locale(const char *name) : all("LC_ALL", name), language("LANGUAGE", nullptr) {}
    ScopedEnv all, language;
};

} // namespace tunkit::testing
