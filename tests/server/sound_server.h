// SPDX-License-Identifier: MIT
// A private, headless PipeWire sound server for one test: its own runtime,
// configuration and state directories, no D-Bus, a dummy clock at one fixed
// rate, a null sink whose monitor can be recorded, and a loopback whose input
// is a sink and whose output is the default source (the "microphone").
// WirePlumber links the streams. Everything started here is stopped, and the
// directory with the sockets removed, when the object goes, on every path.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tunkit::testing {

// A helper process (server, session manager, recorder, player) in a process
// group of its own, output to a log file. The destructor stops it.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &log);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool running();
    void signal(int sig);
    // Waits up to `limit` for the end; after that the group is killed. Returns
    // the exit status, 128+signal, or -1 when it had to be killed.
    int wait(std::chrono::milliseconds limit);
    // SIGTERM (or `sig`), then SIGKILL to the whole group after `grace`.
    int stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(2));
    // User plus system CPU time of the ended process.
    double cpu_seconds() const;

private:
    void reap(int options);

    pid_t pid_ = -1;
    rusage usage_{};
    int status_ = 0;
    bool done_ = false;
};

class SoundServer {
public:
    static constexpr const char *sink = "tunkit_sink";
    static constexpr const char *microphone_input = "tunkit_mic_in";

    // The server runs at `rate` only; one graph cycle is `quantum` frames.
    explicit SoundServer(unsigned rate, unsigned quantum = 1024);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool running() const { return problem_.empty(); }
    // Why the server is not there: a missing package, or what its logs say.
    const std::string &problem() const { return problem_; }
    unsigned rate() const { return rate_; }
    unsigned quantum() const { return quantum_; }

    // "VAR=value" entries that point a client (ALSA or PipeWire) at this server
    // and at the machine's ALSA configuration, away from the user's files.
    std::vector<std::string> env() const;
    std::string path(const std::string &file) const;
    // Stops WirePlumber and PipeWire under whatever is running.
    void stop();

    // pw-record of the sink's monitor into a WAVE file (`format`: s16, s24, s32
    // or f32), returned once data arrives, so that nothing played later is missed.
    std::unique_ptr<Child> record_sink(const std::string &wav, const std::string &format);
    // Stops that recorder once what was played before the call is in `wav`.
    void stop_recording(Child &recorder, const std::string &wav) const;
    // pw-play of a file into the microphone; finishes by itself.
    std::unique_ptr<Child> play_into_microphone(const std::string &file);
    // Waits until `pw-link -l` shows `text` (a link line); false after a while.
    bool wait_for_link(const std::string &text) { return wait_for_links(text, true); }
    // Waits until `pw-link -l` no longer shows `text`; false after a while.
    bool wait_for_unlink(const std::string &text) { return wait_for_links(text, false); }

private:
    bool wait_for_socket();
    bool wait_until_ready();
    bool wait_for_links(const std::string &text, bool shown);
    std::vector<std::string> realtime(std::vector<std::string> argv) const;

    unsigned rate_, quantum_;
    std::string dir_, problem_;
    bool chrt_ = false;
    std::unique_ptr<Child> pipewire_, wireplumber_;
};

// The samples of a sound file as raw little-endian data, decoded by sox:
// `encoding` "signed-integer" or "floating-point", `bits` per sample.
std::string samples_of(const std::string &file, const std::string &encoding, unsigned bits);
// A sound file written by sox from raw little-endian samples.
void write_sound_file(const std::string &path, const std::string &samples,
                      const std::string &encoding, unsigned bits, unsigned channels, unsigned rate,
                      const std::vector<std::string> &output_options = {});

} // namespace tunkit::testing
