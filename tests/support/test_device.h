// SPDX-License-Identifier: MIT
// Test harness: a per-test ALSA configuration with the project's test device
// (tests/device), and helpers that run the program against it.
//
// A TestDevice owns a fresh temporary directory holding the generated ALSA
// configuration, <dir>/.asoundrc: the type "tunkit_test" with the path of the
// built plugin and one PCM per add(); the first PCM added is also "default".
// A process is pointed at it by the variables of env(), which make <dir> its
// home: the system configuration (so "null", "plug" and the rest exist) then
// loads the generated file last, over any machine-wide definitions. run() and
// Process add them; a test that opens PCMs in its own process sets them and
// calls snd_config_update_free_global() so that ALSA reads them again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tunkit::testing {

// One PCM of the test device; see tests/device/tunkit_test_pcm.cpp.
struct PcmSpec {
    std::string name = "tunkit";
    std::vector<std::string> formats = {"S16_LE"}; // ALSA names; empty = accepts no format
    unsigned channels_min = 1, channels_max = 32, rate_min = 2000, rate_max = 192000;
    std::vector<std::string> access = {"RW_INTERLEAVED", "RW_NONINTERLEAVED", "MMAP_INTERLEAVED",
                                       "MMAP_NONINTERLEAVED"};
    // µs, 0 = none. The plugin layer limits sizes in bytes only, so this becomes
    // a byte limit for the widest format, most channels and highest rate: exact
    // when the device has one format, one channel count and one rate.
    unsigned buffer_time_max = 0;
    // Byte limits (0 = none) and period counts (0 = the plugin's 2 to 1024).
    unsigned period_bytes_min = 0, period_bytes_max = 0;
    unsigned buffer_bytes_min = 0, buffer_bytes_max = 0;
    unsigned periods_min = 0, periods_max = 0;
    std::string output;       // empty = <dir>/<name>.out
    std::string input;        // empty = ramp pattern (pattern_bytes)
    bool realtime = false;    // false: infinitely fast
    bool event_times = false; // event lines end " at=NS" (CLOCK_MONOTONIC ns)
    bool log_polls = false;   // "poll ready" / "poll not ready" at every readiness check
    long long xrun_at = -1, suspend_at = -1; // frame since open, -1 = none
    std::string events;                      // empty = <dir>/<name>.events
    std::string description = "tunkit test device";
};

class TestDevice {
public:
    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice &) = delete;
    TestDevice &operator=(const TestDevice &) = delete;

    std::string path(const std::string &file) const; // file inside the temp dir
    void add(const PcmSpec &pcm_spec);               // defines pcm.<name>; regenerates the config
    std::string output_of(const std::string &name = "tunkit") const; // contents of the output file
    // Lines of the event log, e.g. "hw_params format=S32_LE channels=2 rate=44100
    // access=RW_INTERLEAVED period=1024 buffer=4096", "sw_params avail_min=..
    // start_threshold=.. stop_threshold=..", "prepare", "start", "drain", "stop",
    // "xrun frames=F", "suspend frames=F", "resume", "frames N" (total), "close";
    // with log_polls also "poll ready" and "poll not ready".
    std::vector<std::string> events_of(const std::string &name = "tunkit") const;
    std::vector<std::string> env() const; // "VAR=value" entries that point ALSA at the config
    std::string config() const;           // path of the generated configuration file

private:
    const PcmSpec &spec_of(const std::string &name) const;
    void write_config();

    std::string dir_;
    std::vector<PcmSpec> pcms_;
};

struct Result {
    int status; // exit status, or 128+signal
    std::string out, err;
};

// Runs the program (default: the built tunout; TUNKIT_TUNIN for tunin) with
// args and the env of dev added, stdin fed from `input`. A run that takes
// longer than 60 s is killed and fails the test (a safety net, not a timing
// assertion).
Result run(const TestDevice &dev, const std::vector<std::string> &args,
           const std::string &input = {}, const std::string &program = TUNKIT_TUNOUT);

// The same with the given "VAR=value" entries in place of a test device's
// (a test against another ALSA setup, such as a sound server).
Result run(const std::vector<std::string> &env, const std::vector<std::string> &args,
           const std::string &input = {}, const std::string &program = TUNKIT_TUNOUT);

// A running program, for tests that send signals. Standard input is empty.
class Process {
public:
    Process(const TestDevice &dev, const std::vector<std::string> &args,
            const std::string &program = TUNKIT_TUNOUT);
    Process(const std::vector<std::string> &env, const std::vector<std::string> &args,
            const std::string &program = TUNKIT_TUNOUT);
    // Standard output on out_fd, which stays the caller's (Result::out stays
    // empty): a pipe whose reader the test controls.
    Process(const TestDevice &dev, const std::vector<std::string> &args, const std::string &program,
            int out_fd);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const;
    void signal(int sig);
    Result wait(); // waits for the end (same safety net as run)

private:
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool done_ = false;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
// The bytes the device delivers on capture without input file: frames
// [first_frame, first_frame + frames) of the ramp for `format` (ALSA name).
std::string pattern_bytes(const std::string &format, unsigned channels, long long first_frame,
                          long long frames);
// Runs a third-party tool (sox, ffmpeg, python3 ...) found on PATH; never
// under the emulator.
Result run_tool(const std::vector<std::string> &argv, const std::string &input = {});

// What a test needs from the machine but may not find there (a build chroot
// has neither sox nor a German locale): empty when everything is present,
// else a reason for GTEST_SKIP that names what is missing.
std::string missing_tools(const std::vector<std::string> &tools);
std::string missing_locale(const std::string &name);

// For starting programs: this process's environment with the "VAR=value"
// entries of env in place of any of the same names, and the null-ended
// array of pointers into strings that exec takes (valid while they live).
std::vector<std::string> environment_with(const std::vector<std::string> &env);
std::vector<char *> exec_array(const std::vector<std::string> &strings);

// Small helpers the tests share.
bool contains(const std::string &text, const std::string &part);
// args followed by more (an option list extended for one run).
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more);
bool exists(const std::string &path);
std::vector<std::string> lines_of(const std::string &text);
// Waits (within a safety limit of 20 s, not a timing assertion) until the
// event log shows the stream running; by then the program's signal handlers
// are installed. Fails the test when it never starts.
void wait_for_start(const TestDevice &dev);

} // namespace tunkit::testing
