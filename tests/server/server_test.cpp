// SPDX-License-Identifier: MIT
// tunout and tunin on a real sound server: a private, headless PipeWire with
// WirePlumber, reached through the PipeWire ALSA plugin as "pipewire" and as
// the "default" device that the plugin's configuration defines. What the
// tool plays is recorded from the sink's monitor; what it records is played
// into the loopback microphone. The server works in 32-bit float at a rate
// fixed per test, so 16-bit, 24-bit and float samples come back bit-exact.
//
// pipewire-alsa drops the last partial graph cycle when a stream drains, so
// every played signal ends with two cycles of silence.
#include "sound_server.h"
#include "test_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr bool decodes = TUNKIT_DECODES;

// A sample format under test: its ALSA name, how sox names its samples,
// and how the sink's monitor is recorded for it (pw-record's name, sox's
// encoding and bits of the recording).
struct SampleFormat {
    const char *alsa;
    const char *encoding;
    unsigned bits;        // per sample in the file
    unsigned significant; // bits that carry the signal
    const char *recorded;
    const char *recorded_encoding;
    unsigned recorded_bits;
};

constexpr SampleFormat s16{"S16_LE", "signed-integer", 16, 16, "s16", "signed-integer", 16};
constexpr SampleFormat s24_3{"S24_3LE", "signed-integer", 24, 24, "s24", "signed-integer", 24};
// 24 significant bits in 32: the server's float keeps no more.
constexpr SampleFormat s32{"S32_LE", "signed-integer", 32, 24, "s32", "signed-integer", 32};
constexpr SampleFormat f32{"FLOAT_LE", "floating-point", 32, 24, "f32", "floating-point", 32};
// Recorded as 16 bits: then silence is zero there too.
constexpr SampleFormat u8{"U8", "unsigned-integer", 8, 8, "s16", "signed-integer", 16};

unsigned bytes_of(const SampleFormat &f)
{
    return f.bits / 8;
}
bool is_float(const SampleFormat &f)
{
    return std::strcmp(f.encoding, "floating-point") == 0;
}
bool is_unsigned(const SampleFormat &f)
{
    return std::strcmp(f.encoding, "unsigned-integer") == 0;
}

// Random samples of `frames` frames, little-endian, none of them silent (so
// that the signal is told apart from the silence around it). Float samples
// are multiples of 2^-23 in [-1, 1).
std::string random_samples(const SampleFormat &f, unsigned channels, unsigned frames, unsigned seed)
{
    std::mt19937 gen(seed);
    const int32_t top = (1 << (f.significant - 1)) - 1;
    std::uniform_int_distribution<int32_t> value(-top, top);
    std::string bytes;
    for (unsigned i = 0; i < frames * channels; ++i) {
        int32_t v = 0;
        while (v == 0)
            v = value(gen);
        unsigned char b[4];
        if (is_float(f)) {
            const float x = static_cast<float>(v) / static_cast<float>(1 << 23);
            std::memcpy(b, &x, 4);
        } else {
            if (is_unsigned(f))
                v += 1 << (f.bits - 1);
            const auto u = static_cast<uint32_t>(v) << (f.bits - f.significant);
            for (int k = 0; k < 4; ++k)
                b[k] = static_cast<unsigned char>(u >> (8 * k));
        }
        bytes.append(reinterpret_cast<const char *>(b), bytes_of(f));
    }
    return bytes;
}

std::string silence(const SampleFormat &f, unsigned channels, unsigned frames)
{
    return std::string(static_cast<size_t>(frames) * channels * bytes_of(f),
                       is_unsigned(f) ? '\x80' : '\0');
}

// The samples as the monitor's recording holds them: 8-bit ones widened to
// 16 bits.
std::string as_recorded(const SampleFormat &f, const std::string &samples)
{
    if (!is_unsigned(f))
        return samples;
    std::string wide;
    for (unsigned char c : samples)
        wide.append(1, '\0').append(1, static_cast<char>(c ^ 0x80));
    return wide;
}

// The mono samples as the stereo sink's monitor gives them back.
std::string both_channels(const std::string &mono, unsigned sample_bytes)
{
    std::string stereo;
    for (size_t i = 0; i < mono.size(); i += sample_bytes)
        stereo.append(mono, i, sample_bytes).append(mono, i, sample_bytes);
    return stereo;
}

bool all_zero(const std::string &s, size_t from, size_t to)
{
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return c == 0; });
}

// `samples` with its all-zero frames left out.
std::string without_silent_frames(const std::string &samples, size_t frame_bytes)
{
    std::string sound;
    for (size_t i = 0; i + frame_bytes <= samples.size(); i += frame_bytes)
        if (!all_zero(samples, i, i + frame_bytes))
            sound.append(samples, i, frame_bytes);
    return sound;
}

// Each signal appears whole in `recorded`, in the given order, and nothing
// but silence is around and between them.
void expect_signals_in_order(const std::string &recorded, const std::vector<std::string> &signals)
{
    size_t from = 0;
    for (size_t i = 0; i < signals.size(); ++i) {
        size_t at = recorded.find(signals[i], from);
        ASSERT_NE(at, std::string::npos)
            << "signal " << i << " (" << signals[i].size() << " bytes) is not whole in the "
            << recorded.size() << " bytes recorded";
        EXPECT_TRUE(all_zero(recorded, from, at)) << "other sound before signal " << i;
        from = at + signals[i].size();
    }
    EXPECT_TRUE(all_zero(recorded, from, recorded.size())) << "other sound after the last signal";
}

// ---------------------------------------------------------------- playback

struct PlayCase {
    const char *name;
    const char *device;
    const char *container; // wav, au, voc, flac or raw
    SampleFormat format;
    unsigned channels, rate;
};

void PrintTo(const PlayCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerPlayback : public ::testing::TestWithParam<PlayCase> {};

TEST_P(ServerPlayback, ReachesTheSinkBitExact)
{
    const PlayCase &c = GetParam();
    if (std::strcmp(c.container, "flac") == 0 && !decodes)
        GTEST_SKIP() << "built without libsndfile";
    SoundServer server(c.rate);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string samples = random_samples(c.format, c.channels, c.rate / 2, 1);
    const std::string played = samples + silence(c.format, c.channels, 2 * server.quantum());
    const std::string file = server.path(std::string("take.") + c.container);
    std::vector<std::string> args = {"-q", "-D", c.device};
    if (std::strcmp(c.container, "raw") == 0) {
        write_file(file, played);
        args.insert(args.end(), {"-t", "raw", "-f", c.format.alsa, "-c", std::to_string(c.channels),
                                 "-r", std::to_string(c.rate)});
    } else {
        write_sound_file(file, played, c.format.encoding, c.format.bits, c.channels, c.rate);
    }
    args.push_back(file);

    auto recorder = server.record_sink(server.path("monitor.wav"), c.format.recorded);
    Result r = run(server.env(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    server.stop_recording(*recorder, server.path("monitor.wav"));

    const std::string recorded =
        samples_of(server.path("monitor.wav"), c.format.recorded_encoding, c.format.recorded_bits);
    const std::string expected = as_recorded(c.format, samples);
    expect_signals_in_order(
        recorded,
        {c.channels == 1 ? both_channels(expected, c.format.recorded_bits / 8) : expected});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ServerPlayback,
    ::testing::Values(PlayCase{"WaveS16", "pipewire", "wav", s16, 2, 48000},
                      PlayCase{"AuS16", "default", "au", s16, 2, 44100},
                      PlayCase{"VocMonoU8", "pipewire", "voc", u8, 1, 8000},
                      PlayCase{"RawS24_3", "default", "raw", s24_3, 2, 48000},
                      PlayCase{"WaveS32", "pipewire", "wav", s32, 2, 44100},
                      PlayCase{"WaveFloat", "default", "wav", f32, 2, 48000},
                      PlayCase{"RawMonoFloat", "pipewire", "raw", f32, 1, 44100},
                      PlayCase{"RawS16At96k", "default", "raw", s16, 2, 96000},
                      PlayCase{"FlacS24_3", "pipewire", "flac", s24_3, 2, 48000}),
    [](const auto &instance) { return std::string(instance.param.name); });

TEST(ServerPlaybackRun, PlaysSeveralFilesInTurn)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    std::vector<std::string> signals, args = {"-q", "-D", "default"};
    const char *containers[] = {"wav", "au", "wav"};
    for (unsigned i = 0; i < 3; ++i) {
        signals.push_back(random_samples(s16, 2, 12000, 10 + i));
        const std::string file = server.path("part" + std::to_string(i) + "." + containers[i]);
        write_sound_file(file, signals.back() + silence(s16, 2, 2 * server.quantum()), s16.encoding,
                         s16.bits, 2, 48000);
        args.push_back(file);
    }
    auto recorder = server.record_sink(server.path("monitor.wav"), "s16");
    Result r = run(server.env(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    server.stop_recording(*recorder, server.path("monitor.wav"));
    expect_signals_in_order(samples_of(server.path("monitor.wav"), s16.encoding, 16), signals);
}

// ----------------------------------------------------------------- capture

// The microphone's link to the program's capture stream, as pw-link shows it.
constexpr const char *capture_linked = "|-> ALSA Capture:input_FR";

struct CaptureCase {
    const char *name;
    const char *device;
    const char *type;        // -t; "stdout": raw to standard output
    const char *tool_format; // -f
    SampleFormat format;     // of the samples in the file
    unsigned rate;
};

void PrintTo(const CaptureCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(ServerCapture, RecordsTheMicrophoneBitExact)
{
    const CaptureCase &c = GetParam();
    if (std::strcmp(c.type, "flac") == 0 && !decodes)
        GTEST_SKIP() << "built without libsndfile";
    SoundServer server(c.rate);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string samples = random_samples(c.format, 2, c.rate / 2, 2);
    const std::string feed = server.path("feed.wav");
    write_sound_file(feed, samples + silence(c.format, 2, 2 * server.quantum()), c.format.encoding,
                     c.format.bits, 2, c.rate);
    const bool to_stdout = std::strcmp(c.type, "stdout") == 0;
    const std::string out = server.path(std::string("take.") + c.type);

    Process tool(server.env(),
                 {"-q", "-D", c.device, "-t", to_stdout ? "raw" : c.type, "-f", c.tool_format, "-c",
                  "2", "-r", std::to_string(c.rate), "-d", "3", to_stdout ? "-" : out},
                 TUNKIT_TUNIN);
    ASSERT_TRUE(server.wait_for_link(capture_linked)) << "the capture stream was not linked";
    EXPECT_EQ(server.play_into_microphone(feed)->wait(10s), 0);
    Result r = tool.wait();
    ASSERT_EQ(r.status, 0) << r.err;

    // Raw data is compared as it is; containers as sox decodes them.
    const std::string recorded =
        to_stdout ? r.out
        : std::strcmp(c.type, "raw") == 0
            ? read_file(out)
            : samples_of(out, c.format.recorded_encoding, c.format.recorded_bits);
    expect_signals_in_order(recorded, {as_recorded(c.format, samples)});
}

INSTANTIATE_TEST_SUITE_P(
    Types, ServerCapture,
    ::testing::Values(CaptureCase{"WaveS16", "pipewire", "wav", "S16_LE", s16, 48000},
                      CaptureCase{"AuS16", "default", "au", "S16_BE", s16, 44100},
                      CaptureCase{"VocU8", "pipewire", "voc", "U8", u8, 8000},
                      CaptureCase{"RawS24_3", "default", "raw", "S24_3LE", s24_3, 48000},
                      CaptureCase{"StdoutS16", "pipewire", "stdout", "S16_LE", s16, 44100},
                      CaptureCase{"WaveS32", "pipewire", "wav", "S32_LE", s32, 48000},
                      CaptureCase{"WaveFloat", "default", "wav", "FLOAT_LE", f32, 48000},
                      CaptureCase{"RawS16At96k", "pipewire", "raw", "S16_LE", s16, 96000},
                      CaptureCase{"FlacS16", "default", "flac", "S16_LE", s16, 44100}),
    [](const auto &instance) { return std::string(instance.param.name); });

// The program's playback stream linked to the sink, as pw-link shows it.
constexpr const char *playback_linked = "|-> tunkit_sink:playback_FR";

// The samples of a series take-01.wav, take-02.wav, ... in the server's
// directory, one string per file.
std::vector<std::string> series_samples(const SoundServer &server)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(server.path("")))
        if (entry.path().filename().string().starts_with("take-"))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> samples;
    for (const auto &f : files)
        samples.push_back(samples_of(f, s16.encoding, s16.bits));
    return samples;
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string all;
    for (const auto &p : parts)
        all += p;
    return all;
}

size_t parts_with_sound(const std::vector<std::string> &parts)
{
    return static_cast<size_t>(std::count_if(parts.begin(), parts.end(), [](const std::string &p) {
        return !all_zero(p, 0, p.size());
    }));
}

class ServerSeries : public ::testing::Test {
protected:
    // Two seconds of signal, played into the microphone while `args` records.
    void record(const std::vector<std::string> &args, const std::vector<int> &usr1_after_ms)
    {
        if (!server_.running())
            GTEST_SKIP() << "no PipeWire server: " << server_.problem();
        samples_ = random_samples(s16, 2, 2 * 48000, 3);
        const std::string feed = server_.path("feed.wav");
        write_sound_file(feed, samples_ + silence(s16, 2, 2 * server_.quantum()), s16.encoding, 16,
                         2, 48000);
        std::vector<std::string> all = {"-q",    "-D", "pipewire", "-f", "S16_LE", "-r",
                                        "48000", "-c", "2",        "-d", "4"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(server_.path("take.wav"));
        Process tool(server_.env(), all, TUNKIT_TUNIN);
        ASSERT_TRUE(server_.wait_for_link(capture_linked)) << "the capture stream was not linked";
        auto player = server_.play_into_microphone(feed);
        auto start = std::chrono::steady_clock::now();
        for (int ms : usr1_after_ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            tool.signal(SIGUSR1);
        }
        EXPECT_EQ(player->wait(10s), 0);
        Result r = tool.wait();
        ASSERT_EQ(r.status, 0) << r.err;
    }

    SoundServer server_{48000};
    std::string samples_;
};

TEST_F(ServerSeries, FileChangesOnSigusr1LoseNothing)
{
    record({}, {600, 1200});
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto parts = series_samples(server_);
    EXPECT_EQ(parts.size(), 3u);
    EXPECT_GE(parts_with_sound(parts), 2u) << "no change of file fell inside the signal";
    expect_signals_in_order(joined(parts), {samples_});
}

TEST_F(ServerSeries, TimeSplitSeriesLosesNothing)
{
    record({"--max-file-time=1"}, {});
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto parts = series_samples(server_);
    EXPECT_EQ(parts.size(), 4u);
    EXPECT_GE(parts_with_sound(parts), 2u);
    expect_signals_in_order(joined(parts), {samples_});
}

// ----------------------------------------------------------- the server's rate

TEST(ServerRate, FileRateDiffersFromTheServers)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string file = server.path("tone.wav");
    ASSERT_EQ(run_tool({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "1",
                        "sine", "1000", "vol", "0.5"})
                  .status,
              0);
    auto recorder = server.record_sink(server.path("monitor.wav"), "s16");
    Result r = run(server.env(), {"-v", "-D", "pipewire", file});
    EXPECT_EQ(r.status, 0) << r.err;
    server.stop_recording(*recorder, server.path("monitor.wav"));
    // The setup shows the file's rate: the server's resampler does the rest.
    EXPECT_THAT(r.out + r.err, HasSubstr("Rate 44100 Hz"));
    EXPECT_THAT(r.out + r.err, ::testing::ContainsRegex("rate +: 44100\n"));

    // One second at the server's rate, and still a 1 kHz tone: 2000 sign
    // changes of the left channel.
    const std::string recorded = samples_of(server.path("monitor.wav"), s16.encoding, 16);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 4 <= recorded.size(); i += 4) {
        int16_t v;
        std::memcpy(&v, recorded.data() + i, 2);
        left.push_back(v);
    }
    auto first = std::find_if(left.begin(), left.end(), [](int16_t v) { return v != 0; });
    auto last = std::find_if(left.rbegin(), left.rend(), [](int16_t v) { return v != 0; }).base();
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first), 48000.0, 2.0 * server.quantum());
    int changes = 0;
    for (auto it = first + 1; it < last; ++it)
        changes += (*(it - 1) < 0) != (*it < 0);
    EXPECT_NEAR(changes, 2000, 20);
}

// ---------------------------------------------------- stops and a lost server

// The longest run of silent frames strictly inside the sound of `recorded`:
// its first and its past-the-end byte offsets, {0, 0} where there is none.
std::pair<size_t, size_t> longest_inner_silence(const std::string &recorded, size_t frame_bytes)
{
    std::pair<size_t, size_t> longest{0, 0};
    size_t run_start = 0;
    bool sound_seen = false, in_run = false;
    for (size_t i = 0; i + frame_bytes <= recorded.size(); i += frame_bytes) {
        const bool silent = all_zero(recorded, i, i + frame_bytes);
        if (silent && sound_seen && !in_run) {
            in_run = true;
            run_start = i;
        } else if (!silent) {
            if (in_run && i - run_start > longest.second - longest.first)
                longest = {run_start, i};
            in_run = false;
            sound_seen = true;
        }
    }
    return longest;
}

// SIGSTOP for longer than the buffer (0.5 s by default), then SIGCONT. The
// PipeWire plugin's own thread stops with the program, so it sees no xrun
// and reports none: the server plays silence meanwhile, or drops what the
// microphone delivers. The program goes on from where it stood.
//
// The plugin's thread may be stopped in the middle of a graph cycle, and
// the server can then lose that one cycle at the resume: a loss the program
// cannot see or mend. So the sound before the gap must be the samples'
// start and the sound after it their end, with nothing doubled and at most
// one cycle missing between them. One of the program's chunks (a period,
// 6000 frames here) is far longer than a cycle, so a chunk the program
// skipped or wrote twice still fails.
TEST(ServerStopped, PlayerStoppedLongerThanItsBufferRecovers)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string samples = random_samples(s16, 2, 3 * 48000, 4);
    const std::string file = server.path("take.wav");
    write_sound_file(file, samples + silence(s16, 2, 2 * server.quantum()), s16.encoding, 16, 2,
                     48000);
    auto recorder = server.record_sink(server.path("monitor.wav"), "s16");
    Process tool(server.env(), {"-D", "pipewire", file});
    ASSERT_TRUE(server.wait_for_link(playback_linked)) << "the playback stream was not linked";
    std::this_thread::sleep_for(300ms);
    tool.signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    tool.signal(SIGCONT);
    Result r = tool.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    server.stop_recording(*recorder, server.path("monitor.wav"));
    const std::string recorded = samples_of(server.path("monitor.wav"), s16.encoding, 16);
    const auto [gap_start, gap_end] = longest_inner_silence(recorded, 4);
    ASSERT_GE(gap_end - gap_start, 4u * 48000 / 2) << "no gap: the stop did not last";
    const std::string before = without_silent_frames(recorded.substr(0, gap_start), 4);
    const std::string after = without_silent_frames(recorded.substr(gap_end), 4);
    EXPECT_EQ(samples.compare(0, before.size(), before), 0)
        << "the sound before the stop is not the samples' start (" << before.size() / 4
        << " frames)";
    ASSERT_LE(after.size(), samples.size());
    EXPECT_EQ(samples.compare(samples.size() - after.size(), after.size(), after), 0)
        << "the sound after the stop is not the samples' end (" << after.size() / 4 << " frames)";
    ASSERT_LE(before.size() + after.size(), samples.size()) << "frames doubled at the stop";
    const size_t lost = (samples.size() - before.size() - after.size()) / 4;
    EXPECT_LE(lost, server.quantum())
        << "frames lost at the stop: " << before.size() / 4 << " before it, " << after.size() / 4
        << " after it, of " << samples.size() / 4;
}

TEST(ServerStopped, RecorderStoppedLongerThanItsBufferRecovers)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string samples = random_samples(s16, 2, 3 * 48000, 5);
    const std::string feed = server.path("feed.wav");
    write_sound_file(feed, samples + silence(s16, 2, 2 * server.quantum()), s16.encoding, 16, 2,
                     48000);
    const std::string out = server.path("take.wav");
    Process tool(server.env(),
                 {"-D", "pipewire", "-f", "S16_LE", "-r", "48000", "-c", "2", "-d", "4", out},
                 TUNKIT_TUNIN);
    ASSERT_TRUE(server.wait_for_link(capture_linked)) << "the capture stream was not linked";
    auto player = server.play_into_microphone(feed);
    std::this_thread::sleep_for(300ms);
    tool.signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    tool.signal(SIGCONT);
    EXPECT_EQ(player->wait(10s), 0);
    Result r = tool.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // Four seconds in the file all the same: the signal's start before the
    // stop and its end after it, each whole, and the middle lost.
    const std::string recorded = samples_of(out, s16.encoding, 16);
    EXPECT_EQ(recorded.size(), 4u * 48000 * 4);
    const std::string sound = without_silent_frames(recorded, 4);
    ASSERT_GT(sound.size(), 2u * 4 * 4800);
    EXPECT_EQ(samples.find(sound.substr(0, 4 * 4800)), 0u);
    EXPECT_EQ(samples.rfind(sound.substr(sound.size() - 4 * 4800)), samples.size() - 4 * 4800);
    EXPECT_LT(sound.size(), samples.size());
}

struct LostServerCase {
    const char *name;
    bool capture;
};

void PrintTo(const LostServerCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerLost : public ::testing::TestWithParam<LostServerCase> {};

// The server goes away under a running program: a clear error and status 1,
// no endless xrun reports, and a capture file whose header says what it holds.
TEST_P(ServerLost, EndsWithAnErrorAndACompleteFile)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string file = server.path("take.wav");
    std::unique_ptr<Process> tool;
    if (GetParam().capture) {
        tool = std::make_unique<Process>(server.env(),
                                         std::vector<std::string>{"-D", "pipewire", "-f", "S16_LE",
                                                                  "-r", "48000", "-c", "2", "-d",
                                                                  "10", file},
                                         TUNKIT_TUNIN);
    } else {
        write_sound_file(file, random_samples(s16, 2, 10 * 48000, 6), s16.encoding, 16, 2, 48000);
        tool = std::make_unique<Process>(server.env(),
                                         std::vector<std::string>{"-D", "pipewire", file});
    }
    ASSERT_TRUE(server.wait_for_link(GetParam().capture ? capture_linked : playback_linked));
    std::this_thread::sleep_for(500ms);
    server.stop();
    Result r = tool->wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("xrun: prepare error: No such device"));
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    if (GetParam().capture) {
        const std::string bytes = read_file(file);
        ASSERT_GT(bytes.size(), 44u + 4 * 4800);
        uint32_t data_length;
        std::memcpy(&data_length, bytes.data() + 40, 4);
        EXPECT_EQ(data_length, bytes.size() - 44);
        EXPECT_EQ(samples_of(file, s16.encoding, 16).size(), bytes.size() - 44);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ServerLost,
                         ::testing::Values(LostServerCase{"Playback", false},
                                           LostServerCase{"Capture", true}),
                         [](const auto &instance) { return std::string(instance.param.name); });

// ------------------------------------------------------------------ Ctrl-C

struct InterruptCase {
    const char *name;
    bool capture;
    const char *buffer_time; // -B, µs
};

void PrintTo(const InterruptCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerInterrupt : public ::testing::TestWithParam<InterruptCase> {};

// SIGINT ends the program at once, whatever its buffer holds. The bound is
// the behaviour asked for, 50 ms from the signal to the exit; the time is
// taken around the harness's wait, whose polling adds up to 10 ms, which the
// bound allows on top. It holds for the best of three tries, so that one try
// a loaded machine happens to hold up cannot fail the test; every try must
// still end before a drain of the buffer could have (375 ms at the least).
TEST_P(ServerInterrupt, StopsWithin50ms)
{
    using Ms = std::chrono::duration<double, std::milli>;
    const InterruptCase &c = GetParam();
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    const std::string file = server.path("take.wav");
    std::vector<std::string> args = {"-D", "pipewire", "-B", c.buffer_time};
    if (c.capture) {
        args.insert(args.end(), {"-f", "S16_LE", "-r", "48000", "-c", "2", "-d", "10", file});
    } else {
        write_sound_file(file, random_samples(s16, 2, 10 * 48000, 8), s16.encoding, 16, 2, 48000);
        args.push_back(file);
    }
    Ms best{1e9};
    for (int attempt = 0; attempt < 3; attempt++) {
        Process tool(server.env(), args, c.capture ? TUNKIT_TUNIN : TUNKIT_TUNOUT);
        ASSERT_TRUE(server.wait_for_link(c.capture ? capture_linked : playback_linked));
        std::this_thread::sleep_for(700ms); // past the buffer's first filling
        const auto signalled = std::chrono::steady_clock::now();
        tool.signal(SIGINT);
        Result r = tool.wait();
        const Ms took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Aborted by signal Interrupt..."));
        EXPECT_LT(took, 375ms) << took.count() << " ms";
        best = std::min(best, took);
        // The stream of this try is gone before the next one looks for a link.
        ASSERT_TRUE(server.wait_for_unlink(c.capture ? capture_linked : playback_linked));
    }
    EXPECT_LT(best, 50ms + 10ms) << best.count() << " ms, the best of three";
}

INSTANTIATE_TEST_SUITE_P(Directions, ServerInterrupt,
                         ::testing::Values(InterruptCase{"Playback", false, "500000"},
                                           InterruptCase{"PlaybackLongBuffer", false, "2000000"},
                                           InterruptCase{"Capture", true, "500000"},
                                           InterruptCase{"CaptureLongBuffer", true, "2000000"}),
                         [](const auto &instance) { return std::string(instance.param.name); });

// ------------------------------------------------------------------ listing

TEST(ServerListing, ListsThePipewireDevices)
{
    SoundServer server(48000);
    if (!server.running())
        GTEST_SKIP() << "no PipeWire server: " << server.problem();
    Result r = run(server.env(), {"-L"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\npipewire\n    PipeWire Sound Server\n"));
    EXPECT_THAT(
        r.out, HasSubstr("\ndefault\n    Default ALSA Output (currently PipeWire Media Server)\n"));
}

} // namespace
} // namespace tunkit::testing
