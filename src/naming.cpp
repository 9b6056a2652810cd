// SPDX-License-Identifier: MIT
// Names of the files of a capture series: numbered names built from the given
// name (take.wav -> take-01.wav, take-02.wav, ...), time patterns expanded for
// the current local time with the extra field %v (the file number), the
// creation of the directories that a time pattern names, and the clearing of
// a name that is taken.
//
// No name is ever cut: a name or pattern whose expansion does not fit its
// buffer is refused, since a cut name would silently write somewhere else.
//
// The recorder may run as the superuser in a directory others can write to,
// so a name is never trusted between two calls: a taken name is cleared and
// then created exclusively, a series' first file moves only onto a free
// name, and the directories a time pattern adds below its fixed part are
// walked by descriptor without following a link.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The first file of a series moves to its numbered name only while that
// name is free: a name taken again after it was cleared (a link planted in
// between) is never replaced. Where the file system cannot rename without
// replacing, a hard link and the removal of the old name do the same.
void move_to_free_name(const char *name, const char *target)
{
    for (int k = 0; k < clearing_tries; ++k) {
        struct stat st;
        if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        remove_existing(target);
        if (lstat(target, &st) == 0)
            return; // a device, a pipe or a socket: never replaced
        int moved = renameat2(AT_FDCWD, name, AT_FDCWD, target, RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            moved = link(name, target);
            if (moved == 0)
                unlink(name);
        }
        if (moved == 0 || errno != EEXIST)
            return;
    }
}

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A new time pattern: the bytes of its fixed leading directories, the text
// before the '/' that precedes its first field. They are the same in every
// name the pattern expands to.
void begin_pattern(const char *pattern)
{
    if (pattern_dir >= 0)
        close(pattern_dir);
    pattern_dir = -1;
    pattern_dir_len = 0;
    const std::string_view text = pattern ? pattern : "";
    const size_t slash = text.substr(0, text.find('%')).rfind('/');
    pattern_fixed = slash == std::string_view::npos ? 0 : slash;
}

// The directory the names of the current time pattern start from: the
// longest part of its fixed directories that exists, resolved as any path,
// opened once and held for the capture. The directories below it may be the
// tool's own, so they are never looked up by path again.
int pattern_base(const char *name)
{
    if (pattern_dir >= 0)
        return pattern_dir;
    std::string fixed(name, std::min(pattern_fixed, strlen(name)));
    for (;;) {
        if (fixed.empty()) {
            const bool absolute = name[0] == '/';
            pattern_dir = open(absolute ? "/" : ".", dir_flags);
            pattern_dir_len = absolute ? 1 : 0;
            return pattern_dir;
        }
        const int dir = open(fixed.c_str(), dir_flags);
        if (dir >= 0) {
            pattern_dir = dir;
            pattern_dir_len = fixed.size();
            return dir;
        }
        if (errno != ENOENT)
            return -1;
        const size_t slash = fixed.rfind('/');
        fixed.resize(slash == std::string::npos ? 0 : slash);
    }
}

void tell_directory_problem(const std::string &dir)
{
    fprintf(stderr, _("Problem creating directory %s"), dir.c_str());
    perror(" ");
}

// Opens the directory that holds the last component of a time pattern's
// name, walking from the pattern's base by descriptor, one directory at a
// time, never through a link; with `create` the missing ones are made (mode
// 0755) and a failure is told. Returns a descriptor of the caller's, or -1
// with errno set.
int walk_pattern_dirs(const char *name, bool create)
{
    const int base = pattern_base(name);
    if (base < 0) {
        if (create)
            tell_directory_problem(std::string(name, std::min(pattern_fixed, strlen(name))));
        return -1;
    }
    int dir = fcntl(base, F_DUPFD_CLOEXEC, 0);
    const std::string_view path = name;
    const size_t last = path.rfind('/');
    size_t at = pattern_dir_len;
    while (dir >= 0 && last != std::string_view::npos && at < last) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        const size_t end = path.find('/', at);
        const std::string component(path.substr(at, end - at));
        if (create && mkdirat(dir, component.c_str(), 0755) == -1 && errno != EEXIST) {
            tell_directory_problem(std::string(path.substr(0, end)));
            close(dir);
            return -1;
        }
        const int next = openat(dir, component.c_str(), dir_flags | O_NOFOLLOW);
        const int why = errno;
        close(dir);
        if (next < 0) {
            // Told as a directory made there would be: the one below an
            // existing name that is no directory cannot be made.
            if (create) {
                const size_t below = end < last ? path.find('/', end + 1) : end;
                tell_directory_problem(std::string(path.substr(0, below)));
            }
            errno = why;
            return -1;
        }
        dir = next;
        at = end + 1;
    }
    return dir;
}
} // namespace

void remove_existing(const char *name)
{
    remove_existing_at(AT_FDCWD, name);
}

bool clearable_at(int dir, const char *leaf)
{
    struct stat st;
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISLNK(st.st_mode))
        return S_ISREG(st.st_mode);
    struct stat target;
    if (fstatat(dir, leaf, &target, 0) == 0)
        return S_ISREG(target.st_mode) && !names_standard_stream(target);
    return errno == ENOENT;
}

void remove_existing_at(int dir, const char *leaf)
{
    if (clearable_at(dir, leaf))
        unlinkat(dir, leaf, 0);
}

bool is_standard_stream(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && names_standard_stream(st);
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
        if (filecount == 0)
            begin_pattern(name);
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
        move_to_free_name(name, namebuf);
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
    const int dir = walk_pattern_dirs(path, true);
    if (dir < 0)
        return -1;
    close(dir);
    return 0;
}

int pattern_dir_of(const char *name)
{
    return walk_pattern_dirs(name, false);
}

} // namespace tunkit
