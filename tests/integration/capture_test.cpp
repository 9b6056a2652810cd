// SPDX-License-Identifier: MIT
// Recording through the real program on the test device: every frame the
// device delivered is in the files, in order, in the I/O format, and each
// container header is read back by a third-party reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

namespace fs = std::filesystem;

// What a third-party reader makes of a capture file.
struct Decoded {
    unsigned channels = 0, width = 0, rate = 0;
    long long frames = 0;
    std::string data; // the sample bytes as they lie in the file
};

// Python's wave (WAVE) and sunau (AU) modules, one run for many files: for
// each a header line, then its data.
constexpr const char *python_reader = R"(import sys, warnings
warnings.simplefilter('ignore')
import wave, sunau
for path in sys.argv[2:]:
    f = (wave if sys.argv[1] == 'wav' else sunau).open(path, 'rb')
    n = f.getnframes()
    data = f.readframes(n)
    sys.stdout.write('%d %d %d %d %d\n' % (f.getnchannels(), f.getsampwidth(), f.getframerate(), n, len(data)))
    sys.stdout.flush()
    sys.stdout.buffer.write(data)
    sys.stdout.flush()
)";

std::vector<Decoded> python_read(const std::string &type, const std::vector<std::string> &paths)
{
    std::vector<std::string> argv = {"python3", "-c", python_reader, type};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const Result r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Decoded> all;
    for (size_t at = 0; at < r.out.size();) {
        const size_t eol = r.out.find('\n', at);
        if (eol == std::string::npos)
            break;
        Decoded d;
        size_t len = 0;
        std::istringstream(r.out.substr(at, eol - at)) >> d.channels >> d.width >> d.rate >>
            d.frames >> len;
        d.data = r.out.substr(eol + 1, len);
        at = eol + 1 + len;
        all.push_back(d);
    }
    EXPECT_EQ(all.size(), paths.size());
    return all;
}

Decoded python_read(const std::string &type, const std::string &path)
{
    const auto all = python_read(type, std::vector<std::string>{path});
    return all.empty() ? Decoded{} : all.front();
}

// sox for VOC: the header by --i, the data as raw samples of the file's own
// encoding. The length comes from the sound data block, which sox --i does not
// report.
Decoded sox_read(const std::string &path)
{
    Decoded d;
    const auto info = [&](const char *flag) {
        const Result r = run_tool({"sox", "--i", flag, path});
        EXPECT_EQ(r.status, 0) << r.err;
        return std::stoll(r.out.empty() ? "0" : r.out);
    };
    d.channels = static_cast<unsigned>(info("-c"));
    d.rate = static_cast<unsigned>(info("-r"));
    d.width = static_cast<unsigned>(info("-b")) / 8;
    const Result raw = run_tool({"sox", "-V1", path, "-t", "raw", "-"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    d.data = raw.out;
    // First block: type, 24-bit length (the body: 2 bytes of time constant
    // and packing, then the samples).
    const std::string file = read_file(path);
    const size_t block = file.size() >= 26
                             ? static_cast<uint8_t>(file[20]) | static_cast<uint8_t>(file[21]) << 8
                             : 0;
    if (block + 4 <= file.size() && file[block] == 1) {
        const auto byte = [&](size_t k) {
            return static_cast<long long>(static_cast<uint8_t>(file[k]));
        };
        const long long body = byte(block + 1) | byte(block + 2) << 8 | byte(block + 3) << 16;
        d.frames = d.channels && d.width ? (body - 2) / (d.channels * d.width) : 0;
    } else {
        ADD_FAILURE() << path << ": no sound data block";
    }
    return d;
}

struct FileType {
    const char *option; // -t
    const char *format; // -f, also the device format
    unsigned channels;
    const char *ext;
    unsigned rate; // an odd rate makes an odd total of a 1 s capture in odd-sized frames
};

constexpr FileType types[] = {
    {"wav", "S16_LE", 2, "wav", 8001},
    {"au", "S16_BE", 1, "au", 8001},
    // VOC keeps the rate as a time constant: 8000 Hz is one of its exact rates.
    {"voc", "U8", 1, "voc", 8000},
    // 9-byte frames: an odd total is raised by a whole frame.
    {"raw", "S24_3LE", 3, "raw", 8001},
};

unsigned sample_bytes(const char *format)
{
    return static_cast<unsigned>(pattern_bytes(format, 1, 0, 1).size());
}

// The samples of a capture file of the given type, checked against its header.
std::string data_of(const FileType &t, const std::string &path, unsigned rate)
{
    if (!strcmp(t.option, "raw"))
        return read_file(path);
    const Decoded d = !strcmp(t.option, "voc") ? sox_read(path) : python_read(t.option, path);
    EXPECT_EQ(d.channels, t.channels) << path;
    EXPECT_EQ(d.rate, rate) << path;
    EXPECT_EQ(d.width, sample_bytes(t.format)) << path;
    EXPECT_EQ(static_cast<long long>(d.data.size()),
              d.frames * static_cast<long long>(d.channels * d.width))
        << path << ": data length in the header differs from the data";
    // Nothing lies beyond the data the header announces.
    const std::string file = read_file(path);
    if (!strcmp(t.option, "wav")) {
        EXPECT_EQ(file.size(), file.find("data") + 8 + d.data.size()) << path;
    } else if (!strcmp(t.option, "au")) {
        size_t offset = 0;
        for (int k = 4; k < 8 && file.size() >= 8; ++k)
            offset = offset << 8 | static_cast<uint8_t>(file[k]);
        EXPECT_EQ(file.size(), offset + d.data.size()) << path;
    }
    return d.data;
}

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() { dev.add(pcm_spec()); }

    static PcmSpec pcm_spec()
    {
        PcmSpec s;
        s.formats = {"U8", "S16_LE", "S16_BE", "S24_3LE", "S32_LE"};
        return s;
    }

    Result tunin(std::vector<std::string> args) { return run(dev, args, {}, TUNKIT_TUNIN); }

    // Args of a capture of the given type at `rate` Hz, in chunks of `period` frames.
    static std::vector<std::string> args_of(const FileType &t, unsigned rate, unsigned period)
    {
        return {"-q",
                "-t",
                t.option,
                "-f",
                t.format,
                "-c",
                std::to_string(t.channels),
                "-r",
                std::to_string(rate),
                "--period-size=" + std::to_string(period),
                "--buffer-size=" + std::to_string(4 * period)};
    }

    // A capture of the given type with `extra` arguments; it must succeed.
    Result record(const FileType &t, unsigned rate, unsigned period,
                  const std::vector<std::string> &extra)
    {
        auto args = args_of(t, rate, period);
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = tunin(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }

    TestDevice dev;
};

// -d 1: a second of frames, the last chunk partial; an odd byte total is
// raised by one frame.
long long timed_frames(const FileType &t)
{
    const long long bytes = static_cast<long long>(t.rate) * t.channels * sample_bytes(t.format);
    return bytes % 2 ? t.rate + 1 : t.rate;
}

TEST_F(CaptureTest, TimedFileHoldsExactlyTheDeliveredFrames)
{
    if (const std::string missing = missing_tools({"sox", "python3"}); !missing.empty())
        GTEST_SKIP() << missing;
    for (const FileType &t : types) {
        SCOPED_TRACE(t.option);
        const std::string file = dev.path(std::string("take.") + t.ext);
        record(t, t.rate, 3000, {"-d", "1", file});
        EXPECT_EQ(data_of(t, file, t.rate),
                  pattern_bytes(t.format, t.channels, 0, timed_frames(t)));
    }
}

TEST_F(CaptureTest, ExistingFileKeepsNoOldBytes)
{
    const std::string file = dev.path("take.raw");
    write_file(file, std::string(100000, 'x'));
    const Result r = tunin({"-q", "-t", "raw", "-d", "1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), pattern_bytes("U8", 1, 0, 8000));
}

TEST_F(CaptureTest, StandardOutputCarriesHeaderAndData)
{
    if (const std::string missing = missing_tools({"sox", "python3"}); !missing.empty())
        GTEST_SKIP() << missing;
    for (const FileType &t : types) {
        SCOPED_TRACE(t.option);
        const Result r = record(t, t.rate, 1000, {"-d", "1"});
        const std::string file = dev.path(std::string("stdout.") + t.ext);
        write_file(file, r.out);
        EXPECT_EQ(data_of(t, file, t.rate),
                  pattern_bytes(t.format, t.channels, 0, timed_frames(t)));
    }
}

// Standard output takes no more than one file of the type may hold: an
// untimed VOC stream ends by itself after 16000000 data bytes.
TEST_F(CaptureTest, StandardOutputStopsAtTheTypeLimit)
{
    const Result r = record(types[2], 192000, 8192, {});
    constexpr size_t header = 26 + 4 + 2;
    ASSERT_EQ(r.out.size(), header + 16000000);
    EXPECT_TRUE(r.out.substr(header) == pattern_bytes("U8", 1, 0, 16000000));
}

TEST_F(CaptureTest, SixteenBitFromAThirtyTwoBitDevice)
{
    PcmSpec wide;
    wide.formats = {"S32_LE"};
    dev.add(wide);
    const std::string file = dev.path("narrow.wav");
    const Result r = tunin({"-q", "-f", "S16_LE", "-c", "2", "-r", "8000", "-d", "1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded d = python_read("wav", file);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.frames, 8000);
    EXPECT_EQ(d.data, pattern_bytes("S16_LE", 2, 0, 8000));
}

// Overruns and suspends are recovered inside the chunk, and memory-mapped
// reads fill chunks the same way: the file is the unbroken pattern.
TEST_F(CaptureTest, RecoveredStreamAndMmapKeepEveryFrame)
{
    struct Case {
        const char *what;
        long long xrun_at, suspend_at;
        std::vector<std::string> extra;
        const char *event; // what the device logs on the way, or nothing
    };
    const Case cases[] = {
        {"overrun", 3000, -1, {}, "xrun"},
        {"suspend", -1, 5000, {}, "suspend"},
        {"mmap", -1, -1, {"-M"}, nullptr},
        {"position test", -1, -1, {"--test-position"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcmSpec s = pcm_spec();
        s.xrun_at = c.xrun_at;
        s.suspend_at = c.suspend_at;
        dev.add(s);
        const std::string file = dev.path("take.raw");
        std::vector<std::string> extra = c.extra;
        extra.insert(extra.end(), {"-d", "1", file});
        record(types[3], 8000, 1000, extra);
        EXPECT_EQ(read_file(file), pattern_bytes("S24_3LE", 3, 0, 8000));
        if (c.event) {
            const auto events = dev.events_of();
            EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                                    [&](const std::string &e) { return e.rfind(c.event, 0) == 0; }))
                << "no " << c.event << " happened";
        }
    }
}

// The files of a numbered series, in order, until the first number missing.
std::vector<std::string> series(const TestDevice &dev, const std::string &base,
                                const std::string &ext)
{
    std::vector<std::string> names;
    for (int k = 1;; ++k) {
        char num[16];
        snprintf(num, sizeof num, "-%02d", k);
        const std::string name = dev.path(base + num + ext);
        if (!fs::exists(name))
            return names;
        names.push_back(name);
    }
}

TEST_F(CaptureTest, MaxFileTimeSplitsIntoNumberedFilesOfExactBudgets)
{
    const FileType &wav = types[0];
    record(wav, 8000, 800, {"-d", "3", "--max-file-time=1", dev.path("take.wav")});
    EXPECT_FALSE(fs::exists(dev.path("take.wav")));
    const auto files = series(dev, "take", ".wav");
    ASSERT_EQ(files.size(), 3u);
    std::string all;
    for (const auto &f : files) {
        const std::string data = data_of(wav, f, 8000);
        EXPECT_EQ(data.size(), 8000u * 4) << f;
        all += data;
    }
    EXPECT_EQ(all, pattern_bytes("S16_LE", 2, 0, 24000));
}

// A budget that ends inside a chunk (8001 frames a file, 1000 a chunk): the
// rest of that chunk opens the next file, so the series, joined, holds every
// frame exactly once, and each header is exact.
TEST_F(CaptureTest, BudgetInsideAChunkCarriesTheRestIntoTheNextFile)
{
    const FileType &wav = types[0];
    record(wav, 8001, 1000, {"-d", "3", "--max-file-time=1", dev.path("take.wav")});
    const auto files = series(dev, "take", ".wav");
    ASSERT_EQ(files.size(), 3u);
    std::string all;
    for (const auto &f : files) {
        const std::string data = data_of(wav, f, 8001);
        EXPECT_EQ(data.size(), 8001u * 4) << f;
        all += data;
    }
    EXPECT_EQ(all, pattern_bytes("S16_LE", 2, 0, 3 * 8001));
}

// Waits (within a safety limit, not a timing assertion) until `file` exists and
// holds more than `bytes`.
void wait_for_size(const std::string &file, uintmax_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (!fs::exists(file, ec) || fs::file_size(file, ec) <= bytes) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file << " never grew";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(CaptureTest, ManyRecycleRequestsLoseAndRepeatNothing)
{
    PcmSpec paced = pcm_spec();
    paced.realtime = true;
    dev.add(paced);
    const FileType &wav = types[0];
    auto args = args_of(wav, 16000, 64);
    args.push_back(dev.path("take.wav"));
    Process p(dev, args, TUNKIT_TUNIN);
    wait_for_size(dev.path("take.wav"), 44);
    for (int k = 0; k < 200; ++k) {
        p.signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;

    const auto files = series(dev, "take", ".wav");
    ASSERT_GT(files.size(), 10u);
    std::string all;
    for (const Decoded &d : python_read("wav", files)) {
        EXPECT_EQ(d.channels, 2u);
        EXPECT_EQ(d.width, 2u);
        EXPECT_EQ(d.rate, 16000u);
        EXPECT_EQ(static_cast<long long>(d.data.size()), d.frames * 4);
        all += d.data;
    }
    ASSERT_EQ(all.size() % 4, 0u);
    EXPECT_GT(all.size(), 0u);
    EXPECT_EQ(all, pattern_bytes("S16_LE", 2, 0, static_cast<long long>(all.size() / 4)));
}

TEST_F(CaptureTest, InterruptCompletesTheFileInProgress)
{
    if (const std::string missing = missing_tools({"sox", "python3"}); !missing.empty())
        GTEST_SKIP() << missing;
    PcmSpec paced = pcm_spec();
    paced.realtime = true;
    dev.add(paced);
    for (const FileType &t : {types[0], types[1], types[2]}) {
        SCOPED_TRACE(t.option);
        const std::string file = dev.path(std::string("cut.") + t.ext);
        auto args = args_of(t, 8000, 256);
        args.push_back(file);
        Process p(dev, args, TUNKIT_TUNIN);
        wait_for_size(file, 2048);
        p.signal(SIGINT);
        const Result r = p.wait();
        EXPECT_EQ(r.status, 1);
        const std::string data = data_of(t, file, 8000);
        const unsigned frame = t.channels * sample_bytes(t.format);
        EXPECT_GT(data.size(), 0u);
        EXPECT_EQ(data, pattern_bytes(t.format, t.channels, 0, data.size() / frame));
    }
}

TEST_F(CaptureTest, InterruptOnStandardOutputKeepsTheHeader)
{
    PcmSpec paced = pcm_spec();
    paced.realtime = true;
    dev.add(paced);
    const FileType &wav = types[0];
    Process p(dev, args_of(wav, 8000, 256), TUNKIT_TUNIN);
    wait_for_start(dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), 44u);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    const std::string data = r.out.substr(44);
    EXPECT_EQ(data, pattern_bytes("S16_LE", 2, 0, static_cast<long long>(data.size() / 4)));
    // Standard output is never patched, even where it is a file: the header
    // keeps the planned length, the type's limit in whole frames.
    uint32_t planned = 0;
    memcpy(&planned, r.out.data() + 40, sizeof planned);
    EXPECT_EQ(planned, 2147483611u / 4 * 4);
}

// On standard output a recycle request starts no file but a fresh header in
// the stream; the data between the headers is still the unbroken pattern.
TEST_F(CaptureTest, RecycleOnStandardOutputWritesFreshHeaders)
{
    PcmSpec paced = pcm_spec();
    paced.realtime = true;
    dev.add(paced);
    auto args = args_of(types[0], 8000, 256);
    args.insert(args.end(), {"-d", "2"});
    Process p(dev, args, TUNKIT_TUNIN);
    // Until its handlers are installed, SIGUSR1 would end the program.
    wait_for_start(dev);
    for (int k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.signal(SIGUSR1);
    }
    const Result r = p.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<size_t> headers;
    for (size_t at = r.out.find("RIFF"); at != std::string::npos; at = r.out.find("RIFF", at + 1))
        headers.push_back(at);
    ASSERT_GE(headers.size(), 2u);
    EXPECT_EQ(headers.front(), 0u);
    headers.push_back(r.out.size());
    std::string data;
    for (size_t k = 0; k + 1 < headers.size(); ++k) {
        ASSERT_EQ(r.out.substr(headers[k] + 8, 4), "WAVE");
        data += r.out.substr(headers[k] + 44, headers[k + 1] - headers[k] - 44);
    }
    EXPECT_EQ(data, pattern_bytes("S16_LE", 2, 0, 16000));
}

TEST_F(CaptureTest, TimePatternCreatesDirectoriesAndNumbersFromOne)
{
    const FileType &wav = types[0];
    record(
        wav, 8000, 800,
        {"-d", "2", "--max-file-time=1", "--use-strftime", dev.path("%Y/%m/%d/rec-%H%M%S-%v.wav")});

    // '#' stands for a digit.
    const std::string shape = "####/##/##/rec-######-##.wav";
    const auto fits = [&](const std::string &rel) {
        return rel.size() == shape.size() &&
               std::equal(rel.begin(), rel.end(), shape.begin(), [](char c, char s) {
                   return s == '#' ? isdigit(static_cast<unsigned char>(c)) != 0 : c == s;
               });
    };
    std::vector<std::pair<std::string, std::string>> found; // number, path
    for (const auto &e : fs::recursive_directory_iterator(dev.path(""))) {
        const std::string rel = fs::relative(e.path(), dev.path("")).string();
        if (e.is_regular_file() && fits(rel))
            found.emplace_back(rel.substr(rel.size() - 6, 2), e.path().string());
    }
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, "01");
    EXPECT_EQ(found[1].first, "02");
    struct stat st;
    ASSERT_EQ(stat(fs::path(found[0].second).parent_path().c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0755 & ~[] {
            const mode_t mask = umask(0);
            umask(mask);
            return mask;
        }());
    EXPECT_EQ(data_of(wav, found[0].second, 8000) + data_of(wav, found[1].second, 8000),
              pattern_bytes("S16_LE", 2, 0, 16000));

    const Result lit =
        tunin({"-q", "-t", "raw", "-d", "1", "--use-strftime", dev.path("lit-%%v-%v.raw")});
    ASSERT_EQ(lit.status, 0) << lit.err;
    EXPECT_EQ(read_file(dev.path("lit-%v-01.raw")), pattern_bytes("U8", 1, 0, 8000));
}

TEST_F(CaptureTest, TimePatternNamingOneFileTwiceKeepsBoth)
{
    // "%Y" alone names every file of this capture the same.
    const Result r = tunin({"-q", "-t", "raw", "-d", "3", "--max-file-time=1", "--use-strftime",
                            dev.path("same-%Y.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    char year[8];
    const time_t now = time(nullptr);
    strftime(year, sizeof year, "%Y", localtime(&now));
    const std::string base = dev.path(std::string("same-") + year);
    for (const char *file : {".raw", "-2.raw", "-3.raw"})
        EXPECT_EQ(read_file(base + file).size(), 8000U) << file;
    EXPECT_TRUE(read_file(base + ".raw") + read_file(base + "-2.raw") +
                    read_file(base + "-3.raw") ==
                pattern_bytes("U8", 1, 0, 24000));
}

// A capture that cannot write: the system's reason for the name, status 1.
void expect_open_failure(const Result &r, const std::string &name, const std::string &reason)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(name + ": " + reason), std::string::npos) << r.err;
}

TEST_F(CaptureTest, UnwritableDirectoryIsReported)
{
    // Permissions stop everyone but the superuser; sysfs refuses new files
    // even to it.
    const std::string locked = dev.path("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::string name;
    int reason = 0;
    for (const std::string &candidate :
         {locked + "/take.wav", std::string("/sys/tunkit-take.wav")}) {
        const int probe = open(candidate.c_str(), O_WRONLY | O_CREAT, 0644);
        if (probe == -1) {
            name = candidate;
            reason = errno;
            break;
        }
        close(probe);
        unlink(candidate.c_str());
    }
    if (name.empty())
        GTEST_SKIP() << "no unwritable directory available";
    expect_open_failure(tunin({"-q", "-d", "1", name}), name, strerror(reason));
}

TEST_F(CaptureTest, MissingDirectoryWithoutTimePatternIsAnOpenError)
{
    const std::string name = dev.path("missing/take.wav");
    expect_open_failure(tunin({"-q", "-d", "1", name}), name, "No such file or directory");
    EXPECT_FALSE(fs::exists(dev.path("missing")));
}

TEST_F(CaptureTest, FullDeviceIsReportedAndLeftInPlace)
{
    expect_open_failure(tunin({"-q", "-t", "raw", "-d", "1", "/dev/full"}), "/dev/full",
                        "No space left on device");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
}

TEST_F(CaptureTest, ShortWriteIsReportedWithItsReason)
{
    // A file size limit of 100 KiB: the chunk that crosses it is written in
    // part, the next write fails with EFBIG.
    const std::string name = dev.path("limited.raw");
    std::vector<std::string> argv = {"env"};
    for (const auto &e : dev.env())
        argv.push_back(e);
    argv.insert(argv.end(), {"bash", "-c", "ulimit -f 100; trap '' XFSZ; exec \"$@\"", "bash"});
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string w; emulator >> w;)
        argv.push_back(w);
    argv.insert(argv.end(), {TUNKIT_TUNIN, "-q", "-t", "raw", "-d", "30", "--period-size=1000",
                             "--buffer-size=4000", name});
    const Result r = run_tool(argv);
    expect_open_failure(r, name, "File too large");
    EXPECT_EQ(read_file(name), pattern_bytes("U8", 1, 0, 102400));
}

TEST_F(CaptureTest, FailureLeavesFinishedFilesIntact)
{
    // The second file's directory is taken by a plain file.
    write_file(dev.path("02"), "");
    const FileType &wav = types[0];
    auto args = args_of(wav, 8000, 800);
    args.insert(args.end(),
                {"-d", "3", "--max-file-time=1", "--use-strftime", dev.path("%v/take.wav")});
    const Result r = tunin(args);
    expect_open_failure(r, dev.path("02/take.wav"), "Not a directory");
    EXPECT_EQ(data_of(wav, dev.path("01/take.wav"), 8000), pattern_bytes("S16_LE", 2, 0, 8000));
}

} // namespace
} // namespace tunkit::testing
