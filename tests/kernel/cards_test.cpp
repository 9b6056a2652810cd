// SPDX-License-Identifier: MIT
// The program on QEMU's emulated cards, the drivers users' machines have:
// HD Audio (snd-hda-intel), AC'97 (snd-intel8x0) and USB audio
// (snd-usb-audio). Each card plays into a WAVE file on the host that QEMU
// writes as the card plays (TUNKIT_GUEST_CARDS, see boot-guest), and what a
// test plays is found there again: bit for bit where the card takes the
// file's samples as they are, by correlation and duration where the ALSA
// library resamples on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// QEMU's three cards as their drivers name them. The buffer and period are
// what the driver rounds the program's default request (half a second, a
// quarter of it) to: AC'97 takes powers of two of bytes only.
struct Card {
    std::string output;      // its WAVE file in TUNKIT_GUEST_CARDS, without .wav
    std::string id;          // the card's id: hw:CARD=<id>
    std::string name;        // the card's name
    std::string device;      // device 0's id and name
    std::string device_name; //
    long buffer_frames;      // the default choice at 48 kHz, S16, stereo
    long period_frames;
};

const Card cards[] = {
    {"hda", "Intel", "HDA Intel", "Generic Analog", "Generic Analog", 24000, 6000},
    {"ac97", "I82801AAICH", "Intel 82801AA-ICH", "Intel ICH", "Intel 82801AA-ICH", 16384, 4096},
    {"usb", "Audio", "QEMU USB Audio", "USB Audio", "USB Audio", 24000, 6000},
};

void PrintTo(const Card &c, std::ostream *os)
{
    *os << c.output;
}

std::string card_number(const Card &c)
{
    // /proc/asound/<id> links to card<N>.
    const std::string link = std::filesystem::read_symlink("/proc/asound/" + c.id).string();
    return link.substr(link.find_first_of("0123456789"));
}

std::string hw(const Card &c)
{
    return "hw:CARD=" + c.id;
}

std::string plughw(const Card &c)
{
    return "plughw:CARD=" + c.id;
}

std::string substream(const Card &c)
{
    return c.id + "/pcm0p/sub0";
}

// Where the cards' files are; empty in a guest without the emulated cards.
std::string cards_dir()
{
    const char *dir = std::getenv("TUNKIT_GUEST_CARDS");
    return dir != nullptr ? dir : "";
}

// What the card has played since the object was made, read from its file.
// QEMU writes the file 4 KiB at a time: up to that much of the end of a
// stream reaches the file only with the next stream's samples, which is why
// every file played here ends in a quarter second of silence.
class CardOutput {
public:
    explicit CardOutput(const Card &c)
        : path_(cards_dir() + "/" + c.output + ".wav"),
          start_(std::max<long long>(size(), header_bytes))
    {
    }

    // Waits until the file has stopped growing (QEMU writes it as the card
    // plays, and a stream that has just ended still has its last samples
    // under way), then returns the samples from the start on.
    std::string delivered() const
    {
        long long last = -1;
        auto stable_since = Clock::now();
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            const long long now = size();
            if (now != last) {
                last = now;
                stable_since = Clock::now();
            } else if (Clock::now() - stable_since > 400ms) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        const std::string all = read_file(path_);
        if (static_cast<long long>(all.size()) <= start_)
            return {};
        std::string got = all.substr(static_cast<size_t>(start_));
        got.resize(got.size() / frame_bytes * frame_bytes);
        return got;
    }

private:
    static constexpr long long header_bytes = 44; // QEMU's WAVE header
    static constexpr size_t frame_bytes = 4;      // S16, stereo

    long long size() const
    {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    }

    std::string path_;
    long long start_;
};

// Why the card cannot be tested here; empty when it can. The USB card
// appears once the guest's xHCI controller has enumerated it, which may take
// a moment after the boot. The card is unmuted on first use.
std::string card_missing(const Card &c)
{
    if (cards_dir().empty())
        return "this guest has no emulated cards (the x86_64 guest of boot-guest has them)";
    const auto deadline = Clock::now() + 15s;
    while (!have_card(c.id) && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    if (!have_card(c.id))
        return "no card " + c.id +
               " in the guest: its driver is not in this kernel or did not "
               "bind (see the boot's console.log)";
    static std::set<std::string> unmuted;
    if (unmuted.insert(c.id).second) {
        const Result r = run_tool({TUNKIT_CARD_MIXER, c.id});
        if (r.status != 0)
            return "cannot unmute card " + c.id + ": " + r.err;
        std::cout << c.id << " mixer:\n" << r.out;
    }
    return {};
}

// The first line of `text` that starts with `key` (after blanks), its value.
std::string field(const std::string &text, const std::string &key)
{
    for (const std::string &line : lines_of(text)) {
        const size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line.compare(at, key.size(), key) == 0) {
            const size_t colon = line.find(':', at);
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return {};
}

class Emulated : public ::testing::TestWithParam<Card> {
protected:
    void SetUp() override
    {
        const std::string why = card_missing(GetParam());
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

// -l names the card and its one playback device as its driver does; -L lists
// its hw, plughw and default names with the card's and the device's names.
TEST_P(Emulated, ListingsShowTheCard)
{
    const Card &c = GetParam();
    TestDevice dev;
    const Result l = run(dev, {"-l"});
    EXPECT_EQ(l.status, 0) << l.err;
    const std::vector<std::string> block = {"card " + card_number(c) + ": " + c.id + " [" + c.name +
                                                "], device 0: " + c.device + " [" + c.device_name +
                                                "]",
                                            "  Subdevices: 1/1", "  Subdevice #0: subdevice #0"};
    const std::vector<std::string> lines = lines_of(l.out);
    EXPECT_NE(std::search(lines.begin(), lines.end(), block.begin(), block.end()), lines.end())
        << l.out;

    const Result names = run(dev, {"-L"});
    EXPECT_EQ(names.status, 0) << names.err;
    const std::vector<std::string> listed = lines_of(names.out);
    const std::string description = "    " + c.name + ", " + c.device_name;
    for (const auto &[pcm, what] :
         {std::pair<std::string, std::string>{"hw:CARD=" + c.id + ",DEV=0",
                                              "Direct hardware device without any conversions"},
          {"plughw:CARD=" + c.id + ",DEV=0", "Hardware device with all software conversions"},
          {"sysdefault:CARD=" + c.id, "Default Audio Device"},
          {"dmix:CARD=" + c.id + ",DEV=0", "Direct sample mixing device"}}) {
        const std::vector<std::string> entry = {pcm, description, "    " + what};
        EXPECT_NE(std::search(listed.begin(), listed.end(), entry.begin(), entry.end()),
                  listed.end())
            << pcm << "\n"
            << names.out;
    }
}

// Test names: the card's file name, and the case's after it.
std::string card_name(const ::testing::TestParamInfo<Card> &info)
{
    return info.param.output;
}

template <typename Case>
std::string card_case_name(const ::testing::TestParamInfo<std::tuple<Card, Case>> &info)
{
    std::ostringstream name;
    PrintTo(std::get<0>(info.param), &name);
    name << "_";
    PrintTo(std::get<1>(info.param), &name);
    return name.str();
}

// Checks that `got` holds `expected` (S16, stereo) bit for bit, and outside
// it nothing but silence and frames of the sound itself: when a stream ends,
// the card plays on for a moment from its ring buffer, which holds the
// sound's earlier frames, before the driver stops it. What comes before the
// sound may also be the end of an earlier test's stream.
void expect_exact(const std::string &got, const std::string &expected)
{
    const Arrival a = arrival(got, expected, "S16_LE", 2);
    EXPECT_EQ(a.matched_frames, a.played_frames) << describe(a);
    const Arrival from_start =
        arrival(got.substr(static_cast<size_t>(a.leading_frames) * 4), expected, "S16_LE", 2);
    EXPECT_TRUE(from_start.rest_silent) << describe(from_start);
}

// The file cases: the containers that can hold the cards' own rate and
// format, on hw:, through read/write and memory-mapped access. VOC cannot:
// its rates are 1 MHz divided by a whole number, and 48 kHz is none of them
// (see VocPlaysOnPlughw).
struct FileCase {
    std::string container;
    Args options;
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.container;
    for (const std::string &o : c.options)
        *os << "_" << o.substr(1);
}

const FileCase file_cases[] = {
    {"raw", {}}, {"wav", {}}, {"au", {}}, {"raw", {"-M"}}, {"wav", {"-M"}},
};

class EmulatedFiles : public ::testing::TestWithParam<std::tuple<Card, FileCase>> {};

// Each card takes 48 kHz S16 stereo as it is, and with its mixer at the top of
// the range QEMU passes the samples through unchanged: bit for bit.
TEST_P(EmulatedFiles, PlayBitExactOnHw)
{
    const auto &[card, file_case] = GetParam();
    const std::string why = card_missing(card);
    if (!why.empty())
        GTEST_SKIP() << why;
    if (file_case.container != "raw" && !sox_missing().empty())
        GTEST_SKIP() << sox_missing();
    TestDevice dev;
    const LoopFiles files =
        make_loop_files({"S16_LE", 2, file_case.container, {}, "S16_LE", 48000}, dev.path(""));
    const CardOutput out(card);
    const Result r = run(
        dev, with(with(with({"-q", "-D", hw(card)}, file_case.options), files.play), {files.file}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_exact(out.delivered(), files.expected);
}

INSTANTIATE_TEST_SUITE_P(Kernel, EmulatedFiles,
                         ::testing::Combine(::testing::ValuesIn(cards),
                                            ::testing::ValuesIn(file_cases)),
                         card_case_name<FileCase>);

// The yardstick: a client of nothing but the ALSA library's plain calls gets
// the same file through bit for bit too, around the sound the same leftovers
// of the ring and of earlier streams as the program.
TEST_P(Emulated, PlainClientIsBitExactToo)
{
    const Card &c = GetParam();
    TestDevice dev;
    const LoopFiles files =
        make_loop_files({"S16_LE", 2, "raw", {}, "S16_LE", 48000}, dev.path(""));
    const CardOutput out(c);
    const Result r = run_tool({TUNKIT_PLAIN_PLAY, hw(c), "48000", "2", files.file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::cout << r.out;
    expect_exact(out.delivered(), files.expected);
}

// Two files in one run arrive one after the other, each whole.
TEST_P(Emulated, SeveralFilesInOneRun)
{
    const Card &c = GetParam();
    TestDevice dev;
    const std::string first = dev.path("first.raw"), second = dev.path("second.raw");
    const std::string a = signal_bytes("S16_LE", 2, 20000);
    std::string b = signal_bytes("S16_LE", 2, 30000).substr(4000 * 4);
    const std::string silence(12000 * 4, '\0');
    write_file(first, a + silence);
    write_file(second, b + silence);
    const CardOutput out(c);
    const Result r = run(dev, {"-q", "-D", hw(c), "-t", "raw", "-f", "S16_LE", "-c", "2", "-r",
                               "48000", first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = out.delivered();
    const Arrival one = arrival(got, a, "S16_LE", 2);
    EXPECT_EQ(one.matched_frames, one.played_frames) << describe(one);
    const std::string after = got.substr(static_cast<size_t>(one.leading_frames) * 4 + a.size());
    const Arrival two = arrival(after, b, "S16_LE", 2);
    EXPECT_EQ(two.matched_frames, two.played_frames) << describe(two);
    // Between them the first file's silence, at least, and nothing but
    // silence and the first file's frames: between files the program
    // drains, the card plays on from its ring for a moment before it stops.
    EXPECT_GE(two.leading_frames, 12000) << describe(two);
    const Arrival gap =
        arrival(after.substr(0, static_cast<size_t>(two.leading_frames) * 4), a, "S16_LE", 2);
    EXPECT_TRUE(gap.rest_silent) << describe(gap);
}

// The default timing: half a second of buffer, if the card has that much, and
// a quarter of it as the period, both as the driver rounds them. -v shows what
// was installed, and the kernel's own record of the running stream holds the
// same: the program plays with what the card chose.
TEST_P(Emulated, DefaultPeriodAndBufferAsInstalled)
{
    const Card &c = GetParam();
    TestDevice dev;
    const std::string file = dev.path("play.raw");
    write_file(file, signal_bytes("S16_LE", 2, 48000));
    Process p(dev,
              {"-v", "-D", hw(c), "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000", file});
    ASSERT_TRUE(wait_running(substream(c)));
    std::string installed;
    {
        std::ifstream in("/proc/asound/" + c.id + "/pcm0p/sub0/hw_params");
        installed.assign(std::istreambuf_iterator<char>(in), {});
    }
    const Result r = p.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string buffer = field(r.err, "buffer_size"), period = field(r.err, "period_size");
    std::cout << c.id << " chose a buffer of " << buffer << " frames and a period of " << period
              << " frames; the kernel's record:\n"
              << installed;
    EXPECT_EQ(buffer, std::to_string(c.buffer_frames)) << r.err;
    EXPECT_EQ(period, std::to_string(c.period_frames)) << r.err;
    EXPECT_EQ(field(r.err, "avail_min"), period) << r.err;
    EXPECT_EQ(field(installed, "buffer_size"), buffer) << installed;
    EXPECT_EQ(field(installed, "period_size"), period) << installed;
}

// A cosine per channel, `hz` in the first and 300 Hz more in each next, that
// starts at its peak (no silent first frame), and a quarter second of
// silence after it. Each test plays a tone of its own: a card may begin a
// stream with what was left of the one before.
std::string tones(unsigned channels, unsigned rate, long long frames, double hz)
{
    std::string out;
    for (long long i = 0; i < frames + rate / 4; i++)
        for (unsigned ch = 0; ch < channels; ch++) {
            const double f = hz + 300.0 * ch;
            const auto v = static_cast<int16_t>(
                i < frames
                    ? std::lround(12000 * std::cos(2 * M_PI * f * static_cast<double>(i) / rate))
                    : 0);
            out.push_back(static_cast<char>(v & 0xff));
            out.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    return out;
}

// A card may begin a stream with what was left of the stream before it in
// QEMU's own buffer (up to some 2000 frames, seen on AC'97 and HD Audio), and
// ends one with what its ring held from earlier streams. Silence played first
// by the plain client, longer than any of the cards' rings, leaves only
// silence behind.
void play_silence(const TestDevice &dev, const Card &c)
{
    const std::string file = dev.path("silence.raw");
    write_file(file, std::string(28800 * 4, '\0'));
    const Result r = run_tool({TUNKIT_PLAIN_PLAY, hw(c), "48000", "2", file});
    if (r.status != 0)
        ADD_FAILURE() << "the plain client cannot play silence: " << r.err;
}

// Where a cosine of `hz` starts in the left channel of `got` (S16 stereo at
// 48 kHz), how long the sound lasts from there (up to 100 silent frames in a
// row count as part of it), and how closely it follows the cosine. The start
// is found near the first frame from which a window of the cosine fits and
// a sound of at least 1000 frames runs: before the sound may come what was
// left of an earlier stream, and after it the ring's last moments.
struct Heard {
    long long start = -1, frames = 0;
    double correlation = 0;
};

Heard heard(const std::string &got, double hz)
{
    const auto left = [&](long long frame) {
        const size_t at = static_cast<size_t>(frame) * 4;
        return static_cast<int16_t>(static_cast<uint8_t>(got[at]) |
                                    static_cast<uint8_t>(got[at + 1]) << 8);
    };
    const auto silent = [&](long long frame) {
        return got.compare(static_cast<size_t>(frame) * 4, 4, std::string(4, '\0')) == 0;
    };
    const long long total = static_cast<long long>(got.size() / 4);
    const auto tone = [hz](long long k) {
        return std::cos(2 * M_PI * hz * static_cast<double>(k) / 48000);
    };
    const auto correlation = [&](long long from, long long frames) {
        double xy = 0, xx = 0, yy = 0;
        for (long long k = 0; k < frames && from + k < total; k++) {
            const double x = left(from + k);
            xy += x * tone(k);
            xx += x * x;
            yy += tone(k) * tone(k);
        }
        return xx > 0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    // The last sounding frame of the sound that runs through each frame.
    std::vector<long long> sound_end(static_cast<size_t>(total), -1);
    long long end = -1, quiet = 100;
    for (long long i = total - 1; i >= 0; i--) {
        if (silent(i)) {
            quiet++;
        } else {
            if (quiet >= 100)
                end = i;
            quiet = 0;
        }
        sound_end[static_cast<size_t>(i)] = quiet >= 100 ? -1 : end;
    }
    Heard h;
    for (long long s = 0; s + 480 < total; s++) {
        const long long last = sound_end[static_cast<size_t>(s)];
        if (silent(s) || last - s < 1000 || correlation(s, 480) < 0.95)
            continue;
        // A resampler's filter rounds the first frames off: the start is the
        // nearby frame from which the whole sound fits best.
        for (long long at = std::max(0LL, s - 16); at <= s + 16; at++) {
            const long long frames = last - at + 1;
            const double c = correlation(at, frames);
            if (c > h.correlation)
                h = {at, frames, c};
        }
        return h;
    }
    return h;
}

// A file the card cannot take as it is: at a rate above any of the three
// cards' (192 kHz), or with six channels for a stereo card. hw: refuses it
// with the reason; plughw: converts and plays it: the ALSA library
// resamples or maps the channels, so the sound is compared by correlation
// with the tone and by its duration.
struct RefusedCase {
    unsigned rate, channels;
    double hz;           // the tone's
    std::string message; // after "tunout: set_params:<line>: "
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.rate << "Hz_" << c.channels << "ch";
}

class EmulatedRefused : public ::testing::TestWithParam<std::tuple<Card, RefusedCase>> {};

TEST_P(EmulatedRefused, RefusedOnHwPlaysOnPlughw)
{
    const auto &[card, refused] = GetParam();
    const std::string why = card_missing(card);
    if (!why.empty())
        GTEST_SKIP() << why;
    TestDevice dev;
    const std::string file = dev.path("tone.raw");
    const long long frames = refused.rate / 2;
    write_file(file, tones(refused.channels, refused.rate, frames, refused.hz));
    const Args raw = {"-t", "raw",
                      "-f", "S16_LE",
                      "-c", std::to_string(refused.channels),
                      "-r", std::to_string(refused.rate),
                      file};
    const Result on_hw = run(dev, with({"-q", "-D", hw(card)}, raw));
    EXPECT_EQ(on_hw.status, 1);
    EXPECT_NE(on_hw.err.find(refused.message), std::string::npos) << on_hw.err;
    EXPECT_EQ(lines_of(on_hw.err).size(), 1U) << on_hw.err;

    play_silence(dev, card);
    const CardOutput out(card);
    const Result on_plug = run(dev, with({"-q", "-D", plughw(card)}, raw));
    ASSERT_EQ(on_plug.status, 0) << on_plug.err;
    EXPECT_EQ(on_plug.err, "");
    const Heard h = heard(out.delivered(), refused.hz);
    std::cout << "plughw: the tone arrived after " << h.start << " frames, " << h.frames
              << " frames long (half a second is 24000), correlation " << h.correlation << "\n";
    ASSERT_GE(h.start, 0) << "nothing arrived";
    EXPECT_GT(h.correlation, 0.99);
    // Half a second at 48 kHz, give or take what the resampler's filter adds
    // at the ends.
    EXPECT_NEAR(static_cast<double>(h.frames), 24000.0, 48.0);
}

const RefusedCase refused_cases[] = {
    {192000, 2, 441, "Rate 192000 Hz non available"},
    {48000, 6, 551, "Channels count non available"},
};

INSTANTIATE_TEST_SUITE_P(Kernel, EmulatedRefused,
                         ::testing::Combine(::testing::ValuesIn(cards),
                                            ::testing::ValuesIn(refused_cases)),
                         card_case_name<RefusedCase>);

// The cards' other rates on hw:: HD Audio takes 16 to 96 kHz, AC'97 8 to
// 48 kHz (USB audio 48 kHz alone). The card takes the samples as they are,
// QEMU resamples them to its 48 kHz file: compared by correlation with the
// tone and by duration.
struct RateCase {
    size_t card; // in cards[]
    unsigned rate;
    double hz; // the tone's; the plain client's is 110 Hz higher
};

void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << cards[c.card].output << "_" << c.rate;
}

class EmulatedRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(EmulatedRates, PlayOnHwAtTheCardsOtherRates)
{
    const RateCase &rc = GetParam();
    const Card &card = cards[rc.card];
    const std::string why = card_missing(card);
    if (!why.empty())
        GTEST_SKIP() << why;
    TestDevice dev;
    const std::string file = dev.path("tone.raw"), plain = dev.path("plain.raw");
    write_file(file, tones(2, rc.rate, rc.rate / 2, rc.hz));
    play_silence(dev, card);
    const CardOutput out(card);
    const Result r = run(dev, {"-q", "-D", hw(card), "-t", "raw", "-f", "S16_LE", "-c", "2", "-r",
                               std::to_string(rc.rate), file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Heard h = heard(out.delivered(), rc.hz);
    // The yardstick: the same half second from the plain client, a tone of
    // its own.
    write_file(plain, tones(2, rc.rate, rc.rate / 2, rc.hz + 110));
    play_silence(dev, card);
    const CardOutput plain_out(card);
    const Result p = run_tool({TUNKIT_PLAIN_PLAY, hw(card), std::to_string(rc.rate), "2", plain});
    ASSERT_EQ(p.status, 0) << p.err;
    const Heard yardstick = heard(plain_out.delivered(), rc.hz + 110);
    std::cout << "the tone arrived after " << h.start << " frames, " << h.frames
              << " frames long (half a second is 24000), correlation " << h.correlation
              << "; the plain client's: " << yardstick.frames << " frames, correlation "
              << yardstick.correlation << "\n";
    ASSERT_GE(h.start, 0) << "no tone arrived";
    ASSERT_GE(yardstick.start, 0) << "no tone of the plain client arrived";
    EXPECT_GT(h.correlation, 0.99);
    // Half a second at 48 kHz, give or take what the resamplers' filters add
    // at the ends.
    EXPECT_NEAR(static_cast<double>(h.frames), 24000.0, 48.0);
}

const RateCase rate_cases[] = {
    {0, 44100, 771},
    {0, 96000, 991},
    {1, 8000, 771},
    {1, 44100, 991},
};

std::string rate_case_name(const ::testing::TestParamInfo<RateCase> &info)
{
    std::ostringstream name;
    PrintTo(info.param, &name);
    return name.str();
}

INSTANTIATE_TEST_SUITE_P(Kernel, EmulatedRates, ::testing::ValuesIn(rate_cases), rate_case_name);

// A VOC file of 8-bit samples at 8 kHz, a rate none of the three cards
// has on hw: at 48 kHz, S16 and stereo (USB audio knows no other), plughw:
// resamples and maps the one channel to both: compared by correlation with
// the tone and by duration.
TEST_P(Emulated, VocPlaysOnPlughw)
{
    const Card &c = GetParam();
    if (!sox_missing().empty())
        GTEST_SKIP() << sox_missing();
    TestDevice dev;
    const std::string raw = dev.path("tone.raw"), voc = dev.path("tone.voc");
    write_file(raw, tones(1, 8000, 4000, 661));
    const Result made = run_tool(with(with({"sox", "-D"}, sox_raw("S16_LE", 1, 8000)),
                                      {raw, "-e", "unsigned", "-b", "8", voc}));
    ASSERT_EQ(made.status, 0) << made.err;
    play_silence(dev, c);
    const CardOutput out(c);
    const Result r = run(dev, {"-q", "-D", plughw(c), voc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Heard h = heard(out.delivered(), 661);
    std::cout << "the tone arrived after " << h.start << " frames, " << h.frames
              << " frames long (half a second is 24000), correlation " << h.correlation << "\n";
    ASSERT_GE(h.start, 0) << "no tone arrived";
    EXPECT_GT(h.correlation, 0.99);
    EXPECT_NEAR(static_cast<double>(h.frames), 24000.0, 48.0);
}

// SIGSTOP holds the program for a second, twice the longest buffer here: the
// card runs dry, and once the program resumes it reports the underrun with
// its length, and plays on to the end of the file. The length counts from the
// stream's trigger time stamp: at least the stop less the buffer's duration,
// and not more than the stream has run. HD Audio's driver stamps that time
// when the stream starts, not when it stops: there the length counts from
// the start.
TEST_P(Emulated, UnderrunAfterStopIsReportedWithItsLength)
{
    const Card &c = GetParam();
    TestDevice dev;
    const std::string file = dev.path("play.raw");
    write_file(file, signal_bytes("S16_LE", 2, 48000 * 3));
    Process p(dev, {"-D", hw(c), "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", "48000", file});
    ASSERT_TRUE(wait_running(substream(c)));
    const auto started = Clock::now();
    std::this_thread::sleep_for(300ms);
    p.signal(SIGSTOP);
    std::this_thread::sleep_for(1000ms);
    p.signal(SIGCONT);
    const double ran_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string marker = "underrun!!! (at least ";
    const size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    const double ms = std::stod(r.err.substr(at + marker.size()));
    const double buffer_ms = 1000.0 * static_cast<double>(c.buffer_frames) / 48000;
    std::cout << c.id << " (buffer " << buffer_ms << " ms, stream ran " << ran_ms
              << " ms until SIGCONT): " << r.err;
    EXPECT_GE(ms, 1000 - buffer_ms - 100) << r.err;
    // The time from the wake-up to the report, a moment in the emulated guest.
    EXPECT_LE(ms, ran_ms + 200) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kernel, Emulated, ::testing::ValuesIn(cards), card_name);

} // namespace
} // namespace tunkit::testing
