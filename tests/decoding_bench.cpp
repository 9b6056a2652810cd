// SPDX-License-Identifier: MIT
// CPU time and peak memory of playing a FLAC and an Ogg Vorbis file to the
// discarding test device, against sox and ffmpeg playing the same files to
// the same device in the same run, and of tunin -t flac against tunin -t wav
// recording the device's pattern. Not a test: run it by hand,
// build/tests/tunkit_decoding_bench [SECONDS] (default 600).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_device.h"

using namespace tunkit::testing;

namespace {

struct Cost {
    int status;
    double cpu_s;  // user and system time
    long peak_kib; // largest resident set
};

// Runs argv (behind the emulator for the program itself) with the device's
// environment, its output thrown away, and measures it.
Cost measure(const TestDevice &dev, std::vector<std::string> argv)
{
    if (argv[0] == TUNKIT_TUNOUT || argv[0] == TUNKIT_TUNIN) {
        std::istringstream emulator(TUNKIT_EMULATOR);
        std::vector<std::string> runner;
        for (std::string w; emulator >> w;)
            runner.push_back(w);
        argv.insert(argv.begin(), runner.begin(), runner.end());
    }
    const std::vector<std::string> env = environment_with(dev.env());
    std::vector<char *> args = exec_array(argv), envp = exec_array(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    if (const std::string missing = missing_tools({"sox", "ffmpeg"}); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    TestDevice dev;
    PcmSpec discard;
    discard.formats = {"S16_LE", "S32_LE", "FLOAT_LE"};
    discard.output = "/dev/null";
    dev.add(discard);

    // A sweep with a little noise, so that no codec takes a shortcut.
    const std::string source = "aevalsrc=0.4*sin(2*PI*(100+50*t)*t)+0.05*random(0)|"
                               "0.4*sin(2*PI*(150+40*t)*t)+0.05*random(1):s=44100:d=" +
                               std::to_string(seconds);
    const std::string flac = dev.path("long.flac"), ogg = dev.path("long.ogg");
    for (const auto &[file, codec] : {std::pair{flac, "flac"}, std::pair{ogg, "libvorbis"}}) {
        const Result made = run_tool(
            {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-sample_fmt",
             codec == std::string("flac") ? "s16" : "fltp", "-c:a", codec, file});
        if (made.status != 0) {
            std::fprintf(stderr, "ffmpeg: %s\n", made.err.c_str());
            return 1;
        }
    }

    std::printf("%-28s %8s %10s %8s\n", "", "CPU s", "peak KiB", "ratio");
    int failures = 0;
    const auto report = [&](const char *what, const Cost &c, double base) {
        failures += c.status != 0;
        std::printf("%-28s %8.2f %10ld %8.2f%s\n", what, c.cpu_s, c.peak_kib,
                    base > 0 ? c.cpu_s / base : 1.0, c.status ? "  (failed)" : "");
    };
    for (const std::string &file : {flac, ogg}) {
        const char *kind = file == flac ? "FLAC" : "Ogg";
        const Cost ours = measure(dev, {TUNKIT_TUNOUT, "-q", "-D", "tunkit", file});
        const Cost sox = measure(dev, {"sox", "-q", file, "-t", "alsa", "tunkit"});
        const Cost ffmpeg =
            measure(dev, {"ffmpeg", "-loglevel", "error", "-i", file, "-f", "alsa", "tunkit"});
        std::printf("%s, %d s (ratio to sox):\n", kind, seconds);
        report("  tunout", ours, sox.cpu_s);
        report("  sox", sox, sox.cpu_s);
        report("  ffmpeg", ffmpeg, sox.cpu_s);
    }
    const std::string d = std::to_string(seconds);
    const Cost wav = measure(dev, {TUNKIT_TUNIN, "-q", "-D", "tunkit", "-t", "wav", "-f", "cd",
                                   "-d", d, dev.path("take.wav")});
    const Cost flac_capture = measure(dev, {TUNKIT_TUNIN, "-q", "-D", "tunkit", "-t", "flac", "-f",
                                            "cd", "-d", d, dev.path("take.flac")});
    std::printf("capture, %d s (ratio to -t wav):\n", seconds);
    report("  tunin -t wav", wav, wav.cpu_s);
    report("  tunin -t flac", flac_capture, wav.cpu_s);
    return failures ? 1 : 0;
}
