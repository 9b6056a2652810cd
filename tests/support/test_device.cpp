// SPDX-License-Identifier: MIT
// Test harness: generated ALSA configuration and program runners.
#include "test_device.h"

#include "../device/pattern.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tunkit::testing {
namespace {

// Runs programs as child processes against a generated ALSA configuration and collects their exit
// status and output. A TestDevice keeps its PCM list and a configuration file in a temporary
// directory, rewriting the file whenever a PCM is added, and env() gives the variables that lead a
// child there. run(), run_tool() and Process meet in spawn() and wait_for(); output goes to
// unnamed files, which are read back after the child has ended. run_argv() also feeds standard
// input from a second thread, while Process gives its child /dev/null and leaves the time of
// waiting to the test.
constexpr auto run_limit = std::chrono::seconds(60);

// The system configuration, which loads the generated one.
constexpr const char *system_config = "/usr/share/alsa/alsa.conf";

// A string as an ALSA configuration string literal.
std::string quoted(const std::string &s)
{
    std::string q = "\"";
    for (char c : s) {
        // Both characters would otherwise end or alter the literal: a"b\c is written as "a\"b\\c".
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// Renders an ALSA array such as [ "S16_LE" "U8" ]. No items give "[ ]", an empty array and not an
// absent key.
std::string list(const std::vector<std::string> &items)
{
    std::string l = "[";
    for (const auto &item : items)
        l += " " + quoted(item);
    return l + " ]";
}

// Splits at runs of white space, without regard to quotes, so a word can't contain a space. A
// blank string gives no words, and program_argv() then starts with the program itself.
std::vector<std::string> split_words(const std::string &s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// An anonymous file for a child's output: no pipe to drain while it runs.
int output_file()
{
    FILE *f = std::tmpfile();
    if (f == nullptr)
        throw std::runtime_error("tmpfile failed");
    // The duplicate keeps the file alive after fclose() has closed the stream's own descriptor.
    // The file has no lasting name and disappears with its last descriptor, so closing is all the
    // cleanup it takes.
    int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

// Call this after the child has ended. The child inherited the descriptor and shares its file
// offset, which therefore stands at the end of the output: without the seek nothing would be read,
// and a seek during the run would make the child overwrite its earlier output. A read error ends
// the loop like the end of the file.
std::string read_fd(int fd)
{
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Starts argv with `env` added to this process's environment; stdin from
// `in_fd`, stdout and stderr to the given descriptors.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int in_fd,
            int out_fd, int err_fd)
{
    // Everything that allocates is done before the fork, so the child has little left to do before
    // exec. The merged environment needs a variable of its own because envp merely points into its
    // strings.
    const std::vector<std::string> environment = environment_with(env);
    std::vector<char *> args = exec_array(argv), envp = exec_array(environment);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // An ignored signal stays ignored across exec. Restoring the default gives the program the
        // usual SIGPIPE behaviour even if the test process ignores the signal.
        signal(SIGPIPE, SIG_DFL);
        // The copies made by dup2() don't carry close-on-exec, so 0, 1 and 2 survive exec while
        // the pipe ends opened with O_CLOEXEC are closed.
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execvpe(args[0], args.data(), envp.data());
        // Reached when exec failed. Descriptor 2 is already redirected, so the message lands in
        // the captured standard error, and 127 is the status a shell gives for a command it can't
        // find. _exit() skips the exit handlers and the stdio buffers copied from the test
        // process.
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// Waits for pid within the safety limit; kills it and fails the test after.
int wait_for(pid_t pid, const std::string &what)
{
    auto deadline = std::chrono::steady_clock::now() + run_limit;
    // The pause doubles from 0.1 ms up to a ceiling of 10 ms: a short run is noticed almost at
    // once and a long one costs few wakeups.
    auto pause = std::chrono::microseconds(100);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // A result of 0 means that the child is still running and falls through to the deadline
        // check; an interrupted call is simply tried again.
        if (r < 0 && errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) {
            // A non-fatal failure, so the caller carries on and can still read what the child
            // wrote. The blocking waitpid() then reaps the killed child, and the status becomes
            // 128 + 9 = 137.
            ADD_FAILURE() << what << " still running after " << run_limit.count() << " s: killed";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The program's command line, behind the emulator of a cross build.
std::vector<std::string> program_argv(const std::string &program,
                                      const std::vector<std::string> &args)
{
    std::vector<std::string> argv = split_words(TUNKIT_EMULATOR);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

Result run_argv(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &input)
{
    int in[2];
    // Close-on-exec matters for the write end: a child that kept a copy of it would never see the
    // end of its own input.
    if (pipe2(in, O_CLOEXEC) < 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    int out = output_file(), err = output_file();
    pid_t pid = spawn(argv, env, in[0], out, err);
    // With the parent's copy closed, the child holds the read end. Once it exits, a writer blocked
    // on a full pipe gets EPIPE instead of waiting forever.
    close(in[0]);
    // The writer ignores a reader that stops early (EPIPE): the child decides
    // how much of its input it takes.
    std::thread feeder([fd = in[1], &input] {
        // SIGPIPE from write() goes to the writing thread, and unblocked it would end the whole
        // test process. Blocking it here leaves the other threads' masks alone.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        // A pipe may take less than was offered, so the loop goes on from what was accepted. Empty
        // input skips it and goes straight to close(), which is what tells the child that its
        // input has ended.
        for (size_t done = 0; done < input.size();) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        // A SIGPIPE raised for this thread stays pending while blocked: take it.
        timespec zero{};
        sigtimedwait(&block, nullptr, &zero);
    });
    Result r;
    // Waiting comes before the join because the feeder may be blocked until the child reads or
    // exits. The join must precede the return, since the feeder refers to the caller's input.
    r.status = wait_for(pid, argv.front());
    feeder.join();
    r.out = read_fd(out);
    r.err = read_fd(err);
    close(out);
    close(err);
    return r;
}

} // namespace

TestDevice::TestDevice()
{
    // mkdtemp() replaces the six X in place, so the path has to be a modifiable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunkit-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    // Written even before the first add(), so the directory has a configuration that defines the
    // plugin type, though no PCM yet.
    write_config();
}

TestDevice::~TestDevice()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TestDevice::path(const std::string &file) const
{
    return dir_ + "/" + file;
}

void TestDevice::add(const PcmSpec &pcm_spec)
{
    for (auto &p : pcms_)
        if (p.name == pcm_spec.name) {
            // Replacing in place keeps the PCM's position: redefining the first one leaves it the
            // default.
            p = pcm_spec;
            write_config();
            return;
        }
    pcms_.push_back(pcm_spec);
    write_config();
}

// The reference points into pcms_, so it must not be kept across an add(), which may move the
// elements. An unknown name throws.
const PcmSpec &TestDevice::spec_of(const std::string &name) const
{
    for (const auto &p : pcms_)
        if (p.name == name)
            return p;
    throw std::invalid_argument("no test PCM named " + name);
}

std::string TestDevice::output_of(const std::string &name) const
{
    const PcmSpec &p = spec_of(name);
    // The fallback name has to match the one write_config() puts under "output". A file that
    // doesn't exist reads as an empty string.
    return read_file(p.output.empty() ? path(name + ".out") : p.output);
}

std::vector<std::string> TestDevice::events_of(const std::string &name) const
{
    const PcmSpec &p = spec_of(name);
    // A log that doesn't exist yet gives no lines and no error, which lets wait_for_start() poll
    // before the program has opened the device. The fallback name must match the one in
    // write_config().
    std::ifstream in(p.events.empty() ? path(name + ".events") : p.events);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void TestDevice::write_config()
{
    std::ostringstream c;
    c << "pcm_type.tunkit_test { lib " << quoted(TUNKIT_PLUGIN) << " }\n";
    for (const auto &p : pcms_) {
        // The name goes in unquoted, both here and in the default entry, so it must be a plain
        // configuration identifier.
        c << "pcm." << p.name << " {\n"
          << "  type tunkit_test\n"
          << "  formats " << list(p.formats) << "\n"
          << "  access " << list(p.access) << "\n"
          << "  channels_min " << p.channels_min << " channels_max " << p.channels_max << "\n"
          << "  rate_min " << p.rate_min << " rate_max " << p.rate_max << "\n";
        // A limit of 0 is left out of the file altogether, which leaves the plugin's own default
        // in force.
        const std::pair<const char *, unsigned> limits[] = {
            {"buffer_time_max", p.buffer_time_max},
            {"period_bytes_min", p.period_bytes_min},
            {"period_bytes_max", p.period_bytes_max},
            {"buffer_bytes_min", p.buffer_bytes_min},
            {"buffer_bytes_max", p.buffer_bytes_max},
            {"periods_min", p.periods_min},
            {"periods_max", p.periods_max}};
        for (const auto &[key, value] : limits)
            if (value != 0)
                c << "  " << key << " " << value << "\n";
        c << "  output " << quoted(p.output.empty() ? path(p.name + ".out") : p.output) << "\n";
        if (!p.input.empty())
            c << "  input " << quoted(p.input) << "\n";
        c << "  events " << quoted(p.events.empty() ? path(p.name + ".events") : p.events) << "\n"
          << "  realtime " << (p.realtime ? "true" : "false") << "\n"
          << "  event_times " << (p.event_times ? "true" : "false") << "\n"
          << "  log_polls " << (p.log_polls ? "true" : "false") << "\n"
          << "  xrun_at " << p.xrun_at << "\n"
          << "  suspend_at " << p.suspend_at << "\n"
          << "  hint { show on description " << quoted(p.description) << " }\n"
          << "}\n";
    }
    // The "!" makes ALSA replace an earlier definition of "default" instead of merging with it.
    if (!pcms_.empty())
        c << "pcm.!default " << pcms_.front().name << "\n";
    write_file(config(), c.str());
}

std::string TestDevice::config() const
{
    return path(".asoundrc");
}

// The system configuration loads, after its own files, /etc/asound.conf,
// /etc/alsa/conf.d and then the user's ~/.asoundrc and
// $XDG_CONFIG_HOME/alsa/asoundrc, the later ones overriding. Making the temp
// dir the home puts the generated file last, so that it wins over whatever
// the machine defines (a desktop's "default" included), and keeps the real
// user's files out. ALSA_CONFIG_PATH is set to the system file in case the
// caller's environment points elsewhere.
std::vector<std::string> TestDevice::env() const
{
    return {std::string("ALSA_CONFIG_PATH=") + system_config, "HOME=" + dir_,
            "XDG_CONFIG_HOME=" + path(".config")};
}

Result run(const TestDevice &dev, const std::vector<std::string> &args, const std::string &input,
           const std::string &program)
{
    return run(dev.env(), args, input, program);
}

Result run(const std::vector<std::string> &env, const std::vector<std::string> &args,
           const std::string &input, const std::string &program)
{
    return run_argv(program_argv(program, args), env, input);
}

Result run_tool(const std::vector<std::string> &argv, const std::string &input)
{
    return run_argv(argv, {}, input);
}

namespace {

bool on_path(const std::string &tool)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end of the string so that an empty last entry counts. For
    // "/bin:" the second round starts at 5, the length, and looks in the current directory, which
    // is what an empty PATH entry stands for.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string missing_tools(const std::vector<std::string> &tools)
{
    std::string missing;
    for (const std::string &tool : tools) {
        // Two absent tools give "needs sox, ffmpeg, not found on PATH"; with none absent the
        // result stays empty and the test runs.
        if (!on_path(tool))
            missing += (missing.empty() ? "" : ", ") + tool;
    }
    return missing.empty() ? missing : "needs " + missing + ", not found on PATH";
}

std::string missing_locale(const std::string &name)
{
    // Creates a separate locale object as a probe, without changing the locale of the test
    // process. It has to be freed when the probe succeeds.
    const locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (l != static_cast<locale_t>(nullptr)) {
        freelocale(l);
        return {};
    }
    return "needs the locale " + name + ", which is not installed";
}

Process::Process(const TestDevice &dev, const std::vector<std::string> &args,
                 const std::string &program)
    : Process(dev.env(), args, program)
{
}

Process::Process(const std::vector<std::string> &env, const std::vector<std::string> &args,
                 const std::string &program)
{
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    out_fd_ = output_file();
    err_fd_ = output_file();
    pid_ = spawn(program_argv(program, args), env, in, out_fd_, err_fd_);
    close(in);
}

// out_fd_ stays -1 here, which tells wait() not to read the output and the destructor not to close
// it. If out_fd is a pipe, its reader sees the end only after the caller has closed its own copy
// too.
Process::Process(const TestDevice &dev, const std::vector<std::string> &args,
                 const std::string &program, int out_fd)
{
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    err_fd_ = output_file();
    pid_ = spawn(program_argv(program, args), dev.env(), in, out_fd, err_fd_);
    close(in);
}

Process::~Process()
{
    // A test that leaves early must not leave its program running. After wait() the child is
    // reaped and its number may belong to another process, so done_ prevents a kill then.
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

pid_t Process::pid() const
{
    return pid_;
}

// Meant for the time before wait(): afterwards pid_ no longer names this child. The call returns
// without waiting for the signal to take effect.
void Process::signal(int sig)
{
    kill(pid_, sig);
}

// Call it once: the child is reaped here, and a second waitpid() would fail and throw. The time
// limit counts from this call, not from the start of the program.
Result Process::wait()
{
    Result r;
    r.status = wait_for(pid_, "program");
    done_ = true;
    if (out_fd_ >= 0)
        r.out = read_fd(out_fd_);
    r.err = read_fd(err_fd_);
    return r;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string pattern_bytes(const std::string &format, unsigned channels, long long first_frame,
                          long long frames)
{
    snd_pcm_format_t f = snd_pcm_format_value(format.c_str());
    SampleLayout l = sample_layout(f);
    // Checked before the layout is used: a sample size of 0 would give an empty buffer and a loop
    // step of 0.
    if (f == SND_PCM_FORMAT_UNKNOWN || l.bytes == 0)
        throw std::invalid_argument("no ramp for format " + format);
    std::string bytes(static_cast<size_t>(frames) * channels * l.bytes, '\0');
    auto *p = reinterpret_cast<unsigned char *>(bytes.data());
    // Samples are numbered across the channels, so frame 10 of a stereo stream starts at sample
    // 20. Five such frames of S16_LE take 5 * 2 * 2 = 20 bytes and hold samples 20 to 29.
    uint64_t n = static_cast<uint64_t>(first_frame) * channels;
    for (size_t i = 0; i < bytes.size(); i += l.bytes, ++n)
        pattern_sample(l, n, p + i);
    return bytes;
}

std::vector<std::string> environment_with(const std::vector<std::string> &env)
{
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Whole names are compared, so HOME=/x replaces HOME but not HOMEDIR. The inherited entry
        // must go, because with two entries of one name a lookup commonly finds the first.
        for (const auto &mine : env)
            replaced = replaced || mine.substr(0, mine.find('=')) == name;
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    return environment;
}

std::vector<char *> exec_array(const std::vector<std::string> &strings)
{
    std::vector<char *> array;
    array.reserve(strings.size() + 1);
    // exec takes pointers to non-const characters but doesn't write through them, which is what
    // makes the cast acceptable.
    for (const auto &s : strings)
        array.push_back(const_cast<char *>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void wait_for_start(const TestDevice &dev)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto events = dev.events_of();
        // The whole line must be "start", so this works for the PCM named "tunkit" with
        // event_times off; a time suffix would keep the line from matching.
        if (std::find(events.begin(), events.end(), "start") != events.end())
            return;
        // A failed ASSERT returns from this function alone. The calling test goes on unless it
        // checks for the fatal failure itself.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "capture never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace tunkit::testing
