// SPDX-License-Identifier: MIT
// The rows of the file types: each container's reader, player and writer
// hooks side by side (the hooks themselves are in wave.cpp, au.cpp, voc.cpp).

#include "container.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// The WAVE reader looks at the whole header area; raw data plays it.
constexpr size_t header_area = 128;

// Raw data: the header area holds the first samples.
ssize_t test_raw(int, u_char *, size_t size)
{
    return static_cast<ssize_t>(size);
}

void play_raw(int fd, size_t loaded, char *name)
{
    hwparams = rhwparams;
    pbrec_count = calc_count();
    playback_go(fd, loaded, pbrec_count, FORMAT_RAW, name);
}

ssize_t test_voc(int, u_char *buffer, size_t)
{
    return test_vocfile(buffer);
}

void play_voc(int fd, size_t ofs, char *name)
{
    pbrec_count = calc_count();
    voc_play(fd, static_cast<int>(ofs), name);
}

void play_wave(int fd, size_t loaded, char *name)
{
    pbrec_count = calc_count();
    playback_go(fd, loaded, pbrec_count, FORMAT_WAVE, name);
}

// The stream a header describes is the one in force from now on; its data
// length bounds the transfer.
void put_in_force(const HeaderStream &found)
{
    hwparams.format = found.format;
    hwparams.channels = found.channels;
    hwparams.rate = found.rate;
    pbrec_count = std::min(pbrec_count, found.data_bytes);
}

ssize_t test_riff(int fd, u_char *buffer, size_t size)
{
    // A codec the reader does not decode is left to the decoding row, the
    // header area still unread by anyone else.
    if (wave_codec_declined({buffer, size}))
        return -1;
    HeaderStream found{};
    const ssize_t loaded = test_wavefile(fd, buffer, size, found);
    if (loaded >= 0)
        put_in_force(found);
    return loaded;
}

ssize_t test_sparc(int fd, u_char *buffer, size_t)
{
    HeaderStream found{};
    if (!test_au(fd, buffer, found))
        return -1;
    put_in_force(found);
    return 0;
}

// The AU reader has read the rest of its header itself: no samples are loaded.
void play_au(int fd, size_t, char *name)
{
    // The requested format follows the AU file, for a later raw file of this run.
    rhwparams.format = hwparams.format;
    pbrec_count = calc_count();
    playback_go(fd, 0, pbrec_count, FORMAT_AU, name);
}

} // namespace

constexpr fmt_capture fmt_rec_table[fmt_rec_rows] = {
    {
        .what = N_("raw data"),
        .probe = header_area,
        .test = test_raw,
        .play = play_raw,
        .start = nullptr,
        .end = nullptr,
        .patch = nullptr,
        .max_filesize = INT64_MAX,
        .check = nullptr,
        .layout = nullptr,
        .write = nullptr,
        .finish = nullptr,
    },
    {
        .what = N_("VOC"),
        .probe = sizeof(VocHeader),
        .test = test_voc,
        .play = play_voc,
        .start = begin_voc,
        .end = end_voc,
        .patch = patch_voc,
        .max_filesize = 16000000,
        .check = check_voc,
        .layout = nullptr,
        .write = nullptr,
        .finish = nullptr,
    },
    {
        .what = N_("WAVE"),
        .probe = header_area,
        .test = test_riff,
        .play = play_wave,
        .start = begin_wave,
        .end = end_wave,
        .patch = patch_wave,
        // 2^31 - 1 - 36: the RIFF and data lengths of a full file still fit
        // the header exactly, where a file of 2^31 bytes would claim one byte less.
        .max_filesize = 2147483611LL,
        .check = check_wave,
        .layout = layout_wave,
        .write = nullptr,
        .finish = nullptr,
    },
    {
        .what = N_("Sparc Audio"),
        .probe = sizeof(AuHeader),
        .test = test_sparc,
        .play = play_au,
        .start = begin_au,
        .end = end_au,
        .patch = patch_au,
        .max_filesize = INT64_MAX,
        .check = check_au,
        .layout = nullptr,
        .write = nullptr,
        .finish = nullptr,
    },
    {
        .what = N_("decoded audio"),
        .probe = header_area,
        .test = test_decoded,
        .play = play_decoded,
        .start = nullptr,
        .end = nullptr,
        .patch = nullptr,
        .max_filesize = INT64_MAX,
        .check = nullptr,
        .layout = nullptr,
        .write = nullptr,
        .finish = nullptr,
    },
    {
        .what = N_("FLAC"),
        .probe = 0,
        .test = nullptr,
        .play = nullptr,
        .start = begin_flac,
        .end = end_flac,
        // The stream information says "length unknown" until the end hook
        // fills it in, which a reader takes as it is.
        .patch = nullptr,
        .max_filesize = INT64_MAX,
        .check = check_flac,
        .layout = nullptr,
        .write = write_flac,
        .finish = finish_flac,
    },
};

namespace {

// What playback's walk over the rows relies on: each test is given at least
// the header area of the one before (the bytes read so far are never read
// again), and raw data, which takes every input, comes last.
constexpr bool probes_rise()
{
    size_t probed = 0;
    for (const FileType type : recognition_order) {
        const size_t probe = fmt_rec_table[type].probe;
        if (probe < probed || probe > header_area)
            return false;
        probed = probe;
    }
    return true;
}
static_assert(probes_rise(), "recognition_order: each row probes at least what the one before did");
static_assert(recognition_order[std::size(recognition_order) - 1] == FORMAT_RAW,
              "raw data, which takes every input, must be tried last");

} // namespace

} // namespace tunkit
