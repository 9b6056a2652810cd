// SPDX-License-Identifier: MIT
// The private PipeWire server of the server tests.
#include "sound_server.h"

#include "test_device.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;

// Longest wait for the server to come up; it needs about 0.1 s.
constexpr auto ready_limit = 10s;
// Longest wait for a stream to start or a link to appear.
constexpr auto stream_limit = 10s;

// Fills `rate` and `quantum` into an otherwise fixed configuration. The single allowed rate and
// the equal default, minimum and maximum quantum keep clients from changing either: with 48000 and
// 1024 the list is `[ 48000 ]` and a cycle stays 1024 frames, about 21.3 ms. Node names here must
// match `sink` and `microphone_input` in the header and the names `wait_until_ready` searches for;
// `pipewire-0` must match the socket in `wait_for_socket` and `env`.
std::string config_text(unsigned rate, unsigned quantum)
{
    const std::string r = std::to_string(rate), q = std::to_string(quantum);
    return R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    default.clock.rate = )" +
           r + R"(
    default.clock.allowed-rates = [ )" +
           r + R"( ]
    default.clock.quantum = )" +
           q + R"(
    default.clock.min-quantum = )" +
           q + R"(
    default.clock.max-quantum = )" +
           q + R"(
    link.max-buffers = 16
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    # The microphone: what is played into tunkit_mic_in comes out of
    # tunkit_mic, the default source.
    { name = libpipewire-module-loopback
        args = {
            node.description = "tunkit microphone"
            capture.props = {
                node.name = tunkit_mic_in
                media.class = Audio/Sink
                priority.session = 100
                audio.position = [ FL FR ]
            }
            playback.props = {
                node.name = tunkit_mic
                media.class = Audio/Source
                priority.session = 2000
                audio.position = [ FL FR ]
            }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            priority.driver = 20000
        }
    }
    # The default sink; its monitor ports give back what was played.
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = tunkit_sink
            node.description = "tunkit sink"
            media.class = Audio/Sink
            priority.session = 2000
            audio.position = [ FL FR ]
            monitor.channel-volumes = false
            adapter.auto-port-config = { mode = dsp monitor = true position = preserve }
        }
    }
]
)";
}

// Without a bus WirePlumber exits early unless the portal and the device
// monitors stay off. The fragment must sort after the 50-* configuration
// files and before 90-enable-all.lua, which acts on these settings.
constexpr const char *wireplumber_fragment =
    R"(default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
)";

// Tells whether a PATH directory has `program` as something this process may execute, so that a
// missing tool is reported by name before anything is started.
bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The bound is `<=` and the step goes one past the separator, so the last entry ends the loop:
    // "/usr/bin:/bin" has 13 characters, the entries start at 0 and 9, and the next start, 14, is
    // past the end.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Keeps the last 2000 bytes, where the reason for a failed start is most likely found; a log of
// 2500 bytes loses its first 500.
std::string tail_of(const std::string &log)
{
    std::string text = read_file(log);
    constexpr size_t keep = 2000;
    return text.size() > keep ? text.substr(text.size() - keep) : text;
}

// A file that does not exist yet counts as 0 bytes, so the polling loops can ask before the
// recorder has created it.
off_t size_of(const std::string &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

// Starts the program without waiting for it. Everything that allocates is prepared before the
// fork, which leaves the child little more than system calls before the exec. A program that
// cannot be run is no exception here: it shows up as exit status 127, with the reason in the log.
Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &log)
{
    const std::vector<std::string> environment = environment_with(env);
    std::vector<char *> args = exec_array(argv), envp = exec_array(environment);

    // Appending lets repeated runs share one log, as the polling with pw-cli does. A caller that
    // needs the output of one run alone has to remove the file first.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0)
        throw std::runtime_error("cannot open " + log + ": " + std::strerror(errno));
    // Taken before the fork for the comparison in the child: if the parent dies before `prctl`
    // takes effect, the death signal never comes, and a changed parent id is the only sign of it.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The group id equals the child's pid, so `kill(-pid_, ...)` also reaches the processes
        // the helper starts itself.
        setpgid(0, 0);
        // A test process killed outright (a CTest timeout) takes its helpers
        // with it; no destructor runs then.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        // The copies made by `dup2` do not inherit close-on-exec, so 0, 1 and 2 survive the exec
        // while `in` and `out` close by themselves.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Returns only on failure. Standard error is the log by now, so the message below ends up
        // there, and `_exit` leaves without running the exit handlers copied from the test
        // process.
        execvpe(args[0], args.data(), envp.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out);
    close(in);
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // Also here, so that the group exists before any signal is sent to it.
    setpgid(pid_, pid_);
}

Child::~Child()
{
    stop();
}

// Collects the process if it has ended. With WNOHANG a process still running leaves all members as
// they are; with 0 the call blocks until the end. The CPU times in `usage_` are filled in here
// too.
void Child::reap(int options)
{
    int status = 0;
    if (wait4(pid_, &status, options, &usage_) == pid_) {
        done_ = true;
        // Follows the shell's convention: an end by SIGTERM (15) gives 143, while a plain
        // `exit(3)` gives 3.
        status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
}

// Not a mere query: the call that finds the process ended also reaps it and stores its status.
// After that `done_` keeps `wait4` from being called again for a pid the system may have given to
// another process.
bool Child::running()
{
    if (!done_)
        reap(WNOHANG);
    return !done_;
}

// Zero until the process has been reaped by `running`, `wait` or `stop`. Seconds and microseconds
// are joined, so 1 s and 500000 us count as 1.5.
double Child::cpu_seconds() const
{
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
}

// Reaches the process alone, not its group as `stop` does. The check first makes sure that the pid
// still belongs to this child.
void Child::signal(int sig)
{
    if (running())
        kill(pid_, sig);
}

// May be called again after the end and then returns the stored status at once, including the -1
// of an earlier timeout.
int Child::wait(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = 1ms;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid_, SIGKILL);
            // Blocking is fine here, since SIGKILL cannot be caught or ignored. The -1 then
            // replaces the 137 that `reap` has just stored.
            reap(0);
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8, 16 and then 20 ms: short helpers are noticed quickly, long ones
        // cost little polling.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return status_;
}

// On a process that has already ended this sends nothing and returns the stored status, so an
// explicit stop followed by the destructor does no harm.
int Child::stop(int sig, std::chrono::milliseconds grace)
{
    if (running())
        kill(-pid_, sig);
    return wait(grace);
}

// A missing program or a server that does not come up leaves its reason in `problem_`, which turns
// `running()` false, instead of throwing. PipeWire has to answer before WirePlumber is started,
// and the constructor returns only once the default devices are set.
SoundServer::SoundServer(unsigned rate, unsigned quantum) : rate_(rate), quantum_(quantum)
{
    for (const char *program :
         {"pipewire", "wireplumber", "pw-cli", "pw-record", "pw-play", "pw-metadata", "pw-link"})
        if (!on_path(program)) {
            problem_ = std::string("no ") + program +
                       " on this machine: scripts/setup installs PipeWire and WirePlumber";
            return;
        }
    if (!std::filesystem::exists("/usr/share/alsa/alsa.conf.d/50-pipewire.conf")) {
        problem_ =
            "no PipeWire ALSA plugin (pipewire-alsa) on this machine: scripts/setup installs it";
        return;
    }
    // `mkdtemp` replaces the X characters in place, hence the writable string. `dir_` is set only
    // after it succeeds, so the destructor never removes a directory that was not created here.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunkit-server-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = tmpl;
    // These are the directories `env` hands to the clients; they must exist before the first
    // process starts.
    for (const char *sub : {"run", "state", "home", "config/wireplumber/main.lua.d"})
        std::filesystem::create_directories(path(sub));
    write_file(path("pipewire.conf"), config_text(rate, quantum));
    write_file(path("config/wireplumber/main.lua.d/60-tunkit-headless.lua"), wireplumber_fragment);

    // Real-time priority for the recorder and the player where the machine
    // grants it: under load they miss cycles without it.
    chrt_ =
        on_path("chrt") && Child({"chrt", "-f", "10", "true"}, {}, path("chrt.log")).wait(5s) == 0;

    pipewire_ =
        std::make_unique<Child>(std::vector<std::string>{"pipewire", "-c", path("pipewire.conf")},
                                env(), path("pipewire.log"));
    // On failure `wait_for_socket` has already stopped PipeWire, whereas `wait_until_ready` below
    // leaves the stopping to the constructor.
    if (!wait_for_socket())
        return;
    wireplumber_ = std::make_unique<Child>(std::vector<std::string>{"wireplumber"}, env(),
                                           path("wireplumber.log"));
    if (!wait_until_ready())
        stop();
}

// WirePlumber gives up at once when it finds no server to connect to.
bool SoundServer::wait_for_socket()
{
    // pw-cli runs only once the socket file exists. A run that hangs is killed after 2 s and its
    // -1 counts as no answer, so the loop goes on until the server answers, ends or runs out of
    // time.
    auto deadline = std::chrono::steady_clock::now() + ready_limit;
    // The socket is there before it listens: a client's answer tells.
    while (!std::filesystem::exists(path("run/pipewire-0")) ||
           Child({"pw-cli", "info", "0"}, env(), path("pw-cli.log")).wait(2s) != 0) {
        if (!pipewire_->running() || std::chrono::steady_clock::now() > deadline) {
            problem_ = "pipewire could not start:\n" + tail_of(path("pipewire.log"));
            stop();
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The processes end first, so that they no longer write into the directory while it is removed.
// The error code overload keeps a failed removal from throwing out of the destructor.
SoundServer::~SoundServer()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// A live WirePlumber is not enough: the session is ready once it has published both default
// devices in the metadata. Either process ending stops the wait early, with that process's log as
// the reason.
bool SoundServer::wait_until_ready()
{
    auto deadline = std::chrono::steady_clock::now() + ready_limit;
    const std::string metadata = path("metadata.log");
    for (;;) {
        if (!pipewire_->running()) {
            problem_ = "pipewire could not start:\n" + tail_of(path("pipewire.log"));
            return false;
        }
        if (!wireplumber_->running()) {
            problem_ = "wireplumber could not start:\n" + tail_of(path("wireplumber.log"));
            return false;
        }
        // Child appends to its log, so without this the answers of earlier rounds would pile up in
        // the file.
        std::filesystem::remove(metadata);
        Child({"pw-metadata", "0"}, env(), metadata).wait(2s);
        std::string defaults = read_file(metadata);
        // Both names are required, since the devices can appear one after the other.
        // `tunkit_mic_in` is a sink as well, but its priority of 100 loses to the 2000 of
        // `tunkit_sink`.
        if (defaults.find("default.audio.sink' value:'{\"name\":\"tunkit_sink\"}") !=
                std::string::npos &&
            defaults.find("default.audio.source' value:'{\"name\":\"tunkit_mic\"}") !=
                std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = "the PipeWire session did not come up within " +
                       std::to_string(ready_limit.count()) + " s:\n" +
                       tail_of(path("pipewire.log")) + tail_of(path("wireplumber.log")) + defaults;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// The client goes before its server. The pointers are null when the constructor returned early,
// and a repeated call finds the processes already ended.
void SoundServer::stop()
{
    if (wireplumber_)
        wireplumber_->stop();
    if (pipewire_)
        pipewire_->stop();
}

std::vector<std::string> SoundServer::env() const
{
    // The PipeWire plugin leaves allocations behind when ALSA unloads it, out
    // of reach of the program: under AddressSanitizer the program still stops
    // at any memory error, but not at those leaks.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The leak option comes last because a later AddressSanitizer option overrides an earlier one:
    // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
    return {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0",
            "HOME=" + path("home"),
            "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf",
            "XDG_RUNTIME_DIR=" + path("run"),
            "PIPEWIRE_RUNTIME_DIR=" + path("run"),
            "PIPEWIRE_REMOTE=pipewire-0",
            "XDG_CONFIG_HOME=" + path("config"),
            "XDG_STATE_HOME=" + path("state"),
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
}

std::string SoundServer::path(const std::string &file) const
{
    return dir_ + "/" + file;
}

// chrt replaces itself with the program it runs, so the pid held by Child is that of the recorder
// or player and signals reach it directly.
std::vector<std::string> SoundServer::realtime(std::vector<std::string> argv) const
{
    if (chrt_)
        argv.insert(argv.begin(), {"chrt", "-f", "10"});
    return argv;
}

std::unique_ptr<Child> SoundServer::record_sink(const std::string &wav, const std::string &format)
{
    auto recorder = std::make_unique<Child>(
        realtime({"pw-record", "-P", "{ stream.capture.sink = true }", "--target", sink, "--rate",
                  std::to_string(rate_), "--channels", "2", "--format", format, wav}),
        env(), path("pw-record.log"));
    // The monitor delivers silence as soon as the recorder is linked.
    auto deadline = std::chrono::steady_clock::now() + stream_limit;
    // A WAVE header is far smaller than 8192 bytes, so samples must have arrived. In s16 stereo,
    // at 4 bytes a frame, this is about 2048 frames, or two cycles of 1024. If the wait throws,
    // the recorder's destructor stops it.
    while (size_of(wav) < 8192) {
        if (!recorder->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("pw-record does not record the sink:\n" +
                                     tail_of(path("pw-record.log")));
        std::this_thread::sleep_for(5ms);
    }
    return recorder;
}

void SoundServer::stop_recording(Child &recorder, const std::string &wav) const
{
    // What was played last reaches the monitor within a cycle or two. The
    // recorder holds it once it has written three cycles more (of its widest
    // frames), however late a loaded machine runs it.
    const off_t wanted = size_of(wav) + static_cast<off_t>(3 * quantum_ * 8);
    const auto deadline = std::chrono::steady_clock::now() + stream_limit;
    while (size_of(wav) < wanted && recorder.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // SIGINT lets pw-record leave its loop and close the WAVE file properly; SIGKILL follows only
    // if it has not ended within the default grace of 2 s.
    recorder.stop(SIGINT);
}

// Returns as soon as the process is started, perhaps before it is linked. The caller must keep the
// result, as destroying it stops the playback.
std::unique_ptr<Child> SoundServer::play_into_microphone(const std::string &file)
{
    return std::make_unique<Child>(realtime({"pw-play", "--target", microphone_input, file}), env(),
                                   path("pw-play.log"));
}

// One loop serves both directions: it ends when "the text was found" equals `shown`. The match is
// a plain substring of the whole listing, so `text` must be specific enough not to occur in
// another link.
bool SoundServer::wait_for_links(const std::string &text, bool shown)
{
    const std::string links = path("links.log");
    auto deadline = std::chrono::steady_clock::now() + stream_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::filesystem::remove(links);
        Child({"pw-link", "-l"}, env(), links).wait(2s);
        if ((read_file(links).find(text) != std::string::npos) == shown)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// `-D` turns off sox's dither, which would add noise when the bit depth is reduced and spoil exact
// comparisons. The trailing "-" sends the samples to standard output, where `r.out` picks them up.
std::string samples_of(const std::string &file, const std::string &encoding, unsigned bits)
{
    Result r = run_tool(
        {"sox", "-D", file, "-t", "raw", "-e", encoding, "-b", std::to_string(bits), "-L", "-"});
    if (r.status != 0)
        throw std::runtime_error("sox cannot read " + file + ": " + r.err);
    return r.out;
}

// Raw samples have no header, so encoding, width, channels and rate must all describe `samples`
// correctly: 16 bits and 2 channels make 4 bytes a frame, and 4800 bytes are 1200 frames.
void write_sound_file(const std::string &path, const std::string &samples,
                      const std::string &encoding, unsigned bits, unsigned channels, unsigned rate,
                      const std::vector<std::string> &output_options)
{
    const std::string raw = path + ".samples";
    write_file(raw, samples);
    std::vector<std::string> argv = {"sox",
                                     "-D",
                                     "-t",
                                     "raw",
                                     "-e",
                                     encoding,
                                     "-b",
                                     std::to_string(bits),
                                     "-L",
                                     "-c",
                                     std::to_string(channels),
                                     "-r",
                                     std::to_string(rate),
                                     raw};
    // sox applies format options to the file name that follows them, so these must stand between
    // the input and `path` to affect the output only.
    argv.insert(argv.end(), output_options.begin(), output_options.end());
    argv.push_back(path);
    Result r = run_tool(argv);
    // Before the status check, so that the temporary file also goes when sox reports an error.
    std::filesystem::remove(raw);
    if (r.status != 0)
        throw std::runtime_error("sox cannot write " + path + ": " + r.err);
}

} // namespace tunkit::testing
