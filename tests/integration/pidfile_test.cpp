// SPDX-License-Identifier: MIT
// The process-ID file never goes through a link, over a file someone else put
// there or over a file to play or record, takes over the stale file of a run
// that has ended, and is removed at the end only while it is ours.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts with a fresh device that offers U8 only. One second of raw capture at the
// program's default settings is therefore 8000 bytes, the size the stale-file test expects.
class PidFile : public ::testing::Test {
protected:
    PidFile()
    {
        PcmSpec s;
        s.formats = {"U8"};
        dev.add(s);
    }
    TestDevice dev;
};

TEST_F(PidFile, TakenNameOrFileOperandIsRefused)
{
    // The text in the target is read back after each run. It would change if the program wrote its
    // ID over the file or through the link that points to it.
    const std::string target = dev.path("target");
    write_file(target, "keep me\n");
    const std::string link = dev.path("link");
    fs::create_symlink(target, link);
    const std::string rec = dev.path("rec.wav");
    // This is the same file as rec but a different string, so comparing the two names as text
    // would miss the match.
    const std::string dotted = dev.path("./rec.wav");

    const struct {
        const char *what;
        std::string pidfile;
        std::string reason;
    } cases[] = {
        {"link", link, "File exists"},
        {"existing file", target, "File exists"},
        {"the capture's output", rec, "it names a file to play or record"},
        {"the output by another spelling", dotted, "it names a file to play or record"},
    };
    // The cases share one set of files. Each relies on the runs before it having left the target
    // and the link alone and rec absent.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r =
            run(dev, {"-q", "-d", "1", "--process-id-file", c.pidfile, rec}, {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Cannot create process ID file " + c.pidfile + ": " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(target), "keep me\n");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(rec)) << "the capture ran";
    }
    // A playback operand is refused the same way, and kept.
    write_file(rec, "data");
    const Result r = run(dev, {"-q", "--process-id-file", rec, rec});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(rec), "data");
}

// The working directory of the program started meanwhile, for relative names.
class InDirectory {
public:
    // The old directory is saved in the initializer list, before the body changes it. The other
    // order would save the new directory and restore nothing.
    explicit InDirectory(const std::string &dir) : saved_(fs::current_path())
    {
        fs::current_path(dir);
    }
    ~InDirectory() { fs::current_path(saved_); }
    // A copy would change the directory back a second time, at the end of its own lifetime.
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

private:
    fs::path saved_;
};

TEST_F(PidFile, EverySpellingOfAFileOperandIsRefused)
{
    // The directory sub has to exist: the system resolves "dir/sub/../rec.wav" one component at a
    // time and fails on a missing one.
    fs::create_directories(dev.path("dir/sub"));
    const InDirectory here(dev.path(""));
    // Taken after the change of directory, so this is the working directory as the system reports
    // it, and it names the same file as the relative "rec.wav".
    const std::string absolute = fs::current_path().string() + "/rec.wav";
    const struct {
        const char *pidfile;
        std::string operand;
    } cases[] = {
        {"rec.wav", "rec.wav"},
        {"./rec.wav", "rec.wav"},
        {"rec.wav", "./rec.wav"},
        {absolute.c_str(), "rec.wav"},
        {"rec.wav", absolute},
        {"dir//rec.wav", "dir/rec.wav"},
        {"dir/sub/../rec.wav", "dir/rec.wav"},
        {"dir/rec.wav", "./dir/sub/..//rec.wav"},
    };
    // Eight pairs of spellings run twice, 16 runs in all. A file that is not there yet has no
    // inode to compare, so the match must come from the names. An existing one must also keep its
    // contents.
    for (const bool existing : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.pidfile) + " against " + c.operand +
                         (existing ? ", existing" : ", not there yet"));
            // Operands lie in either directory, so both files go before each run. Removing a file
            // that is absent is not an error.
            fs::remove("rec.wav");
            fs::remove("dir/rec.wav");
            if (existing)
                write_file(c.operand, "keep me\n");
            const Result r = run(dev, {"-q", "-d", "1", "--process-id-file", c.pidfile, c.operand},
                                 {}, TUNKIT_TUNIN);
            EXPECT_EQ(r.status, 1);
            // The operand is reported even when the file exists, so this reason takes precedence
            // over "File exists".
            EXPECT_TRUE(contains(r.err, std::string("Cannot create process ID file ") + c.pidfile +
                                            ": it names a file to play or record"))
                << r.err;
            if (existing)
                EXPECT_EQ(read_file(c.operand), "keep me\n");
            else
                EXPECT_FALSE(fs::exists(c.operand)) << "the capture ran";
        }
    }
    // Another name in the same directory is no such file.
    const Result r =
        run(dev, {"-q", "-d", "1", "--process-id-file", "./pid", "rec.wav"}, {}, TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The ID of a process that has ended.
pid_t ended_process()
{
    // The child leaves through _exit, which skips the exit handlers and the stdio buffers it
    // inherited from the test.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until it is waited for, an ended child remains a zombie that still holds its ID and would
    // look alive to a signal probe.
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(PidFile, StaleFileIsTakenOverARunningProcesssIsNot)
{
    const std::string pidfile = dev.path("tunin.pid");
    const std::string rec = dev.path("rec.raw");
    const std::string running = std::to_string(getpid());
    // The program writes its ID followed by a newline. Digits without one therefore count as an
    // unfinished write, and an empty file as one that was never filled; both are taken over like
    // the ID of an ended process.
    const struct {
        const char *what;
        std::string held;
    } stale[] = {
        {"an ended process", std::to_string(ended_process()) + "\n"},
        {"an ID beyond every process", "99999999\n"},
        {"an empty file", ""},
        {"an ID cut short", std::to_string(ended_process())},
    };
    for (const auto &c : stale) {
        SCOPED_TRACE(c.what);
        write_file(pidfile, c.held);
        const Result r = run(dev, {"-q", "-t", "raw", "-d", "1", "--process-id-file", pidfile, rec},
                             {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(pidfile)) << "not taken over, or not removed at the end";
        // One second at 8000 Hz, mono, one byte per sample. From the second case on, rec already
        // exists, so the size also shows that the capture replaces it and does not append.
        EXPECT_EQ(fs::file_size(rec), 8000u);
    }

    // The ID of a process that runs (this test's) is kept, and named.
    write_file(pidfile, running + "\n");
    const Result r = run(dev, {"-q", "-t", "raw", "-d", "1", "--process-id-file", pidfile, rec}, {},
                         TUNKIT_TUNIN);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Cannot create process ID file " + pidfile + ": process " +
                                    running + " that it names is still running"))
        << r.err;
    EXPECT_EQ(read_file(pidfile), running + "\n");
}

TEST_F(PidFile, NameTakenByAnythingButAStaleFileIsKept)
{
    const std::string pidfile = dev.path("tunin.pid");
    const std::string stale = dev.path("stale.pid");
    write_file(stale, "99999999\n");
    const std::string rec = dev.path("rec.raw");
    const struct {
        const char *what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer;
        // both paths arrive as arguments instead.
        void (*make)(const std::string &name, const std::string &stale);
    } cases[] = {
        {"a link to a stale file",
         [](const std::string &name, const std::string &to) { fs::create_symlink(to, name); }},
        {"a FIFO", [](const std::string &name,
                      const std::string &) { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); }},
        {"a directory",
         [](const std::string &name, const std::string &) { fs::create_directory(name); }},
        {"other data",
         [](const std::string &name, const std::string &) { write_file(name, "notes\n"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Copes with whatever the previous case made, a directory included, and removes a link
        // without touching the stale file behind it.
        fs::remove_all(pidfile);
        c.make(pidfile, stale);
        // symlink_status does not follow links. Plain status would report the link as the regular
        // file it points to, and a link replaced by a file would go unnoticed.
        const fs::file_type type = fs::symlink_status(pidfile).type();
        const Result r = run(dev, {"-q", "-t", "raw", "-d", "1", "--process-id-file", pidfile, rec},
                             {}, TUNKIT_TUNIN);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "Cannot create process ID file " + pidfile + ": File exists"))
            << r.err;
        EXPECT_EQ(fs::symlink_status(pidfile).type(), type);
        // The contents would be acceptable as stale under their own name, so the refusal in the
        // link case comes from the link itself.
        EXPECT_EQ(read_file(stale), "99999999\n");
        EXPECT_FALSE(fs::exists(rec)) << "the capture ran";
    }
}

TEST_F(PidFile, FileTakenOverMeanwhileIsNotRemoved)
{
    PcmSpec paced;
    paced.formats = {"U8"};
    // Pacing makes the one-second capture last about a second, which leaves time to overwrite the
    // file while the program still runs.
    paced.realtime = true;
    dev.add(paced);
    const std::string pidfile = dev.path("pid");
    Process p(dev, {"-q", "-d", "1", "--process-id-file", pidfile, dev.path("rec.raw")},
              TUNKIT_TUNIN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the whole line, newline included, so that the program has finished writing before
    // the test puts another ID there.
    while (read_file(pidfile) != std::to_string(p.pid()) + "\n") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no process-ID file";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Another instance has written its own ID there since.
    write_file(pidfile, "1\n");
    const Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // The file still exists at the end but no longer holds the program's own ID, so it has to
    // survive the exit unchanged.
    EXPECT_EQ(read_file(pidfile), "1\n");
}

} // namespace
} // namespace tunkit::testing
