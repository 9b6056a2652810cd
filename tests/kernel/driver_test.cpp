// SPDX-License-Identifier: MIT
// The program against the kernel's cards themselves: the listings of the
// loopback and dummy cards, the real clock, and the ring-buffer position test
// in healthy streams.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

// One card's devices in the -l listing: every device has eight subdevices.
std::vector<std::string> card_lines(const std::string &card, int number, int devices)
{
    // Each device yields one heading and two lines for each of its eight subdevices less the
    // shared count line: 1 + 1 + 8 = 10 lines, so two devices give 20. The order is that of the
    // listing, since the caller compares line by line.
    std::vector<std::string> lines;
    for (int d = 0; d < devices; d++) {
        // The card's id and its name are both filled from `card`, so this fits only cards where
        // the two are equal. For Loopback as card 0, device 1 reads "card 0: Loopback [Loopback],
        // device 1: Loopback PCM [Loopback PCM]".
        lines.push_back("card " + std::to_string(number) + ": " + card + " [" + card +
                        "], device " + std::to_string(d) + ": " + card + " PCM [" + card + " PCM]");
        lines.push_back("  Subdevices: 8/8");
        for (int s = 0; s < 8; s++)
            lines.push_back("  Subdevice #" + std::to_string(s) + ": subdevice #" +
                            std::to_string(s));
    }
    return lines;
}

// The listing's heading and the blocks of the loopback and dummy cards; the
// guest's emulated cards have tests of their own.
std::vector<std::string> virtual_card_lines(const std::string &listing)
{
    std::vector<std::string> kept;
    // Starts true so that the heading, which comes before the first card line, is kept.
    bool taking = true;
    for (const std::string &line : lines_of(listing)) {
        // Only a line that begins with "card " changes the choice; the indented subdevice lines
        // after it share the fate of their device's line. rfind with position 0 matches at the
        // start of the line alone.
        if (line.rfind("card ", 0) == 0)
            taking = line.find(": Loopback [") != std::string::npos ||
                     line.find(": Dummy [") != std::string::npos;
        if (taking)
            kept.push_back(line);
    }
    return kept;
}

// The dummy card is there where the kernel has snd-dummy.
TEST(Listing, DevicesShowTheCardsLineByLine)
{
    for (const std::string program : {TUNKIT_TUNOUT, TUNKIT_TUNIN}) {
        const bool capture = program == TUNKIT_TUNIN;
        TestDevice dev;
        const Result r = run(dev, {"-l"}, {}, program);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = {std::string("**** List of ") +
                                             (capture ? "CAPTURE" : "PLAYBACK") +
                                             " Hardware Devices ****"};
        // The numbers are part of the compared text: Loopback has to be card 0 and Dummy card 1,
        // so the order in which the guest sets up its cards matters here.
        for (const std::string &line : card_lines("Loopback", 0, 2))
            expected.push_back(line);
        if (have_card("Dummy"))
            for (const std::string &line : card_lines("Dummy", 1, 1))
                expected.push_back(line);
        EXPECT_EQ(virtual_card_lines(r.out), expected) << program << "\n" << r.out;
    }
}

// The -L entries that name one of the two cards, with their description
// lines; the machine's configuration may define other names around them.
std::vector<std::string> card_entries(const std::string &listing)
{
    std::vector<std::string> entries;
    // Starts false, unlike in virtual_card_lines: -L entries have no heading to keep, and lines
    // before the first matching name are dropped.
    bool taking = false;
    for (const std::string &line : lines_of(listing)) {
        // A line without the four-space indent is a PCM name and decides for itself and for the
        // description lines below it.
        if (line.rfind("    ", 0) != 0)
            taking = line.find("CARD=Loopback") != std::string::npos ||
                     line.find("CARD=Dummy") != std::string::npos;
        if (taking)
            entries.push_back(line);
    }
    return entries;
}

// The three lines of one -L entry: the name, then the card with its device, then the kind of PCM.
// The four-space indent has to match the one card_entries looks for.
std::vector<std::string> entry(const std::string &name, const std::string &card,
                               const std::string &what)
{
    return {name, "    " + card + ", " + card + " PCM", "    " + what};
}

TEST(Listing, PcmNamesOfTheCards)
{
    const std::string direct = "Direct hardware device without any conversions";
    const std::string plug = "Hardware device with all software conversions";
    const std::string def = "Default Audio Device";
    for (const std::string program : {TUNKIT_TUNOUT, TUNKIT_TUNIN}) {
        const bool capture = program == TUNKIT_TUNIN;
        // The order counts as well as the content, because the whole list is compared at once:
        // Loopback's names first, then Dummy's, each in the order -L prints them.
        std::vector<std::vector<std::string>> entries = {
            entry("hw:CARD=Loopback,DEV=0", "Loopback", direct),
            entry("hw:CARD=Loopback,DEV=1", "Loopback", direct),
            entry("plughw:CARD=Loopback,DEV=0", "Loopback", plug),
            entry("plughw:CARD=Loopback,DEV=1", "Loopback", plug),
            entry("sysdefault:CARD=Loopback", "Loopback", def),
            entry("front:CARD=Loopback,DEV=0", "Loopback", "Front output / input")};
        // The direction decides the rest: capture has the dsnoop names, playback the surround and
        // dmix names.
        if (capture) {
            entries.push_back(
                entry("dsnoop:CARD=Loopback,DEV=0", "Loopback", "Direct sample snooping device"));
            entries.push_back(
                entry("dsnoop:CARD=Loopback,DEV=1", "Loopback", "Direct sample snooping device"));
        } else {
            const std::pair<const char *, const char *> surround[] = {
                {"21", "2.1 Surround output to Front and Subwoofer speakers"},
                {"40", "4.0 Surround output to Front and Rear speakers"},
                {"41", "4.1 Surround output to Front, Rear and Subwoofer speakers"},
                {"50", "5.0 Surround output to Front, Center and Rear speakers"},
                {"51", "5.1 Surround output to Front, Center, Rear and Subwoofer speakers"},
                {"71", "7.1 Surround output to Front, Center, Side, Rear and Woofer speakers"}};
            for (const auto &[n, what] : surround)
                entries.push_back(
                    entry(std::string("surround") + n + ":CARD=Loopback,DEV=0", "Loopback", what));
            entries.push_back(
                entry("dmix:CARD=Loopback,DEV=0", "Loopback", "Direct sample mixing device"));
            entries.push_back(
                entry("dmix:CARD=Loopback,DEV=1", "Loopback", "Direct sample mixing device"));
        }
        if (have_card("Dummy")) {
            entries.push_back(entry("hw:CARD=Dummy,DEV=0", "Dummy", direct));
            entries.push_back(entry("plughw:CARD=Dummy,DEV=0", "Dummy", plug));
            entries.push_back(entry("sysdefault:CARD=Dummy", "Dummy", def));
            entries.push_back(
                capture ? entry("dsnoop:CARD=Dummy,DEV=0", "Dummy", "Direct sample snooping device")
                        : entry("dmix:CARD=Dummy,DEV=0", "Dummy", "Direct sample mixing device"));
        }
        // card_entries returns plain lines without grouping, so the entries are joined into one
        // flat list before the comparison.
        std::vector<std::string> expected;
        for (const auto &e : entries)
            expected.insert(expected.end(), e.begin(), e.end());

        TestDevice dev;
        const Result r = run(dev, {"-L"}, {}, program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(card_entries(r.out), expected) << program << "\n" << r.out;
    }
}

struct StreamCase {
    std::string device;
    bool capture;
};

// GoogleTest prints the parameter with this. The suite is instantiated without a name function, so
// the tests themselves are numbered; device strings hold ':' and ',', which test names may not.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << (c.capture ? "capture_" : "playback_") << c.device;
}

class RealClock : public ::testing::TestWithParam<StreamCase> {};

// A stream of two seconds on a real driver lasts two seconds of wall time:
// never less, since the driver's clock paces it; the upper bound leaves an
// emulated guest on a loaded machine a whole second for start and drain.
TEST_P(RealClock, TwoSecondsTakeTwoSeconds)
{
    const StreamCase &c = GetParam();
    // The parameter list is fixed when the program is built, so whether the card exists can be
    // asked only here. The search matches hw:Dummy and plughw:Dummy alike.
    if (c.device.find("Dummy") != std::string::npos && !have_card("Dummy"))
        GTEST_SKIP() << "this kernel has no snd-dummy";
    TestDevice dev;
    Args args = {"-q", "-D", c.device, "-t",    "raw", "-f", "S16_LE",
                 "-c", "2",  "-r",     "48000", "-d",  "2",  "--test-position"};
    if (c.capture) {
        args.push_back(dev.path("take.raw"));
    } else {
        args.push_back(dev.path("play.raw"));
        // Four seconds of sound, twice what -d 2 asks for: the stream has to end by the duration,
        // not because the file ran out.
        write_file(args.back(), signal_bytes("S16_LE", 2, 48000 * 4));
    }
    // The time covers the whole run of the program, its start and its exit included, not the
    // stream alone.
    const auto start = std::chrono::steady_clock::now();
    const Result r = run(dev, args, {}, c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.err;
    // --test-position finds nothing wrong in a healthy stream.
    EXPECT_EQ(r.err, "");
    EXPECT_GE(seconds, 1.95);
    EXPECT_LE(seconds, 3.5);
    if (c.capture) {
        // Raw output has no header, so the size is exactly the samples: 2 s of 48000 frames of 4
        // bytes, 384000 bytes.
        EXPECT_EQ(read_file(dev.path("take.raw")).size(), 2U * 48000 * 4);
    }
}

// The Loopback cases use the same subdevice on devices 0 and 1, the two ends of one cable, but
// each case opens just one end: the stream has to keep time with no partner running.
INSTANTIATE_TEST_SUITE_P(Kernel, RealClock,
                         ::testing::Values(StreamCase{"hw:Dummy", false},
                                           StreamCase{"hw:Dummy", true},
                                           StreamCase{"plughw:Dummy", false},
                                           StreamCase{"hw:Loopback,0,2", false},
                                           StreamCase{"hw:Loopback,1,2", true}));

} // namespace
} // namespace tunkit::testing
