// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into the program by the suspend tests: stands in
// front of the ALSA library's snd_pcm_resume to play a device that is slow to
// wake up or cannot resume at all.
//
//   TUNKIT_RESUME_EAGAIN=n   the first n calls answer -EAGAIN (still resuming)
//   TUNKIT_RESUME_ERROR=e    later calls answer -e (e an errno number) instead
//                            of calling the real snd_pcm_resume
//   TUNKIT_RESUME_LOG=file   one line per call appended: the monotonic time in
//                            nanoseconds and the answer
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long env_number(const char *name)
{
    const char *value = getenv(name);
    return value ? strtol(value, nullptr, 10) : 0;
}

void log_call(int answer)
{
    const char *path = getenv("TUNKIT_RESUME_LOG");
    if (!path)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    int n = snprintf(line, sizeof line, "%lld %d\n",
                     static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec, answer);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, static_cast<size_t>(n)) != n)
            perror(path);
        close(fd);
    }
}

int answer(snd_pcm_t *pcm)
{
    static long again = env_number("TUNKIT_RESUME_EAGAIN");
    if (again > 0) {
        again--;
        return -EAGAIN;
    }
    if (long error = env_number("TUNKIT_RESUME_ERROR"); error > 0)
        return static_cast<int>(-error);
    using resume_fn = int (*)(snd_pcm_t *);
    auto real = reinterpret_cast<resume_fn>(dlsym(RTLD_NEXT, "snd_pcm_resume"));
    return real ? real(pcm) : -ENOSYS;
}

} // namespace

extern "C" int snd_pcm_resume(snd_pcm_t *pcm)
{
    int result = answer(pcm);
    log_call(result);
    return result;
}
