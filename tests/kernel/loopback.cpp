// SPDX-License-Identifier: MIT
// Helpers of the kernel tier; see loopback.h.
#include "loopback.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace tunkit::testing {

bool have_card(const std::string &id)
{
    return std::filesystem::exists("/proc/asound/" + id);
}

std::string sox_missing()
{
    static const std::string why = [] {
        const Result r = run_tool({"sox", "--version"});
        return r.status == 0 ? std::string() : "sox does not run here: " + r.err;
    }();
    return why;
}

bool wait_running(const std::string &substream, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/asound/" + substream + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("state: RUNNING", 0) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

size_t sample_size(const std::string &format)
{
    if (format == "U8")
        return 1;
    if (format == "S16_LE" || format == "S16_BE")
        return 2;
    if (format == "S24_3LE")
        return 3;
    if (format == "S32_LE" || format == "FLOAT_LE")
        return 4;
    throw std::invalid_argument("no test signal for format " + format);
}

std::string silence_sample(const std::string &format)
{
    std::string s(sample_size(format), '\0');
    if (format == "U8")
        s[0] = static_cast<char>(0x80);
    return s;
}

namespace {

// One sample of `format` from a 16-bit value.
void put_sample(const std::string &format, int16_t v, std::string &out)
{
    const auto u = static_cast<uint16_t>(v);
    auto byte = [&out](unsigned b) { out += static_cast<char>(b & 0xff); };
    if (format == "U8") {
        byte(static_cast<unsigned>((u >> 8) ^ 0x80));
    } else if (format == "S16_LE") {
        byte(u);
        byte(u >> 8);
    } else if (format == "S16_BE") {
        byte(u >> 8);
        byte(u);
    } else if (format == "S24_3LE") {
        byte(0);
        byte(u);
        byte(u >> 8);
    } else if (format == "S32_LE") {
        byte(0);
        byte(0);
        byte(u);
        byte(u >> 8);
    } else if (format == "FLOAT_LE") {
        const float f = static_cast<float>(v) / 32768.0F;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int i = 0; i < 4; i++)
            byte(bits >> (8 * i));
    } else {
        throw std::invalid_argument("no test signal for format " + format);
    }
}

} // namespace

std::string signal_bytes(const std::string &format, unsigned channels, long long frames)
{
    std::string out;
    out.reserve(static_cast<size_t>(frames) * channels * sample_size(format));
    uint32_t state = 0x2545f491;
    for (long long i = 0; i < frames; i++)
        for (unsigned c = 0; c < channels; c++) {
            state = state * 1664525U + 1013904223U;
            // Within ±30000, and loud in every channel of the first frame, so
            // that even an 8-bit sample of it is not silence.
            auto v = static_cast<int16_t>(static_cast<int>(state >> 16) % 60001 - 30000);
            if (i == 0)
                v = static_cast<int16_t>(v < 0 ? v - 2000 : v + 2000);
            put_sample(format, v, out);
        }
    return out;
}

Args sox_raw(const std::string &format, unsigned channels, unsigned rate)
{
    Args a = {"-t", "raw", "-c", std::to_string(channels), "-r", std::to_string(rate)};
    if (format == "U8")
        return with(a, {"-e", "unsigned", "-b", "8"});
    if (format == "S16_LE")
        return with(a, {"-e", "signed", "-b", "16", "-L"});
    if (format == "S16_BE")
        return with(a, {"-e", "signed", "-b", "16", "-B"});
    if (format == "S24_3LE")
        return with(a, {"-e", "signed", "-b", "24", "-L"});
    if (format == "S32_LE")
        return with(a, {"-e", "signed", "-b", "32", "-L"});
    if (format == "FLOAT_LE")
        return with(a, {"-e", "floating-point", "-b", "32", "-L"});
    throw std::invalid_argument("no sox encoding for format " + format);
}

Arrival arrival(const std::string &captured, const std::string &played, const std::string &format,
                unsigned channels)
{
    if (channels == 0)
        throw std::invalid_argument("no arrival of a stream without channels");
    const size_t frame = sample_size(format) * channels;
    std::string silent_frame;
    for (unsigned c = 0; c < channels; c++)
        silent_frame += silence_sample(format);
    auto silent = [&](size_t at) { return captured.compare(at, frame, silent_frame) == 0; };

    Arrival a;
    a.played_frames = static_cast<long long>(played.size() / frame);
    const size_t frames = captured.size() / frame;
    // The sound starts where its first frames are: the capture may begin
    // with what its ring held before, not only with silence.
    const std::string start = played.substr(0, std::min<size_t>(played.size(), 8 * frame));
    size_t at = 0;
    while (at < frames && captured.compare(at * frame, start.size(), start) != 0)
        at++;
    a.leading_frames = static_cast<long long>(at);
    size_t matched = 0;
    while (at + matched < frames && matched < static_cast<size_t>(a.played_frames) &&
           captured.compare((at + matched) * frame, frame, played, matched * frame, frame) == 0)
        matched++;
    a.matched_frames = static_cast<long long>(matched);
    a.frames_after = static_cast<long long>(frames - std::min(frames, at + matched));

    std::unordered_set<std::string> earlier;
    for (size_t i = 0; i < static_cast<size_t>(a.played_frames); i++)
        earlier.insert(played.substr(i * frame, frame));
    for (size_t i = 0; i < frames; i++) {
        if ((i >= at && i < at + matched) || silent(i * frame))
            continue;
        const bool stale = earlier.count(captured.substr(i * frame, frame)) > 0;
        a.stale_frames += stale;
        a.rest_silent = a.rest_silent && stale;
    }
    return a;
}

std::string describe(const Arrival &a)
{
    std::ostringstream s;
    s << a.leading_frames << " frames, then " << a.matched_frames << " of the " << a.played_frames
      << " played frames in order, then " << a.frames_after << " frames; outside the sound "
      << (a.rest_silent ? "silence" : "not only silence") << " and " << a.stale_frames
      << " repeated played frames";
    return s.str();
}

std::string name_of(const LoopCase &c)
{
    std::string n = c.container + "_" + c.format + "_" + std::to_string(c.channels) + "ch_" +
                    std::to_string(c.rate);
    for (const std::string &o : c.play_options)
        n += "_" + o.substr(1);
    if (!c.held_to.empty())
        n += "_to_" + c.held_to;
    if (c.plug)
        n += "_plughw";
    if (!c.record_type.empty())
        n += "_into_" + c.record_type;
    return n;
}

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << name_of(c);
}

std::vector<LoopCase> loop_cases()
{
    std::vector<LoopCase> cases;
    for (const char *format : {"U8", "S16_LE", "S24_3LE", "S32_LE", "FLOAT_LE"})
        for (unsigned channels : {1U, 2U, 6U})
            cases.push_back({format, channels, "raw", {}, {}});
    // Containers, each in a format of its own.
    cases.push_back({"S16_LE", 2, "wav", {}, {}});
    cases.push_back({"FLOAT_LE", 6, "wav", {}, {}});
    cases.push_back({"S16_LE", 1, "au", {}, {}});
    // VOC keeps the rate as a divisor of 1 MHz.
    cases.push_back({"U8", 1, "voc", {}, {}, 8000});
    // The kernel's ring buffer mapped, and non-blocking writes.
    cases.push_back({"S16_LE", 2, "raw", {"-M"}, {}});
    cases.push_back({"S32_LE", 6, "raw", {"-M"}, {}});
    cases.push_back({"S16_LE", 2, "raw", {"-N"}, {}});
    cases.push_back({"S16_LE", 2, "raw", {"-M", "-N"}, {}});
    // The loopback held to a format the file does not have: the program
    // converts.
    cases.push_back({"S16_LE", 2, "raw", {}, "S32_LE"});
    cases.push_back({"U8", 1, "raw", {}, "S16_LE"});
    cases.push_back({"S24_3LE", 2, "raw", {}, "S32_LE"});
    cases.push_back({"S16_LE", 1, "au", {}, "S32_LE"});
    cases.push_back({"S16_LE", 2, "raw", {"-M"}, "S32_LE"});
    // The same through plughw: the library converts, the program sends the
    // file's own format.
    cases.push_back({"S16_LE", 2, "raw", {}, "S32_LE", 48000, true});
    cases.push_back({"S24_3LE", 6, "raw", {}, "S32_LE", 48000, true});
    cases.push_back({"S16_LE", 2, "wav", {}, {}, 48000, true});
    // Decoded by libsndfile on the way in, encoded by it on the way out: a
    // lossless round trip, 16 and 24 bits.
    cases.push_back({"S16_LE", 2, "flac", {}, {}, 48000, false, "flac"});
    cases.push_back({"S24_3LE", 2, "flac", {}, {}, 48000, false, "flac"});
    return cases;
}

namespace {

// The capture's format: that of the file, unless the case holds the loopback
// to another; AU keeps its samples big-endian.
std::string held_format(const LoopCase &c)
{
    if (!c.held_to.empty())
        return c.held_to;
    return c.container == "au" ? "S16_BE" : c.format;
}

// What the case alone tells of its files: the capture's format, the options
// for raw data and the frames of sound (the last chunk a partial one).
LoopFiles described(const LoopCase &c)
{
    LoopFiles f;
    f.held = held_format(c);
    if (c.container == "raw")
        f.play = {"-t", "raw",
                  "-f", c.format,
                  "-c", std::to_string(c.channels),
                  "-r", std::to_string(c.rate)};
    f.frames = c.rate / 2 + 333;
    return f;
}

} // namespace

bool needs_sox(const LoopCase &c)
{
    // Raw data in the capture's own format arrives as it is.
    return !(c.container == "raw" && held_format(c) == c.format && c.record_type.empty());
}

LoopFiles make_loop_files(const LoopCase &c, const std::string &dir)
{
    LoopFiles f = described(c);
    // The loopback, as it stops at the end of a drain, now and then hands the
    // capture silence in place of the last period it was given (the program
    // has written every frame and the drain waited for all of them). A quarter
    // second of silence at the end of the file, longer than a period, keeps
    // that loss out of the samples compared.
    const long long silent_samples = static_cast<long long>(c.rate / 4) * c.channels;
    std::string data = signal_bytes(c.format, c.channels, f.frames);
    for (long long i = 0; i < silent_samples; i++)
        data += silence_sample(c.format);
    const std::string raw = dir + "/in.raw";
    write_file(raw, data);
    f.file = raw;
    const size_t sound_bytes = static_cast<size_t>(f.frames) * c.channels * sample_size(f.held);
    f.expected = data.substr(0, sound_bytes);
    if (!needs_sox(c))
        return f;

    const Args raw_args = sox_raw(c.format, c.channels, c.rate);
    if (c.container != "raw") {
        f.file = dir + "/in." + c.container;
        Args make = with(with({"sox", "-D"}, raw_args), {raw});
        if (c.container == "au")
            make = with(make, {"-B"});
        const Result made = run_tool(with(make, {f.file}));
        if (made.status != 0)
            throw std::runtime_error("sox cannot make " + f.file + ": " + made.err);
    }
    // What the capture must hold: the file's samples as sox decodes them, in
    // the capture's format.
    Args decode = {"sox", "-D"};
    if (c.container == "raw")
        decode = with(decode, raw_args);
    decode = with(with(decode, {f.file}), sox_raw(f.held, c.channels, c.rate));
    const Result decoded = run_tool(with(decode, {"-"}));
    if (decoded.status != 0 ||
        decoded.out.size() !=
            sound_bytes + static_cast<size_t>(silent_samples) * sample_size(f.held))
        throw std::runtime_error("sox cannot decode " + f.file + " as " + f.held + ": " +
                                 decoded.err);
    f.expected = decoded.out.substr(0, sound_bytes);
    return f;
}

void store_loop_files(const LoopCase &c, const LoopFiles &files, const std::string &dir)
{
    const std::string base = dir + "/" + name_of(c);
    std::filesystem::copy_file(files.file, base + ".play",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(base + ".expected", files.expected);
}

bool stored_loop_files(const LoopCase &c, const std::string &dir, LoopFiles &files)
{
    const std::string base = dir + "/" + name_of(c);
    if (!std::filesystem::exists(base + ".play") || !std::filesystem::exists(base + ".expected"))
        return false;
    files = described(c);
    files.file = base + ".play";
    files.expected = read_file(base + ".expected");
    return true;
}

} // namespace tunkit::testing
