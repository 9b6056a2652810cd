// SPDX-License-Identifier: MIT
// The card listing's reports on cards whose control interfaces fail: every
// one names device_list, and the control reports stay untranslated.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "staged_install.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

// The program started with the cards shim in front of the ALSA library (see
// tests/device/cards_shim.cpp). The shim is built without the sanitizers, so
// the sanitizer runtime's link-order check is switched off.
class FailingCards : public ::testing::Test {
protected:
    Result list(const char *locale)
    {
        const Locale in_locale(locale);
        return run(dev_, {"-l"});
    }

    TestDevice dev_;
    ScopedEnv preload_{std::string(TUNKIT_EMULATOR).empty() ? "LD_PRELOAD" : "QEMU_SET_ENV",
                       std::string(TUNKIT_EMULATOR).empty() ? TUNKIT_CARDS_SHIM
                                                            : "LD_PRELOAD=" TUNKIT_CARDS_SHIM};
    ScopedEnv asan_{"ASAN_OPTIONS", asan_options().c_str()};

private:
    static std::string asan_options()
    {
        const char *asan = getenv("ASAN_OPTIONS");
        return std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
               "verify_asan_link_order=0";
    }
};

// A report without the library's reason (snd_strerror follows the C
// library's own translation of the locale).
std::string without_reason(const std::string &report)
{
    return report.substr(0, report.find("): ") + 1);
}

TEST_F(FailingCards, EveryReportNamesDeviceListAndStaysUntranslated)
{
    const std::vector<std::string> expected = {
        "control open (0): No such device",
        "control hardware info (1): Input/output error",
        "control digital audio info (2): Input/output error",
        "control digital audio playback info (2): Device or resource busy",
        "snd_ctl_pcm_next_device",
        "snd_card_next",
    };
    const std::regex prefix("tunout: device_list:[0-9]+: (.*)");
    std::vector<std::string> untranslated;
    for (const std::string &report : expected)
        untranslated.push_back(without_reason(report));
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        const Result r = list(locale);
        EXPECT_EQ(r.status, 0) << locale << ": " << r.err;
        std::vector<std::string> reports, texts;
        for (const std::string &line : lines_of(r.err)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, prefix)) << locale << ": " << line;
            reports.push_back(m.size() > 1 ? m[1].str() : line);
            texts.push_back(without_reason(reports.back()));
        }
        // The same texts in both locales: none of them is in the catalogue.
        EXPECT_EQ(texts, untranslated) << locale;
        if (std::string(locale) == "C") {
            EXPECT_EQ(reports, expected);
        }
    }
    // The listing itself: card 2, device 1 and its second subdevice.
    const Result plain = list("C");
    EXPECT_EQ(plain.out, "**** List of PLAYBACK Hardware Devices ****\n"
                         "card 2:  [], device 1:  []\n"
                         "  Subdevices: 1/2\n"
                         "  Subdevice #1: \n");
    // ... translated as before.
    const Result german = list("de_DE.UTF-8");
    EXPECT_EQ(german.out.rfind("**** Liste der Hardware-Geräte (PLAYBACK) ****\n", 0), 0U)
        << german.out;
}

} // namespace
} // namespace tunkit::testing
