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
    off64_t count = calc_count(hwparams, timelimit, INT64_MAX);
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
    const char *name = orig_name;
    if (tostdout) {
        name = "stdout";
        count = std::min(count, type_limit());
    }
    // Every file operation from here on is the writer's; the loop decides
    // where each file ends and hands the boundaries over with the data.
    writer_start(orig_name, tostdout);
    bool plain = false;
    bool first = true;
    size_t held = 0; // bytes at the end of the last chunk read that no file has taken

    do {
        stop_if_signalled();
        if (first) {
            // The first file is open before the device starts, so what it
            // turns out to be decides the capture's course.
            const char *opened = nullptr;
            plain = writer_open_file(opened);
            if (!tostdout) {
                name = opened;
                if (!plain)
                    check_stream_output(name, count);
            }
            first = false;
        } else {
            writer_next_file();
        }
        off64_t rest = capture_file_budget(count);
        writer_start_file(static_cast<uint32_t>(rest));

        // The request for a new file is looked at before each chunk, so the
        // chunk in progress always goes whole into the file it began in. A
        // budget that ends inside a chunk leaves the rest of it to the next
        // file, so the files of a series hold every frame exactly once.
        while (rest > 0 && (held > 0 || !(recycle_capture_file && (tostdout || plain)))) {
            if (held == 0) {
                writer_check();
                if (take_new_file_request())
                    error("%s is not a regular file: no new file is started", name);
                pcm_read(audiobuf, chunk_size);
                if (type.layout)
                    type.layout(audiobuf, chunk_bytes);
                held = chunk_bytes;
            }
            const size_t c = static_cast<size_t>(std::min(rest, static_cast<off64_t>(held)));
            writer_data(audiobuf + (chunk_bytes - held), c);
            held -= c;
            count -= static_cast<off64_t>(c);
            rest -= static_cast<off64_t>(c);
        }
        take_new_file_request();
        writer_end_file();
    } while ((file_type == FORMAT_RAW && timelimit == 0) || count > 0);
    writer_finish();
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
