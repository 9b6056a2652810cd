// SPDX-License-Identifier: MIT
// The rows of the file types: each container's reader, player and writer
// hooks side by side (the hooks themselves are in wave.cpp, au.cpp, voc.cpp,
// decoded.cpp).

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

// Raw data: the header area holds the first samples, in the format the
// command line gives.
std::optional<HeaderStream> read_raw(int, u_char *, size_t size, char *)
{
    return HeaderStream{rhwparams.format, rhwparams.channels, rhwparams.rate, INT64_MAX, size};
}

// A VOC header gives no stream: its blocks do, and its player follows
// them, from unsigned 8-bit mono at 8000 Hz on.
std::optional<HeaderStream> read_voc(int, u_char *buffer, size_t, char *)
{
    const int ofs = test_vocfile(buffer);
    if (ofs < 0)
        return std::nullopt;
    return HeaderStream{SND_PCM_FORMAT_U8, 1, 8000, INT64_MAX, 0, static_cast<size_t>(ofs)};
}

void play_voc(int fd, const HeaderStream &stream, char *name)
{
    voc_play(fd, static_cast<int>(stream.skip), name);
}

std::optional<HeaderStream> read_riff(int fd, u_char *buffer, size_t size, char *)
{
    // A codec the reader does not decode is left to the decoding row, the
    // header area still unread by anyone else.
    if (wave_codec_declined({buffer, size}))
        return std::nullopt;
    HeaderStream found{};
    const ssize_t loaded = test_wavefile(fd, buffer, size, found);
    if (loaded < 0)
        return std::nullopt;
    found.loaded = static_cast<size_t>(loaded);
    return found;
}

// The AU reader reads the rest of its header itself: no samples are loaded.
std::optional<HeaderStream> read_sparc(int fd, u_char *buffer, size_t, char *)
{
    HeaderStream found{};
    if (!test_au(fd, buffer, found))
        return std::nullopt;
    // The requested format follows the AU file, for a later raw file of this run.
    rhwparams.format = found.format;
    return found;
}

} // namespace

constexpr fmt_capture fmt_rec_table[fmt_rec_rows] = {
    {
        .what = N_("raw data"),
        .names = {"raw", nullptr},
        .probe = header_area,
        .read = read_raw,
        .play = nullptr,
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
        .names = {"voc", nullptr},
        .probe = sizeof(VocHeader),
        .read = read_voc,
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
        .names = {"wav", nullptr},
        .probe = header_area,
        .read = read_riff,
        .play = nullptr,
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
        .names = {"au", "sparc"},
        .probe = sizeof(AuHeader),
        .read = read_sparc,
        .play = nullptr,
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
        .names = {},
        .probe = header_area,
        .read = read_decoded,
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
        .names = {"flac", nullptr},
        .probe = 0,
        .read = nullptr,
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

// What playback's walk over the rows relies on: each reader is given at
// least the header area of the one before (the bytes read so far are never
// read again), and raw data, which takes every input, comes last. A row
// without a reader (capture only) probes nothing and has no place in it.
constexpr bool probes_rise()
{
    size_t probed = 0;
    for (const FileType type : recognition_order) {
        const size_t probe = fmt_rec_table[type].probe;
        if (probe == 0 || probe < probed || probe > header_area)
            return false;
        probed = probe;
    }
    return true;
}
static_assert(probes_rise(), "recognition_order: each row probes at least what the one before did");
// A row left out of the table (fmt_rec_rows counted on) would be all null.
constexpr bool rows_complete()
{
    return std::all_of(std::begin(fmt_rec_table), std::end(fmt_rec_table),
                       [](const fmt_capture &row) { return row.what != nullptr; });
}
static_assert(rows_complete(), "fmt_rec_table: every FileType has a row");
static_assert(recognition_order[std::size(recognition_order) - 1] == FORMAT_RAW,
              "raw data, which takes every input, must be tried last");

} // namespace

} // namespace tunkit
