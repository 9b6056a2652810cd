// SPDX-License-Identifier: MIT
// CPU time of tunout and tunin against sox on the same private PipeWire
// server in the same run: real-time playback of a file and capture into a
// file, one minute each by default, all four at once so that they share the
// same conditions. sox goes through the same ALSA plugin (-t alsa pipewire).
// Not a test: run it by hand, build/tests/server/tunkit_server_bench [SECONDS].
#include "sound_server.h"
#include "test_device.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace tunkit::testing;

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    constexpr unsigned rate = 48000;
    SoundServer server(rate);
    if (!server.running()) {
        std::fprintf(stderr, "no PipeWire server: %s\n", server.problem().c_str());
        return 1;
    }

    // Noise, so that no stage can take a shortcut over silence.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string samples(static_cast<size_t>(seconds) * rate * 4, '\0');
    for (char &c : samples)
        c = static_cast<char>(byte(gen));
    const std::string input = server.path("input.wav");
    write_sound_file(input, samples, "signed-integer", 16, 2, rate);

    const std::string d = std::to_string(seconds), r = std::to_string(rate);
    struct Job {
        const char *what;
        std::vector<std::string> argv;
        std::unique_ptr<Child> child;
    } jobs[] = {
        {"playback tunout", {TUNKIT_TUNOUT, "-q", "-D", "pipewire", input}, {}},
        {"playback sox", {"sox", "-q", input, "-t", "alsa", "pipewire"}, {}},
        {"capture tunin",
         {TUNKIT_TUNIN, "-q", "-D", "pipewire", "-f", "S16_LE", "-r", r, "-c", "2", "-d", d,
          server.path("tunin.wav")},
         {}},
        {"capture sox",
         {"sox", "-q", "-t", "alsa", "-r", r, "-c", "2", "-b", "16", "-e", "signed-integer",
          "pipewire", server.path("sox.wav"), "trim", "0", d},
         {}},
    };
    for (auto &job : jobs)
        job.child = std::make_unique<Child>(job.argv, server.env(), server.path("bench.log"));
    int failures = 0;
    for (auto &job : jobs)
        if (int status = job.child->wait(std::chrono::seconds(seconds + 30)); status != 0) {
            std::fprintf(stderr, "%s: status %d (see %s)\n", job.what, status,
                         server.path("bench.log").c_str());
            ++failures;
        }
    if (failures != 0)
        return 1;

    std::printf("%d s of 16-bit stereo at %u Hz through PipeWire, CPU seconds (user + system):\n",
                seconds, rate);
    for (const auto &job : jobs)
        std::printf("  %-16s %8.3f\n", job.what, job.child->cpu_seconds());
    std::printf("  playback: tunout / sox = %.2f\n",
                jobs[0].child->cpu_seconds() / jobs[1].child->cpu_seconds());
    std::printf("  capture:  tunin / sox  = %.2f\n",
                jobs[2].child->cpu_seconds() / jobs[3].child->cpu_seconds());
    return 0;
}
