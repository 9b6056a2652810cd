// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into the program by the writer tests: stands in
// front of the C library's write to play storage that stalls, as an SD card
// does for several hundred milliseconds now and then.
//
//   TUNKIT_SLOW_WRITE_NAME=text  only writes into files whose path holds text
//   TUNKIT_SLOW_WRITE_AFTER=n    the first write once n bytes went into them
//   TUNKIT_SLOW_WRITE_MS=ms      ... sleeps that long before it writes
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long env_number(const char *name)
{
    const char *value = getenv(name);
    return value ? strtol(value, nullptr, 10) : 0;
}

bool aimed_at(int fd)
{
    const char *text = getenv("TUNKIT_SLOW_WRITE_NAME");
    if (!text || !*text)
        return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return strstr(path, text) != nullptr;
}

std::atomic<long long> written{0};
std::atomic<bool> stalled{false};

} // namespace

// The C library names the parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    using write_fn = ssize_t (*)(int, const void *, size_t);
    static const auto real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (!stalled.load() && aimed_at(fd)) {
        if (written.load() >= env_number("TUNKIT_SLOW_WRITE_AFTER") && !stalled.exchange(true)) {
            const long ms = env_number("TUNKIT_SLOW_WRITE_MS");
            const timespec pause = {ms / 1000, (ms % 1000) * 1000000};
            nanosleep(&pause, nullptr);
        }
        written += static_cast<long long>(count);
    }
    return real(fd, buf, count);
}
