// SPDX-License-Identifier: MIT
// An installation of this build tree into a scratch directory, made the way a
// package build makes one: `cmake --install` with DESTDIR. Its prefix differs
// from the one compiled into the program, so what runs from it shows that the
// installed program finds its own files wherever it is put.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {

class StagedInstall {
  public:
    static constexpr const char *prefix = "/opt/tunkit-staged";

    StagedInstall()
    {
        std::string scratch = (std::filesystem::temp_directory_path() / "tunkit-install-XXXXXX");
        if (mkdtemp(scratch.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        destdir_ = scratch;
        const Result r = run_tool({TUNKIT_CMAKE_COMMAND, "-E", "env", "DESTDIR=" + destdir_,
                                   TUNKIT_CMAKE_COMMAND, "--install", TUNKIT_BINARY_DIR,
                                   "--prefix", prefix});
        installed_ = r.status == 0;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    ~StagedInstall() { std::filesystem::remove_all(destdir_); }
    StagedInstall(const StagedInstall &) = delete;
    StagedInstall &operator=(const StagedInstall &) = delete;

    bool installed() const { return installed_; }
    // A path under the installation's prefix, e.g. path("bin/tunout").
    std::string path(const std::string &relative) const
    {
        return destdir_ + prefix + "/" + relative;
    }
    std::string program(const std::string &name) const
    {
        return path(std::string(TUNKIT_INSTALL_BINDIR) + "/" + name);
    }

  private:
    std::string destdir_;
    bool installed_ = false;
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
