// SPDX-License-Identifier: MIT
// What a capture does to the names and files it is given: a taken name keeps
// no old bytes, only regular files are ever renamed or removed, devices and
// pipes are written as they are, and the files of a series hold every frame.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

namespace fs = std::filesystem;

// Runs `script` under bash with the test device's environment; in it "$@" is
// the capture program (behind the emulator on cross builds).
Result shell(const TestDevice &dev, const std::string &script)
{
    std::vector<std::string> argv = {"env"};
    for (const auto &e : dev.env())
        argv.push_back(e);
    argv.insert(argv.end(), {"bash", "-c", script, "bash"});
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string w; emulator >> w;)
        argv.push_back(w);
    argv.push_back(TUNKIT_TUNIN);
    return run_tool(argv);
}

class CaptureFilesTest : public ::testing::Test {
protected:
    CaptureFilesTest()
    {
        PcmSpec s;
        s.formats = {"U8", "S16_LE", "S24_LE", "S32_LE"};
        dev.add(s);
    }

    Result tunin(const std::vector<std::string> &args) { return run(dev, args, {}, TUNKIT_TUNIN); }

    TestDevice dev;
};

// A directory whose entries cannot be removed while the file in it stays
// writable: immutable for the superuser (who passes every permission check),
// read-only for anyone else. Undone when the test ends.
class LockedDirectory {
public:
    explicit LockedDirectory(std::string dir) : dir_(std::move(dir)) { fs::create_directory(dir_); }
    ~LockedDirectory()
    {
        if (geteuid() == 0)
            run_tool({"chattr", "-i", dir_});
        chmod(dir_.c_str(), 0755);
    }
    LockedDirectory(const LockedDirectory &) = delete;
    LockedDirectory &operator=(const LockedDirectory &) = delete;

    // False when this system offers no way to lock it.
    bool lock()
    {
        if (geteuid() == 0)
            return run_tool({"chattr", "+i", dir_}).status == 0;
        return chmod(dir_.c_str(), 0555) == 0;
    }

private:
    std::string dir_;
};

TEST_F(CaptureFilesTest, FileThatCannotBeRemovedHoldsOnlyTheNewData)
{
    LockedDirectory locked(dev.path("locked"));
    const std::string file = dev.path("locked/take.raw");
    write_file(file, std::string(100000, 'x'));
    chmod(file.c_str(), 0666);
    if (!locked.lock())
        GTEST_SKIP() << "no way to make a directory's entries unremovable here";
    ASSERT_NE(unlink(file.c_str()), 0) << "the lock does not hold";

    const Result r = tunin({"-q", "-t", "raw", "-d", "1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), pattern_bytes("U8", 1, 0, 8000));
}

// What lies at a path: its file type, and the target of a link.
struct Node {
    mode_t type;
    std::string target;
    bool operator==(const Node &) const = default;
};

Node node_at(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return {0, {}};
    std::error_code ec;
    return {st.st_mode & S_IFMT, S_ISLNK(st.st_mode) ? fs::read_symlink(path, ec).string() : ""};
}

// Paths that are or resolve to something other than a regular file.
std::vector<std::string> non_regular_paths(const TestDevice &dev)
{
    std::vector<std::string> paths;
    const std::string link = dev.path("null-link");
    fs::create_symlink("/dev/null", link);
    paths.push_back(link);
    // A device node of our own needs the superuser.
    const std::string node = dev.path("null-node");
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        paths.push_back(node);
    return paths;
}

TEST_F(CaptureFilesTest, SeriesOnADeviceIsRefusedAndNothingMoves)
{
    for (const std::string &path : non_regular_paths(dev)) {
        SCOPED_TRACE(path);
        const Node before = node_at(path);
        for (const std::vector<std::string> &limits :
             {std::vector<std::string>{"--max-file-time=1", "-d", "2"},
              // More than a WAVE file can hold.
              std::vector<std::string>{"-f", "S32_LE", "-c", "32", "-r", "192000", "-d", "90"}}) {
            std::vector<std::string> args = {"-q"};
            args.insert(args.end(), limits.begin(), limits.end());
            args.push_back(path);
            const Result r = tunin(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(path + " is not a regular file: a series of files cannot be "
                                        "recorded on it"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(node_at(path), before);
            EXPECT_FALSE(fs::exists(fs::symlink_status(path + "-01")));
        }
        // A single file is written into it as it is.
        const Result r = tunin({"-q", "-d", "1", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(node_at(path), before);
    }
}

TEST_F(CaptureFilesTest, NewFileRequestOnADeviceIsRefusedAndRecordingGoesOn)
{
    PcmSpec paced;
    paced.formats = {"U8"};
    paced.realtime = true;
    dev.add(paced);
    const std::string link = dev.path("null-link");
    fs::create_symlink("/dev/null", link);
    Process p(dev, {"-q", "-d", "1", link}, TUNKIT_TUNIN);
    wait_for_start(dev);
    p.signal(SIGUSR1);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(link + " is not a regular file: no new file is started"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(node_at(link), (Node{S_IFLNK, "/dev/null"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dev.path("null-link-01"))));
}

// A name for standard output (as /dev/stdout is) is written through, whether
// standard output is a pipe or a file, and never removed.
TEST_F(CaptureFilesTest, NameOfStandardOutputStreamsIntoIt)
{
    const std::string link = dev.path("stdout-link");
    fs::create_symlink("/proc/self/fd/1", link);
    const std::string piped = dev.path("piped.raw");
    const Result through_pipe =
        shell(dev, "\"$@\" -q -t raw -d 1 '" + link + "' | cat > '" + piped + "'");
    ASSERT_EQ(through_pipe.status, 0) << through_pipe.err;
    EXPECT_EQ(read_file(piped), pattern_bytes("U8", 1, 0, 8000));
    EXPECT_EQ(node_at(link), (Node{S_IFLNK, "/proc/self/fd/1"}));

    const Result into_file = tunin({"-q", "-t", "raw", "-d", "1", link});
    ASSERT_EQ(into_file.status, 0) << into_file.err;
    EXPECT_EQ(into_file.out, pattern_bytes("U8", 1, 0, 8000));
    EXPECT_EQ(node_at(link), (Node{S_IFLNK, "/proc/self/fd/1"}));
}

uint32_t le32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;)
        v = v << 8 | static_cast<uint8_t>(bytes.at(at + k));
    return v;
}

// Standard output redirected to a file, a header for each second: a stop
// signal leaves every header as it was written, the first one included.
TEST_F(CaptureFilesTest, InterruptNeverPatchesStandardOutput)
{
    PcmSpec paced;
    paced.formats = {"U8"};
    paced.realtime = true;
    dev.add(paced);
    Process p(dev, {"-q", "--max-file-time=1", "-"}, TUNKIT_TUNIN);
    wait_for_start(dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    p.signal(SIGINT);
    const Result r = p.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_GT(r.out.size(), 2 * 44u + 8000u) << "the second second never began";
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(r.out, 4), 8000u + 36);
    EXPECT_EQ(le32(r.out, 40), 8000u);
    EXPECT_EQ(r.out.substr(44 + 8000, 4), "RIFF");
    EXPECT_EQ(le32(r.out, 44 + 8000 + 40), 8000u);
}

// The frames that a file's header announces and the sample bytes that a
// third-party reader takes from it: Python's wave and sunau, sox for VOC (whose
// length lies in the first voice-data block, which sox does not report).
std::pair<long long, std::string> announced(const std::string &type, const std::string &path)
{
    if (type == "voc") {
        const std::string file = read_file(path);
        const auto byte = [&](size_t k) {
            return static_cast<long long>(static_cast<uint8_t>(file.at(k)));
        };
        EXPECT_EQ(byte(26), 1) << "no voice-data block";
        const Result raw = run_tool({"sox", "-V1", path, "-t", "raw", "-"});
        EXPECT_EQ(raw.status, 0) << raw.err;
        return {(byte(27) | byte(28) << 8 | byte(29) << 16) - 2, raw.out};
    }
    const Result r = run_tool({"python3", "-c",
                               "import sys, wave, sunau\n"
                               "f = (wave if sys.argv[1] == 'wav' else sunau).open(sys.argv[2])\n"
                               "n = f.getnframes()\n"
                               "print(n, flush=True)\n"
                               "sys.stdout.buffer.write(f.readframes(n))\n",
                               type, path});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t eol = r.out.find('\n');
    return {std::stoll(r.out.substr(0, eol)), r.out.substr(eol + 1)};
}

// A capture file that hits the file-size limit (SIGXFSZ left at its default
// action) or a full disk mid-file: the header is completed with the data
// that landed, and the failure is told with its reason.
TEST_F(CaptureFilesTest, WriteFailureCompletesTheHeaderAndSaysWhy)
{
    const struct {
        const char *type;
        size_t header;
    } types[] = {{"wav", 44}, {"au", 24}, {"voc", 32}};
    const struct {
        const char *what;
        const char *reason;
        size_t size; // the bytes that fit
    } limits[] = {{"file-size limit", "File too large", 102400},
                  {"full disk", "No space left on device", 65536}};
    bool full_disk_tried = false;
    for (const auto &t : types) {
        for (const auto &l : limits) {
            SCOPED_TRACE(std::string(t.type) + ", " + l.what);
            const std::string ext = t.type;
            const std::string file = dev.path("take." + ext);
            const std::string capture = "-q -t " + ext + " -d 30 --period-size=1000 ";
            Result r;
            if (l.size == 102400) {
                r = shell(dev, "ulimit -f 100; exec \"$@\" " + capture + "'" + file + "'");
            } else {
                // A small file system of its own, in a mount namespace of its own.
                const std::string mnt = dev.path("small");
                fs::create_directory(mnt);
                r = shell(dev, "unshare -m true 2>/dev/null || exit 77; unshare -m bash -c '"
                               "mount -t tmpfs -o size=64k tunkit \"$1\" || exit 77; d=$1; shift; "
                               "\"$@\" " +
                                   capture + "\"$d/take." + ext +
                                   "\"; s=$?; "
                                   "cp \"$d/take." +
                                   ext + "\" \"$d/..\"; exit $s' inner '" + mnt + "' \"$@\"");
                if (r.status == 77)
                    continue;
                full_disk_tried = true;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(file.substr(file.rfind('/')) + ": " + l.reason), std::string::npos)
                << r.err;
            ASSERT_EQ(fs::file_size(file), l.size);
            const auto [frames, data] = announced(t.type, file);
            EXPECT_EQ(frames, static_cast<long long>(l.size - t.header));
            EXPECT_EQ(data, pattern_bytes("U8", 1, 0, frames));
        }
    }
    if (!full_disk_tried)
        std::fprintf(stderr, "note: no mount namespace here; the full-disk cases were skipped\n");

    // A header that cannot be written at all says why too.
    const Result r = tunin({"-q", "-d", "1", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("begin_wave"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos) << r.err;
}

TEST_F(CaptureFilesTest, VocRefusesWhatItCannotHoldBeforeRecording)
{
    const std::string file = dev.path("take.voc");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-f", "S16_LE"}, "VOC cannot hold S16_LE samples, only U8"},
        {{"-c", "3"}, "VOC cannot hold 3 channels, only 1 or 2"},
        {{"-r", "3891"}, "VOC cannot hold a rate of 3891 Hz, only 3892 to 1000000 Hz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        write_file(file, "old take");
        std::vector<std::string> args = {"-q", "-t", "voc", "-d", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        const Result r = tunin(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file), "old take");
        for (const std::string &e : dev.events_of())
            EXPECT_NE(e.rfind("hw_params", 0), 0u) << "the device was set up";
    }
    // The lowest rate the time constants hold, in stereo: sox reads it back.
    const Result r = tunin({"-q", "-t", "voc", "-d", "1", "-c", "2", "-r", "3892", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result rate = run_tool({"sox", "--i", "-r", file});
    ASSERT_EQ(rate.status, 0) << rate.err;
    EXPECT_NEAR(std::stod(rate.out), 3892, 1);
}

// 24 bits in 4 bytes: every common reader finds the frames and the values,
// as 32-bit samples with the 24 bits on top.
TEST_F(CaptureFilesTest, TwentyFourBitsInFourBytesReadRightEverywhere)
{
    const std::string file = dev.path("s24.wav");
    const Result r =
        tunin({"-q", "-t", "wav", "-f", "S24_LE", "-c", "2", "-r", "48000", "-d", "1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = pattern_bytes("S24_LE", 2, 0, 48000);
    for (size_t k = 0; k + 4 <= expected.size(); k += 4) {
        uint32_t word = le32(expected, k) << 8;
        for (size_t b = 0; b < 4; ++b, word >>= 8)
            expected[k + b] = static_cast<char>(word & 0xff);
    }
    const auto tool = [](const std::vector<std::string> &argv) {
        const Result t = run_tool(argv);
        EXPECT_EQ(t.status, 0) << argv[0] << ": " << t.err;
        return t.out;
    };
    EXPECT_EQ(tool({"soxi", "-s", file}), "48000\n");
    EXPECT_TRUE(tool({"sox", file, "-t", "s32", "-"}) == expected) << "sox";
    EXPECT_EQ(tool({"ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of",
                    "csv=p=0", file}),
              "48000\n");
    EXPECT_TRUE(tool({"ffmpeg", "-v", "error", "-i", file, "-f", "s32le", "-"}) == expected)
        << "ffmpeg";
    EXPECT_NE(tool({"sndfile-info", file}).find("Frames      : 48000\n"), std::string::npos);
    EXPECT_TRUE(tool({"python3", "-c",
                      "import sys, wave\n"
                      "w = wave.open(sys.argv[1])\n"
                      "assert w.getnframes() == 48000 and w.getsampwidth() == 4\n"
                      "sys.stdout.buffer.write(w.readframes(48000))\n",
                      file}) == expected)
        << "Python's wave";
}

// Names in a locked directory that someone else aimed at a file of another
// name before the run: neither a link nor a second hard link is written
// through; the run says the name is taken.
TEST_F(CaptureFilesTest, AimedNameThatCannotBeClearedIsNeverWrittenThrough)
{
    const std::string victim = dev.path("victim");
    write_file(victim, "precious");
    LockedDirectory locked(dev.path("locked"));
    fs::create_symlink(victim, dev.path("locked/link.raw"));
    const bool hard = link(victim.c_str(), dev.path("locked/hard.raw").c_str()) == 0;
    if (!locked.lock())
        GTEST_SKIP() << "no way to make a directory's entries unremovable here";
    for (const char *name : {"link.raw", "hard.raw"}) {
        if (!hard && std::string(name) == "hard.raw")
            continue;
        SCOPED_TRACE(name);
        const std::string file = dev.path(std::string("locked/") + name);
        const Result r = tunin({"-q", "-t", "raw", "-d", "1", file});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_PRED2(contains, r.err, file + ": File exists\n");
        EXPECT_EQ(read_file(victim), "precious");
    }
}

// Someone keeps planting a link to a file of theirs at the capture's name
// while captures run: whoever wins, the file the link names is never written.
TEST_F(CaptureFilesTest, LinkPlantedDuringTheRunIsNeverWrittenThrough)
{
    const std::string victim = dev.path("victim");
    write_file(victim, "precious");
    const std::string file = dev.path("take.raw");
    std::atomic<bool> done{false};
    std::thread planter([&] {
        while (!done)
            symlink(victim.c_str(), file.c_str());
    });
    int written = 0;
    for (int k = 0; k < 30; ++k) {
        const Result r = tunin({"-q", "-t", "raw", "-d", "1", file});
        if (r.status == 0)
            ++written;
        else
            EXPECT_PRED2(contains, r.err, file + ": File exists\n");
    }
    done = true;
    planter.join();
    EXPECT_EQ(read_file(victim), "precious");
    std::fprintf(stderr, "note: %d of 30 runs won the name\n", written);
}

// A pipe, or a link to a device, at the next name of a series is refused
// without waiting for a reader; the files before it are complete.
TEST_F(CaptureFilesTest, SeriesFileThatIsNoRegularFileIsRefused)
{
    const struct {
        const char *what;
        bool fifo;
    } cases[] = {{"pipe", true}, {"link to a device", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestDevice fresh;
        PcmSpec s;
        s.formats = {"U8"};
        fresh.add(s);
        const std::string take = fresh.path("take.wav"), next = fresh.path("take-02.wav");
        if (c.fifo)
            ASSERT_EQ(mkfifo(next.c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/null", next);
        const Node before = node_at(next);
        const Result r = run(fresh, {"-q", "--max-file-time=1", "-d", "3", take}, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_PRED2(contains, r.err,
                     next + " is not a regular file: a series of files cannot be recorded on it");
        EXPECT_EQ(node_at(next), before);
        EXPECT_FALSE(exists(take));
        const auto [frames, data] = announced("wav", fresh.path("take-01.wav"));
        EXPECT_EQ(frames, 8000);
        EXPECT_EQ(data, pattern_bytes("U8", 1, 0, 8000));
    }
}

// A time pattern's directory that the tool would create, taken by a link
// to another directory before the run: nothing is made or replaced there.
// A link among the pattern's fixed directories is the user's and is followed.
TEST_F(CaptureFilesTest, TimePatternDirectoryTakenByALinkIsNotFollowed)
{
    const std::string victims = dev.path("victims");
    fs::create_directory(victims);
    write_file(victims + "/x.wav", "precious");
    fs::create_directory(dev.path("shared"));
    fs::create_directory_symlink(victims, dev.path("shared/d01"));
    const Result r = tunin({"-q", "-d", "1", "--use-strftime", dev.path("shared/d%v/x.wav")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_PRED2(contains, r.err, dev.path("shared/d01/x.wav") + ": ");
    EXPECT_EQ(read_file(victims + "/x.wav"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(victims), fs::directory_iterator()), 1);
    EXPECT_EQ(node_at(dev.path("shared/d01")), (Node{S_IFLNK, victims}));

    fs::create_directory_symlink(dev.path("shared"), dev.path("alias"));
    const Result through =
        tunin({"-q", "-d", "1", "--use-strftime", dev.path("alias/new/d%v/x.wav")});
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(announced("wav", dev.path("shared/new/d01/x.wav")).first, 8000);
}

// A sample format the file type refuses leaves the disk as it was: a file
// of the name keeps its bytes, a link stays, a free name stays free, and the
// device is not set up. The report is the writer's own.
TEST_F(CaptureFilesTest, RefusedFormatLeavesTheDiskAsItWas)
{
    const struct {
        const char *type;
        const char *format;
        const char *report;
    } cases[] = {
        {"au", "S16_LE", "begin_au"},   {"au", "S32_LE", "begin_au"},
        {"au", "FLOAT_LE", "begin_au"}, {"wav", "MU_LAW", "begin_wave"},
        {"wav", "S8", "begin_wave"},    {"wav", "S16_BE", "begin_wave"},
        {"voc", "S16_LE", "check_voc"},
    };
    const std::string target = dev.path("target");
    write_file(target, "kept too");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.format);
        const std::string kept = dev.path(std::string("keep.") + c.type);
        const std::string link = dev.path(std::string("link.") + c.type);
        const std::string free_name = dev.path(std::string("free.") + c.type);
        write_file(kept, "precious");
        fs::remove(link);
        fs::create_symlink(target, link);
        for (const std::string &name : {kept, link, free_name}) {
            for (const std::vector<std::string> &more :
                 {std::vector<std::string>{}, std::vector<std::string>{"--max-file-time=1"},
                  std::vector<std::string>{"--use-strftime"}}) {
                std::vector<std::string> args = {"-q", "-t", c.type, "-f", c.format, "-d", "2"};
                args.insert(args.end(), more.begin(), more.end());
                args.push_back(name);
                const Result r = tunin(args);
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_PRED2(contains, r.err, std::string(": ") + c.report + ":");
                EXPECT_PRED2(contains, r.err, c.format);
            }
        }
        EXPECT_EQ(read_file(kept), "precious");
        EXPECT_EQ(node_at(link), (Node{S_IFLNK, target}));
        EXPECT_FALSE(exists(free_name));
        EXPECT_FALSE(exists(dev.path(std::string("keep-01.") + c.type)));
        for (const std::string &e : dev.events_of())
            EXPECT_NE(e.rfind("hw_params", 0), 0u) << "the device was set up";
    }
    EXPECT_EQ(read_file(target), "kept too");
}

// A file-size limit that cuts a frame, or the pad byte an odd data chunk
// needs, or the header itself: the header counts the whole frames the file
// holds, an odd chunk is padded where the limit leaves room for it (else its
// last frame goes), and a file without a whole header is not left behind.
TEST_F(CaptureFilesTest, FileSizeLimitLeavesWholeFramesOrNoFile)
{
    if (const std::string missing = missing_tools({"prlimit"}); !missing.empty())
        GTEST_SKIP() << missing;
    // The limit holds for every file the process writes: the device's event
    // log goes where no limit applies, and standard error into a pipe.
    TestDevice limited;
    PcmSpec s;
    s.formats = {"U8", "S16_LE", "S24_LE", "S32_LE"};
    s.events = "/dev/null";
    limited.add(s);
    const struct {
        const char *type;
        const char *format;
        const char *channels;
        long long limit;
        long long size;   // of the file left, -1: none
        long long frames; // that its header counts
    } cases[] = {
        {"wav", "S16_LE", "2", 20, -1, 0},
        {"wav", "S16_LE", "2", 45, 44, 0},
        {"wav", "S16_LE", "2", 200001, 200000, 49989},
        {"wav", "S24_3LE", "1", 48, 48, 1}, // 3 data bytes and the pad
        {"wav", "S24_3LE", "1", 47, 44, 0}, // no room for the pad
        {"wav", "U8", "1", 45, 44, 0},
        {"au", "S16_BE", "2", 20, -1, 0},
        {"au", "S16_BE", "2", 27, 24, 0},
        {"au", "S16_BE", "2", 200001, 200000, 49994},
        {"voc", "U8", "1", 20, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.format + " limit " + std::to_string(c.limit));
        const std::string file = limited.path(std::string("take.") + c.type);
        const Result r =
            shell(limited, "prlimit --fsize=" + std::to_string(c.limit) + " \"$@\" -q -t " +
                               c.type + " -f " + c.format + " -c " + c.channels +
                               " -r 48000 -d 2 '" + file + "' 2> >(cat >&2)");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_PRED2(contains, r.err, "File too large");
        if (c.size < 0) {
            EXPECT_FALSE(exists(file));
            EXPECT_PRED2(contains, r.err, "write error: File too large");
            continue;
        }
        ASSERT_TRUE(exists(file));
        EXPECT_EQ(static_cast<long long>(fs::file_size(file)), c.size);
        if (std::string(c.type) == "voc")
            continue;
        const Result frames =
            run_tool({"python3", "-c",
                      "import sys, wave, sunau\n"
                      "f = (wave if sys.argv[1] == 'wav' else sunau).open(sys.argv[2])\n"
                      "n = f.getnframes()\n"
                      "assert len(f.readframes(n)) == n * f.getnchannels() * f.getsampwidth()\n"
                      "print(n)\n",
                      c.type, file});
        ASSERT_EQ(frames.status, 0) << frames.err;
        EXPECT_EQ(frames.out, std::to_string(c.frames) + "\n");
        if (std::string(c.type) == "wav") {
            const std::string bytes = read_file(file);
            EXPECT_EQ(le32(bytes, 4), c.size - 8) << "RIFF length";
        }
    }
}

} // namespace
} // namespace tunkit::testing
