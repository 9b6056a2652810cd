// SPDX-License-Identifier: MIT
// Playing one file or standard input: recognising the container, streaming the
// samples chunk by chunk, and the interleaved write of one chunk (pcm_write),
// the model of the transfer family. Also the announcement line, the byte count
// of a transfer and the read that insists on the full count.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "container.h"
#include "report.h"
#include "state.h"
#include "transfer.h"
#include "tunkit.h"

namespace tunkit {

namespace {

char stdin_name[] = "stdin";
char stdout_name[] = "stdout";

// Reads the header area from `from` up to `to` bytes; false when the input is shorter.
bool read_header_area(int fd, size_t from, size_t to)
{
    const size_t want = to - from;
    errno = 0;
    return safe_read(fd, audiobuf + from, want) == static_cast<ssize_t>(want);
}

} // namespace

void playback(char *name)
{
    // What this file's readers and announcement print starts a line.
    end_meter_line();
    fdcount = 0;
    if (!name || !strcmp(name, "-")) {
        fd = fileno(stdin);
        name = stdin_name;
    } else if ((fd = open_or_stop(name, O_RDONLY)) == -1) {
        perror(name);
        throw ProgramExit{1};
    }

    // Each reader looks at a longer header area than the one before; raw
    // data, the last row, takes every input the others refuse.
    size_t probed = 0;
    for (const FileType type : recognition_order) {
        const fmt_capture &row = fmt_rec_table[type];
        if (!read_header_area(fd, probed, row.probe))
            fatal_read_error(errno);
        probed = row.probe;
        if (const std::optional<HeaderStream> found = row.read(fd, audiobuf, probed, name)) {
            play_stream(fd, type, *found, name);
            break;
        }
    }
    if (fd != 0)
        close(fd);
    fd = -1;
}

void play_stream(int fd, FileType type, const HeaderStream &stream, char *name)
{
    hwparams.format = stream.format;
    hwparams.channels = stream.channels;
    hwparams.rate = stream.rate;
    pbrec_count = calc_count(hwparams, timelimit, stream.data_bytes);
    if (const fmt_capture &row = fmt_rec_table[type]; row.play)
        row.play(fd, stream, name);
    else
        playback_go(fd, stream.loaded, pbrec_count, type, name);
}

void playback_go(int fd, size_t loaded, off64_t count, int rtype, char *name)
{
    header(rtype, name);
    set_params();

    // Bytes read with the header beyond the data length (a -d limit, or a short
    // data chunk followed by other chunks) are not samples to play.
    if (static_cast<off64_t>(loaded) > count)
        loaded = static_cast<size_t>(count);

    off64_t written = 0;
    while (loaded > chunk_bytes && written < count) {
        pcm_write(audiobuf + written, chunk_size);
        written += chunk_bytes;
        loaded -= chunk_bytes;
    }
    if (written > 0 && loaded > 0)
        memmove(audiobuf, audiobuf + written, loaded);

    size_t l = loaded;
    while (written < count) {
        do {
            const off64_t c =
                std::min<off64_t>(count - written, static_cast<off64_t>(chunk_bytes)) -
                static_cast<off64_t>(l);
            if (c <= 0)
                break;
            const ssize_t r = safe_read(fd, audiobuf + l, static_cast<size_t>(c));
            if (r < 0) {
                end_meter_line();
                perror(name);
                throw ProgramExit{1};
            }
            fdcount += r;
            if (r == 0)
                break;
            l += static_cast<size_t>(r);
        } while (l < chunk_bytes);
        // A short or empty chunk is the last: it is played filled up with
        // silence to a whole chunk, as every chunk is played whole.
        const size_t frames = l * 8 / bits_per_frame;
        pcm_write(audiobuf, frames);
        if (frames < chunk_size)
            break;
        written += static_cast<off64_t>(chunk_bytes);
        l = 0;
    }
    drain_playback();
}

ssize_t pcm_write(u_char *data, size_t count)
{
    if (count < chunk_size) {
        fill_silence(hwparams.format, data, count * bits_per_frame / 8,
                     chunk_size * bits_per_frame / 8);
        count = chunk_size;
    }
    // Converted once, before the first attempt, so a partial write never converts twice.
    conversion.apply(devicebuf, data, count * hwparams.channels);

    const size_t device_frame_bytes = extended_len(&hwparams, bits_per_frame) / 8;
    const size_t written = transfer_chunk(
        count, DeviceWait::when_short, Site(N_("write error: %s")),
        [device_frame_bytes](size_t done, size_t left) {
            return writei_func(handle, devicebuf + done * device_frame_bytes, left);
        },
        // The meter sees each part of the chunk as it leaves.
        [&data](size_t, size_t frames) {
            if (vumeter != VUMETER_NONE)
                compute_max_peak(data, frames * hwparams.channels);
            data += frames * bits_per_frame / 8;
        });
    return static_cast<ssize_t>(written);
}

namespace {

// What a drain may still have to play once it is asked for: a plugin whose
// drain blocks in any mode holds a stop at most this long.
constexpr int64_t drain_tail_ms = 30;

// Milliseconds of sound still queued on the device, 0 when unknown.
int64_t queued_ms()
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(handle, &delay) < 0)
        return 0;
    const unsigned rate = hwparams.rate;
    return rate > 0 ? std::max<int64_t>(delay, 0) * 1000 / rate : 0;
}

} // namespace

void drain_playback()
{
    // The library's blocking drain sleeps through signals on plugin
    // devices, and some plugins block in their drain even when asked not
    // to. So the device first plays what is queued, but for a short tail,
    // while the wait here watches for a stop; a stream that has not reached
    // its start threshold is started for that, as the drain would start it.
    if (snd_pcm_state(handle) == SND_PCM_STATE_PREPARED && queued_ms() > 0)
        snd_pcm_start(handle);
    for (int64_t left;
         snd_pcm_state(handle) == SND_PCM_STATE_RUNNING && (left = queued_ms()) > drain_tail_ms;)
        wait_for_stop(static_cast<int>(std::min<int64_t>(left - drain_tail_ms, 100)));
    // Then the drain is asked for, without blocking unless a kernel device
    // waits itself. A card answers -EAGAIN to every such call and ends the
    // drain by itself; a plugin ends it in the call that finds everything
    // played. While draining, the device's
    // readiness says nothing: the wait is timed by what is still queued.
    for (;;) {
        stop_if_signalled();
        const int r = snd_pcm_drain(handle);
        // A PCM left blocking drains in the driver, and a stop signal breaks that.
        if (r == -EINTR)
            continue;
        if (r != -EAGAIN || snd_pcm_state(handle) != SND_PCM_STATE_DRAINING)
            return;
        wait_for_stop(static_cast<int>(std::clamp<int64_t>(queued_ms(), 1, 100)));
    }
}

void header(int rtype, char *name)
{
    announce(_(fmt_rec_table[rtype].what), name);
}

void announce(const char *what, char *name)
{
    if (quiet_mode)
        return;
    end_meter_line();
    if (!name)
        name = stream == SND_PCM_STREAM_CAPTURE ? stdout_name : stdin_name;
    fprintf(stderr,
            "%s %s '%s' : ", stream == SND_PCM_STREAM_PLAYBACK ? _("Playing") : _("Recording"),
            what, name);
    fprintf(stderr, "%s, ", snd_pcm_format_description(hwparams.format));
    fprintf(stderr, _("Rate %d Hz, "), hwparams.rate);
    if (hwparams.channels == 1)
        fputs(_("Mono"), stderr);
    else if (hwparams.channels == 2)
        fputs(_("Stereo"), stderr);
    else
        fprintf(stderr, _("Channels %i"), hwparams.channels);
    fputc('\n', stderr);
}

off64_t calc_count(const _hwparams &params, int seconds, off64_t limit)
{
    if (!seconds)
        return limit;
    off64_t count = snd_pcm_format_size(params.format, params.rate * params.channels);
    count *= static_cast<off64_t>(seconds);
    return std::min(count, limit);
}

void fatal_read_error(int why, std::source_location where)
{
    if (why == 0)
        fatal(Site(N_("read error"), where));
    fatal(Site(N_("read error: %s"), where), strerror(why));
}

ssize_t safe_read(int fd, void *buf, size_t count)
{
    ssize_t result = 0;
    auto *p = static_cast<u_char *>(buf);
    while (count > 0) {
        // Input that keeps coming must not keep a stop request waiting.
        stop_if_signalled();
        const ssize_t res = read(fd, p, count);
        if (res == 0)
            break;
        if (res < 0) {
            // A broken read is repeated once a stop request had its turn.
            if (errno == EINTR) {
                stop_if_signalled();
                continue;
            }
            return result > 0 ? result : res;
        }
        count -= static_cast<size_t>(res);
        result += res;
        p += res;
    }
    return result;
}

} // namespace tunkit
