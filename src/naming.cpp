// SPDX-License-Identifier: MIT
// Names of the files of a capture series: numbered names built from the given
// name (take.wav -> take-01.wav, take-02.wav, ...), time patterns expanded for
// the current local time with the extra field %v (the file number), the
// creation of the directories that a time pattern names, and the clearing of
// a name that is taken.
//
// No name is ever cut: a name or pattern whose expansion does not fit its
// buffer is refused, since a cut name would silently write somewhere else.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// Room of the expanded time pattern, its terminator included.
constexpr size_t pattern_room = 4096;

// The given name split at the dot of its extension; a name without one (or
// ending in a bare dot) has an empty extension.
struct SplitName {
    std::string_view base;
    std::string_view extension;
};

SplitName split_extension(std::string_view name)
{
    const size_t stop = name.find_last_of("./");
    if (stop == std::string_view::npos || name[stop] == '/')
        return {name, {}};
    return {name.substr(0, stop), name.substr(stop + 1)};
}

// The numbered name "base-NN.ext" (or "base-NN") into namebuf; false when it
// does not fit into namelen bytes.
bool numbered_name(const SplitName &split, int number, char *namebuf, size_t namelen)
{
    const int base_len = static_cast<int>(split.base.size());
    const int ext_len = static_cast<int>(split.extension.size());
    const int n =
        ext_len ? snprintf(namebuf, namelen, "%.*s-%02i.%.*s", base_len, split.base.data(), number,
                           ext_len, split.extension.data())
                : snprintf(namebuf, namelen, "%.*s-%02i", base_len, split.base.data(), number);
    return n >= 0 && static_cast<size_t>(n) < namelen;
}

// A numbered name that does not fit is refused like the open of a name that
// is too long: the files finished so far stay as they are.
[[noreturn]] void name_too_long(const char *name)
{
    errno = ENAMETOOLONG;
    perror(name);
    throw ProgramExit{1};
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name of one of the process's own standard streams, such as /dev/stdout
// while standard output goes to a file.
bool names_standard_stream(const struct stat &target)
{
    struct stat st;
    for (int k = STDIN_FILENO; k <= STDERR_FILENO; ++k)
        if (fstat(k, &st) == 0 && same_file(st, target))
            return true;
    return false;
}

} // namespace

void remove_existing(const char *name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(name, &target) == 0) {
            if (!S_ISREG(target.st_mode) || names_standard_stream(target))
                return;
        } else if (errno != ENOENT) {
            return;
        }
    } else if (!S_ISREG(st.st_mode)) {
        return;
    }
    remove(name);
}

bool is_plain_file(const char *name, int fd)
{
    struct stat by_name, by_fd;
    return lstat(name, &by_name) == 0 && S_ISREG(by_name.st_mode) && fstat(fd, &by_fd) == 0 &&
           same_file(by_name, by_fd);
}

int new_capture_file(char *name, char *namebuf, size_t namelen, int filecount)
{
    if (use_strftime) {
        const time_t now = time(nullptr);
        struct tm local;
        if (!localtime_r(&now, &local)) {
            perror("localtime");
            throw ProgramExit{1};
        }
        if (mystrftime(namebuf, namelen, name, &local, filecount + 1) == 0) {
            fputs(_("mystrftime returned 0"), stderr);
            throw ProgramExit{1};
        }
        return filecount;
    }

    const SplitName split = split_extension(name);
    if (filecount == 1) {
        // The first file bore the plain name; now that a second one starts it
        // joins the series as number 01.
        // Only a regular file is moved, and only onto a name that is free
        // once a stale file there is cleared: a device, a pipe or a socket
        // never changes its name and is never replaced.
        if (!numbered_name(split, 1, namebuf, namelen))
            name_too_long(name);
        remove_existing(namebuf);
        struct stat st;
        if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && lstat(namebuf, &st) != 0)
            rename(name, namebuf);
        filecount = 2;
    }
    if (!numbered_name(split, filecount, namebuf, namelen))
        name_too_long(name);
    return filecount;
}

size_t mystrftime(char *s, size_t max, const char *userformat, const struct tm *tm,
                  const int filenumber)
{
    if (!userformat) {
        if (max)
            *s = '\0';
        return 0;
    }

    // The pattern for strftime: %v replaced by the file number, every other
    // field left for strftime. An expansion that would not fit is refused.
    char format[pattern_room] = {};
    size_t used = 0;
    const auto append = [&](std::string_view text) {
        if (text.size() >= pattern_room - used)
            return false;
        memcpy(format + used, text.data(), text.size());
        used += text.size();
        return true;
    };
    for (const char *p = userformat; *p; ++p) {
        bool fits;
        if (p[0] == '%' && p[1] == 'v') {
            char number[16];
            const int n = snprintf(number, sizeof number, "%02d", filenumber);
            fits = append({number, static_cast<size_t>(n)});
            ++p;
        } else if (p[0] == '%' && p[1]) {
            fits = append({p, 2});
            ++p;
        } else {
            fits = append({p, 1});
        }
        if (!fits)
            return 0;
    }
    // The user's file name pattern is the format: that is what --use-strftime
    // is for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return strftime(s, max, format, tm);
#pragma GCC diagnostic pop
}

int create_path(const char *path)
{
    std::string dir(path);
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        dir[slash] = '\0';
        if (mkdir(dir.c_str(), 0755) == -1 && errno != EEXIST) {
            fprintf(stderr, _("Problem creating directory %s"), dir.c_str());
            perror(" ");
            return -1;
        }
        dir[slash] = '/';
    }
    return 0;
}

} // namespace tunkit
