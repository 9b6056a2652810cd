// SPDX-License-Identifier: MIT
// Recording interleaved samples from the capture PCM into one file, a series
// of files, or standard output; the capture file types and their header hooks;
// and the interleaved read of one chunk (pcm_read).
//
// Budgets are kept in whole frames: the total of a timed capture, the
// container's own size limit and the per-file limit of --max-file-time, so no
// file ever ends or begins in the middle of a frame.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extend.h"
#include "formats.h"
#include "report.h"
#include "state.h"
#include "transfer.h"
#include "tunkit.h"

namespace tunkit {

namespace {

char stdout_name[] = "stdout";

// Bytes of one frame of the I/O format, known before the device is set up.
off64_t frame_bytes()
{
    const ssize_t n = snd_pcm_format_size(hwparams.format, hwparams.channels);
    return n > 0 ? n : 1;
}

// The most data bytes one file of the current type may hold, in whole frames;
// a type without a limit keeps its endless one as it is.
off64_t type_limit()
{
    const off64_t limit = fmt_rec_table[file_type].max_filesize;
    return limit == INT64_MAX ? limit : limit - limit % frame_bytes();
}

// A capture needs a second file on an output that is not a plain regular
// file (a device, a pipe, a socket, a link to a standard stream): a series
// would have to rename or replace it, so it is refused before any data. A
// capture without its own limit ends there at the type's limit, as on
// standard output.
void check_stream_output(const char *name, off64_t &count)
{
    if (count <= capture_file_budget(count))
        return;
    if (count == INT64_MAX - 1 && max_file_size == 0) {
        count = type_limit();
        return;
    }
    fatal("%s is not a regular file: a series of files cannot be recorded on it", name);
}

// Ends the current capture file: its type's end hook completes the header
// and closes it; a file without a header is just closed.
void end_capture_file()
{
    if (fmt_rec_table[file_type].end)
        fmt_rec_table[file_type].end(fd);
    else
        close(fd);
    fd = -1;
}

// A write into the capture file failed (a full disk, a file-size limit): the
// reason is told, and the header of a file is completed with the data that
// did land, before the program ends. A frame the write cut in two is cut off
// the file (whose data begins at data_start; -1 where it cannot be cut), so
// that the header counts whole frames only. Standard output is left as it is.
[[noreturn]] void write_failed(const char *name, bool tostdout, off64_t data_start)
{
    perror(name);
    if (!tostdout) {
        const off64_t part = fdcount % frame_bytes();
        if (part && data_start >= 0 && ftruncate64(fd, data_start + fdcount - part) == 0)
            fdcount -= part;
        end_capture_file();
    }
    throw ProgramExit{1};
}

// Writes the header of a new capture file. A header that cannot be written
// whole (a file-size limit, a full disk) leaves no stub behind: the file is
// removed, if the name still is the file, and the hook's report stands. A
// stop during the header has completed and closed the file itself (fd -1),
// and an output that is no plain file is never removed.
void start_capture_file(const fmt_capture &type, const char *name, uint32_t rest, bool removable)
{
    try {
        type.start(fd, rest);
    } catch (const ProgramExit &) {
        if (fd >= 0 && removable) {
            if (is_plain_file(name, fd))
                unlink(name);
            close(fd);
            fd = -1;
        }
        throw;
    }
}

// A time pattern that names the same file twice in a row (no %v, two files
// within one second) would remove the file just finished. The later file
// gets the first free number before its extension instead: rec-120000.wav,
// rec-120000-2.wav, rec-120000-3.wav, ...
void keep_apart(char *namebuf, size_t namelen)
{
    const std::string taken = namebuf;
    const size_t slash = taken.rfind('/');
    size_t dot = taken.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = taken.size();
    struct stat st;
    for (int n = 2;; n++) {
        const std::string next = taken.substr(0, dot) + "-" + std::to_string(n) + taken.substr(dot);
        if (next.size() >= namelen) {
            errno = ENAMETOOLONG;
            perror(namebuf);
            throw ProgramExit{1};
        }
        if (lstat(next.c_str(), &st) != 0) {
            memcpy(namebuf, next.c_str(), next.size() + 1);
            return;
        }
    }
}

} // namespace

bool write_counted(int fd, const u_char *data, size_t count, off64_t &counted)
{
    errno = EIO; // the reason left for a write that takes nothing
    const ssize_t w = write_or_stop(fd, data, count);
    counted += w;
    return w == static_cast<ssize_t>(count);
}

off64_t capture_count()
{
    off64_t count = calc_count();
    if (count == 0)
        count = INT64_MAX;
    max_file_size = static_cast<off64_t>(max_file_time) *
                    snd_pcm_format_size(hwparams.format, hwparams.rate * hwparams.channels);
    if (count == INT64_MAX)
        return INT64_MAX - 1;
    // A WAVE file wants an even data length; an odd count is raised by a
    // whole frame (one byte for 8-bit mono), never by part of one.
    if (count % 2)
        count += frame_bytes();
    return count;
}

off64_t capture_file_budget(off64_t count)
{
    off64_t rest = std::min(count, type_limit());
    if (max_file_size > 0 && max_file_size < rest)
        rest = max_file_size;
    return rest;
}

namespace {

// The files of a capture that goes to files: their names, how many there
// were, and whether the current one may be followed by others of a series.
struct CaptureSeries {
    char *orig_name;
    char namebuf[4097] = "";
    char previous[4097] = "";
    int filecount = 0;
    bool plain = false;

    // Opens the next file as fd, while `count` bytes of the capture remain;
    // returns its name.
    char *open_next(off64_t count)
    {
        char *name = orig_name;
        if (filecount || use_strftime) {
            filecount = new_capture_file(orig_name, namebuf, sizeof namebuf, filecount);
            name = namebuf;
            if (use_strftime) {
                const bool repeated = strcmp(namebuf, previous) == 0;
                memcpy(previous, namebuf, sizeof previous);
                if (repeated)
                    keep_apart(namebuf, sizeof namebuf);
            }
        }
        // A later file of a series, or a built name, is always a new regular file.
        const bool series = filecount || use_strftime;
        if ((fd = safe_open(name, series)) < 0) {
            if (errno == EEXIST && series && !clearable_at(AT_FDCWD, name))
                fatal("%s is not a regular file: a series of files cannot be recorded on it", name);
            perror(name);
            throw ProgramExit{1};
        }
        ++filecount;
        plain = is_plain_file(name, fd);
        if (!plain)
            check_stream_output(name, count);
        return name;
    }
};

// Takes a SIGUSR1 request for a new file, if one came: clears it and arms
// the handler for the next one.
bool take_new_file_request()
{
    if (!recycle_capture_file)
        return false;
    recycle_capture_file = 0;
    install_recycle_handler();
    return true;
}

} // namespace

void capture(char *orig_name)
{
    if (fmt_rec_table[file_type].check)
        fmt_rec_table[file_type].check();
    off64_t count = capture_count();
    header(file_type, orig_name);
    set_params();

    const fmt_capture &type = fmt_rec_table[file_type];
    const bool tostdout = !orig_name || !strcmp(orig_name, "-");
    char *name = orig_name;
    if (tostdout) {
        name = stdout_name;
        count = std::min(count, type_limit());
    }
    CaptureSeries series{orig_name};
    size_t held = 0; // bytes at the end of the last chunk read that no file has taken

    do {
        stop_if_signalled();
        if (tostdout) {
            fd = fileno(stdout);
        } else {
            name = series.open_next(count);
        }
        fdcount = 0;
        off64_t rest = capture_file_budget(count);
        if (type.start)
            start_capture_file(type, name, static_cast<uint32_t>(rest), !tostdout && series.plain);
        // An encoded stream (a type with its own write) is never cut: its
        // bytes on disk are not the samples counted.
        const off64_t data_start = tostdout || type.write ? -1 : lseek64(fd, 0, SEEK_CUR);

        // The request for a new file is looked at before each chunk, so the
        // chunk in progress always goes whole into the file it began in. A
        // budget that ends inside a chunk leaves the rest of it to the next
        // file, so the files of a series hold every frame exactly once.
        while (rest > 0 && (held > 0 || !(recycle_capture_file && (tostdout || series.plain)))) {
            if (held == 0) {
                if (take_new_file_request())
                    error("%s is not a regular file: no new file is started", name);
                pcm_read(audiobuf, chunk_size);
                if (type.layout)
                    type.layout(audiobuf, chunk_bytes);
                held = chunk_bytes;
            }
            const size_t c = static_cast<size_t>(std::min(rest, static_cast<off64_t>(held)));
            const u_char *samples = audiobuf + (chunk_bytes - held);
            if (!(type.write ? type.write(fd, samples, c, fdcount)
                             : write_counted(fd, samples, c, fdcount)))
                write_failed(name, tostdout, data_start);
            held -= c;
            count -= static_cast<off64_t>(c);
            rest -= static_cast<off64_t>(c);
        }
        take_new_file_request();

        // Standard output goes on with the next header, if any, and stays open.
        if (!tostdout)
            end_capture_file();
        else if (type.finish)
            type.finish(fd);
        fd = -1;
    } while ((file_type == FORMAT_RAW && timelimit == 0) || count > 0);
}

void complete_capture_file()
{
    // With no file open there is nothing to complete, and a type without a
    // header has nothing to fill in.
    if (file_type != FORMAT_NONE && fd >= 0 && fmt_rec_table[file_type].end) {
        fmt_rec_table[file_type].end(fd);
        fd = -1;
    }
}

int safe_open(const char *name, bool series)
{
    if (!use_strftime)
        return create_capture_file(AT_FDCWD, name, name, series);
    int dir = pattern_dir_of(name);
    if (dir == -1 && errno == ENOENT && create_path(name) == 0)
        dir = pattern_dir_of(name);
    if (dir == -1)
        return -1;
    const char *slash = strrchr(name, '/');
    const int out = create_capture_file(dir, slash ? slash + 1 : name, name, series);
    const int why = errno;
    close(dir);
    errno = why;
    return out;
}

namespace {

// A descriptor opened without blocking (a pipe swapped in would not wait for
// its reader) is made blocking again for the data.
int made_blocking(int out)
{
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
    return out;
}

// A regular file still at the name after it was cleared: one that cannot be
// removed (its directory is locked) is emptied and written, as it would have
// been replaced, but only when it is the caller's own and has no other name;
// anything else may be someone else's file and is left alone. -1 then.
int take_own_file(int dir, const char *leaf, const struct stat &seen)
{
    const int out = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_LARGEFILE);
    if (out < 0)
        return -1;
    struct stat st;
    if (fstat(out, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev &&
        st.st_ino == seen.st_ino && st.st_nlink == 1 && st.st_uid == geteuid() &&
        ftruncate(out, 0) == 0)
        return made_blocking(out);
    close(out);
    return -1;
}

// What the user named and the tool does not clear (a device, a pipe, a link
// to one or to a standard stream) is written as it is, once it turns out to
// be no regular file, a standard stream excepted.
int open_as_it_is(const char *name)
{
    const int out = open_or_stop(name, O_WRONLY | O_CLOEXEC | O_LARGEFILE);
    if (out < 0)
        return -1;
    struct stat st;
    if (fstat(out, &st) == 0 && (!S_ISREG(st.st_mode) || is_standard_stream(out)))
        return out;
    close(out);
    errno = EEXIST;
    return -1;
}

} // namespace

int create_capture_file(int dir, const char *leaf, const char *name, bool series)
{
    constexpr int flags =
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_LARGEFILE;
    for (int k = 0; k < clearing_tries; ++k) {
        remove_existing_at(dir, leaf);
        const int out = openat(dir, leaf, flags, 0644);
        if (out >= 0)
            return made_blocking(out);
        if (errno != EEXIST)
            return -1;
        // Taken again: by what is never cleared, by a file that cannot be
        // removed, or by one put there since it was cleared.
        struct stat st;
        if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            if (const int own = take_own_file(dir, leaf, st); own >= 0)
                return own;
        } else if (!clearable_at(dir, leaf)) {
            if (series || dir != AT_FDCWD) {
                errno = EEXIST;
                return -1;
            }
            return open_as_it_is(name);
        }
    }
    errno = EEXIST;
    return -1;
}

ssize_t pcm_read(u_char *data, size_t rcount)
{
    const size_t device_frame_bytes = extended_len(&hwparams, bits_per_frame) / 8;
    // Unlike a write, a read always takes a whole chunk from the device,
    // whatever rcount asks for; rcount is only handed back.
    transfer_chunk(
        chunk_size, DeviceWait::when_short, Site(N_("read error: %s")),
        [device_frame_bytes](size_t done, size_t left) {
            return readi_func(handle, devicebuf + done * device_frame_bytes, left);
        },
        whole_chunk_only);
    conversion.apply(data, devicebuf, chunk_size * hwparams.channels);
    if (vumeter != VUMETER_NONE)
        compute_max_peak(data, chunk_size * hwparams.channels);
    return static_cast<ssize_t>(rcount);
}

} // namespace tunkit
