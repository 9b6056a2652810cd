// SPDX-License-Identifier: MIT
// One file per channel (-I): the channel files are raw samples of one channel
// each, in the I/O format of the command line; a capture with an explicit -t
// of a container writes each channel as a mono file of that type instead,
// its header begun and completed like any capture file's. One call of pcm_writev or
// pcm_readv moves a chunk of all channels; devicebuf holds one slice per
// channel, each converted on its own between the I/O and the device format.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <string>
#include <vector>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "transfer.h"
#include "tunkit.h"

namespace tunkit {

namespace {

constexpr unsigned int max_channels = 32;
// A name from which channel names are built, so that "name.NN" stays within
// 1024 bytes with its terminator.
constexpr size_t max_base_name = 1020;

// The channel files of one transfer: their names (given or built) and descriptors.
struct ChannelFiles {
    std::vector<std::string> built; // names made from the one given name
    std::vector<char *> names;
    std::array<int, max_channels> fds;

    ChannelFiles() { fds.fill(-1); }

    void close_all()
    {
        for (int &f : fds) {
            if (f >= 0)
                close(f);
            f = -1;
        }
    }
};

// A channel file is raw samples, played as they are: one that begins like a
// known format (FLAC, MP3, ...) would be heard as full-scale noise, and is
// refused before the device is set up. Its first bytes are looked at in
// place, so a file that passes loses none; a pipe or FIFO, which cannot be
// read in place, is taken as it is.
void refuse_known_format(int fd, const char *name, std::source_location where)
{
    u_char head[header_area];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got <= 0)
        return;
    if (const KnownFormat *known = known_format({head, static_cast<size_t>(got)}))
        fatal(Site(N_("'%s' is %s: with -I every file holds the raw samples of one channel; "
                      "play it without -I"),
                   where),
              name, _(known->name));
}

// Names and opens the channel files, and sets the stream up for their raw
// data; errors are reported under the name of the transfer that asked (where).
void open_channel_files(ChannelFiles &files, char **names, unsigned int count, bool build,
                        std::source_location where)
{
    const unsigned int channels = rhwparams.channels;
    if (build) {
        if (strlen(names[0]) > max_base_name)
            fatal(Site(N_("Channel file name too long: %zu characters, at most %zu"), where),
                  strlen(names[0]), max_base_name);
        for (unsigned int k = 0; k < channels; k++)
            files.built.push_back(std::string(names[0]) + '.' + std::to_string(k));
        for (std::string &name : files.built)
            files.names.push_back(name.data());
    } else {
        if (count != channels)
            fatal(Site(N_("You need to specify %d files"), where), static_cast<int>(channels));
        files.names.assign(names, names + count);
    }
    for (unsigned int k = 0; k < channels; k++) {
        // Capture creates its files as every capture file is made: a taken
        // name cleared first, never a link followed.
        files.fds[k] = stream == SND_PCM_STREAM_CAPTURE
                           ? create_capture_file(AT_FDCWD, files.names[k], files.names[k], false)
                           : open_or_stop(files.names[k], O_RDONLY);
        if (files.fds[k] < 0) {
            perror(files.names[k]);
            files.close_all();
            throw ProgramExit{1};
        }
        if (stream == SND_PCM_STREAM_PLAYBACK)
            refuse_known_format(files.fds[k], files.names[k], where);
    }
    hwparams = rhwparams;
    fdcount = 0;
    pbrec_count = calc_count(hwparams, timelimit, INT64_MAX);
}

// Channel k's I/O buffer within audiobuf: one chunk of one channel.
std::array<u_char *, max_channels> channel_buffers(unsigned int channels)
{
    std::array<u_char *, max_channels> bufs{};
    const size_t vsize = chunk_bytes / channels;
    for (unsigned int k = 0; k < channels; k++)
        bufs[k] = audiobuf + k * vsize;
    return bufs;
}

// Bytes of one device-format sample: the step within a channel's slice.
size_t device_sample_bytes()
{
    return extended_len(&hwparams, static_cast<unsigned int>(bits_per_sample)) / 8;
}

// Channel k's slice of devicebuf, frames into it.
u_char *slice(unsigned int k, size_t frames, size_t d)
{
    return devicebuf + (k * chunk_size + frames) * d;
}

// One non-interleaved device call (writen_func or readn_func) for count
// frames of every channel from frame done of its slice on.
snd_pcm_sframes_t call_channels(snd_pcm_sframes_t (*call)(snd_pcm_t *, void **, snd_pcm_uframes_t),
                                unsigned int channels, size_t done, size_t count, size_t d)
{
    std::array<void *, max_channels> positions{};
    for (unsigned int k = 0; k < channels; k++)
        positions[k] = slice(k, done, d);
    return call(handle, positions.data(), count);
}

} // namespace

void playbackv(char **names, unsigned int count)
{
    ChannelFiles files;
    // Mono playback of one name plays that file itself.
    const bool build = count == 1 && rhwparams.channels > 1;
    open_channel_files(files, names, count, build, std::source_location::current());
    playbackv_go(files.fds.data(), rhwparams.channels, 0, pbrec_count, FORMAT_RAW,
                 files.names.data());
    files.close_all();
}

void capturev(char **names, unsigned int count)
{
    // With -t each channel goes into a file of that type, refused like any
    // capture file before anything is created; without it, raw samples.
    const int rtype = file_type_given ? file_type : FORMAT_RAW;
    // One encoder serves one stream: an encoded type is recorded interleaved.
    if (fmt_rec_table[rtype].write)
        fatal("%s cannot be recorded one file per channel: record it without -I",
              _(fmt_rec_table[rtype].what));
    if (fmt_rec_table[rtype].check) {
        hwparams = rhwparams;
        const OneChannel mono;
        fmt_rec_table[rtype].check();
    }
    ChannelFiles files;
    open_channel_files(files, names, count, count == 1, std::source_location::current());
    capturev_go(files.fds.data(), rhwparams.channels, pbrec_count, rtype, files.names.data());
    files.close_all();
}

void playbackv_go(int *fds, unsigned int channels, size_t, off64_t count, int rtype, char **names)
{
    header(rtype, names[0]);
    set_params();

    const size_t vsize = chunk_bytes / channels;
    std::array<u_char *, max_channels> bufs = channel_buffers(channels);
    while (count > 0) {
        stop_if_signalled();
        const auto expected =
            static_cast<size_t>(std::min<off64_t>(count / channels, static_cast<off64_t>(vsize)));
        // The first file decides where the data ends.
        const ssize_t r = safe_read(fds[0], bufs[0], expected);
        if (r < 0) {
            perror(names[0]);
            throw ProgramExit{1};
        }
        for (unsigned int k = 1; k < channels; k++) {
            errno = 0;
            if (safe_read(fds[k], bufs[k], static_cast<size_t>(r)) != r) {
                // A file that merely ended early leaves no reason of its own;
                // "Success" would tell the user the opposite of what happened.
                if (errno == 0)
                    errno = ENODATA;
                perror(names[k]);
                throw ProgramExit{1};
            }
        }
        const size_t frames = static_cast<size_t>(r) * 8 / bits_per_sample;
        pcm_writev(bufs.data(), channels, frames);
        // A short chunk is the last, played filled up with silence.
        if (frames < chunk_size)
            break;
        count -= static_cast<off64_t>(frames) * static_cast<off64_t>(bits_per_frame) / 8;
    }
    drain_playback();
}

void capturev_go(int *fds, unsigned int channels, off64_t count, int rtype, char **names)
{
    {
        const OneChannel mono;
        header(rtype, names[0]);
    }
    set_params();

    const fmt_capture &type = fmt_rec_table[rtype];
    const auto sample_bytes = static_cast<off64_t>(bits_per_sample / 8);
    // No file of the type holds more than its limit, in whole samples.
    if (type.max_filesize != INT64_MAX && sample_bytes > 0)
        count = std::min(count, (type.max_filesize - type.max_filesize % sample_bytes) *
                                    static_cast<off64_t>(channels));
    // The channel files are the writer's from now on, as a file of the
    // interleaved capture is: it writes their headers, their samples, and
    // completes and closes them as the capture ends (the end of the data, a
    // stop or a failure).
    writer_start_channels(fds, names, channels, rtype);
    std::fill(fds, fds + channels, -1);
    std::array<u_char *, max_channels> bufs = channel_buffers(channels);
    try {
        writer_start_file(static_cast<uint32_t>(count / channels));
        while (count > 0) {
            const size_t frames =
                static_cast<size_t>(std::min<off64_t>(count, static_cast<off64_t>(chunk_bytes))) *
                8 / bits_per_frame;
            if (frames == 0)
                break; // less than a frame left over from the byte count
            writer_check();
            pcm_readv(bufs.data(), channels, frames);
            const size_t bytes = frames * bits_per_sample / 8;
            if (type.layout)
                for (unsigned int k = 0; k < channels; k++)
                    type.layout(bufs[k], bytes);
            writer_channel_data(bufs.data(), channels, bytes);
            count -= static_cast<off64_t>(frames * bits_per_frame / 8);
        }
    } catch (const ProgramExit &) {
        complete_capture_file();
        throw;
    }
    writer_finish();
}

ssize_t pcm_writev(u_char **data, unsigned int channels, size_t count)
{
    if (count < chunk_size) {
        for (unsigned int k = 0; k < channels; k++)
            fill_silence(hwparams.format, data[k], count * bits_per_sample / 8,
                         chunk_size * bits_per_sample / 8);
        count = chunk_size;
    }
    const size_t d = device_sample_bytes();
    // Converted once, before the first attempt, so a partial write never converts twice.
    for (unsigned int k = 0; k < channels; k++)
        conversion.apply(slice(k, 0, d), data[k], count);

    const size_t result = transfer_chunk(
        count, DeviceWait::after_every_call, Site(N_("writev error: %s")),
        [channels, d](size_t done, size_t left) {
            return call_channels(writen_func, channels, done, left, d);
        },
        // The meter sees each part of the chunk as it leaves: the samples
        // just written, not the start of the chunk again.
        [data, channels](size_t done, size_t frames) {
            if (vumeter != VUMETER_NONE)
                for (unsigned int k = 0; k < channels; k++)
                    compute_max_peak(data[k] + done * bits_per_sample / 8, frames);
        });
    return static_cast<ssize_t>(result);
}

ssize_t pcm_readv(u_char **data, unsigned int channels, size_t rcount)
{
    const size_t d = device_sample_bytes();
    // Unlike a write, a read always takes a whole chunk from the device,
    // whatever rcount asks for; rcount is only handed back.
    transfer_chunk(
        chunk_size, DeviceWait::when_short, Site(N_("readv error: %s")),
        [channels, d](size_t done, size_t left) {
            return call_channels(readn_func, channels, done, left, d);
        },
        whole_chunk_only);
    for (unsigned int k = 0; k < channels; k++) {
        conversion.apply(data[k], slice(k, 0, d), chunk_size);
        if (vumeter != VUMETER_NONE)
            compute_max_peak(data[k], chunk_size);
    }
    return static_cast<ssize_t>(rcount);
}

} // namespace tunkit
