// SPDX-License-Identifier: MIT
// What the capture's writer costs: the program records the same stream from
// the test device with the write buffer and without it (--write-buffer=0),
// in the same run, and the processor time and peak memory of each recording
// are set side by side: once on an unpaced device, where the recording runs
// as fast as the program can take it (the cost of the data path itself, the
// ring always full), and once paced by the clock, as a card is (the best of
// three runs each). Not a test: it prints figures, it asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_device.h"

namespace {

using tunkit::testing::PcmSpec;
using tunkit::testing::TestDevice;

struct Cost {
    double cpu_s = 0;  // user and system time of the recording
    long peak_kib = 0; // its largest resident set
};

Cost record(const TestDevice &dev, std::vector<std::string> args)
{
    args.insert(args.begin(), TUNKIT_TUNIN);
    const std::vector<std::string> environment = tunkit::testing::environment_with(dev.env());
    std::vector<char *> argv = tunkit::testing::exec_array(args);
    std::vector<char *> envp = tunkit::testing::exec_array(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fprintf(stderr, "the recording failed (status %d)\n", status);
    Cost c;
    c.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    c.peak_kib = usage.ru_maxrss;
    return c;
}

} // namespace

int main()
{
    struct Stream {
        const char *what, *format, *channels, *rate, *seconds;
        bool paced;
    } const streams[] = {
        {"48 kHz stereo S16_LE", "S16_LE", "2", "48000", "600", false},
        {"192 kHz 8 channels S32_LE", "S32_LE", "8", "192000", "30", false},
        {"paced 48 kHz stereo", "S16_LE", "2", "48000", "5", true},
        {"paced 192 kHz 8 ch S32_LE", "S32_LE", "8", "192000", "5", true},
    };
    TestDevice dev;
    PcmSpec pcm;
    pcm.formats = {"S16_LE", "S32_LE"};
    dev.add(pcm);
    PcmSpec paced = pcm;
    paced.name = "paced";
    paced.realtime = true;
    dev.add(paced);
    const std::string file = dev.path("take.wav");
    printf("%-28s %-16s %10s %10s\n", "stream", "write buffer", "CPU s", "peak KiB");
    for (const Stream &s : streams) {
        Cost by_size[2];
        const char *sizes[] = {"--write-buffer=0", "--write-buffer=4"};
        for (int k = 0; k < 2; ++k) {
            // The best of three: the least disturbed by the rest of the machine.
            Cost best{1e9, 0};
            for (int run = 0; run < 3; ++run) {
                std::filesystem::remove(file);
                const Cost c = record(dev, {"-q", "-D", s.paced ? "paced" : "tunkit", sizes[k],
                                            "-t", "wav", "-f", s.format, "-c", s.channels, "-r",
                                            s.rate, "-d", s.seconds, file});
                best.cpu_s = std::min(best.cpu_s, c.cpu_s);
                best.peak_kib = std::max(best.peak_kib, c.peak_kib);
            }
            by_size[k] = best;
            printf("%-28s %-16s %10.3f %10ld\n", s.what, sizes[k] + 15, best.cpu_s, best.peak_kib);
        }
        printf("%-28s %-16s %10.3f %10ld\n", s.what, "ring / none",
               by_size[1].cpu_s / std::max(by_size[0].cpu_s, 1e-9),
               by_size[1].peak_kib - by_size[0].peak_kib);
    }
    std::filesystem::remove(file);
    return 0;
}
