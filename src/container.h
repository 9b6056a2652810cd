// SPDX-License-Identifier: MIT
// The file types, one row each: what playback needs to recognise and play a
// container, and what capture needs to write it. The rows are indexed by
// FileType, the order of the -t names; playback tries them in
// recognition_order, each test looking at a longer header area than the one
// before.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tunkit {

// A row of fmt_rec_table: the value of file_type and the rtype of header().
enum FileType : int {
    FORMAT_NONE = -1, // no capture file type chosen yet
    FORMAT_RAW = 0,
    FORMAT_VOC = 1,
    FORMAT_WAVE = 2,
    FORMAT_AU = 3,
    // Playback only: the formats the own readers do not hold, decoded by
    // libsndfile or refused; never chosen with -t.
    FORMAT_DECODED = 4,
    // Capture only: lossless FLAC, encoded by libsndfile.
    FORMAT_FLAC = 5,
};

// What a container's header says of the stream it holds: the reader of its
// row returns it, and play_stream puts it into hwparams and pbrec_count.
struct HeaderStream {
    snd_pcm_format_t format;
    unsigned int channels;
    unsigned int rate;
    off64_t data_bytes; // length of the sample data the header gives
    // Where the samples begin, from the end of what the reader has read: the
    // sample bytes it read already, now at the start of the buffer, or the
    // header bytes still to come before the first sample (VOC's header
    // extension, which its player reads past).
    size_t loaded = 0;
    size_t skip = 0;
    // The type named in the "Playing" line when it is more than the row
    // (the decoded formats: "FLAC", "Ogg Vorbis"); nullptr: the row's.
    const char *what = nullptr;
};

struct fmt_capture {
    const char *what; // display name in the "Playing" and "Recording" lines
    // The names -t accepts for it; none for a type playback alone knows.
    std::array<const char *, 2> names;

    // Playback. read looks at the first `probe` bytes of the input at the
    // start of the buffer and returns the stream the header describes,
    // nothing when the input is not of this type. It may read on for the
    // rest of the header, but no sample reaches the device before
    // play_stream has the stream; name is the input's, for its reports.
    size_t probe;
    std::optional<HeaderStream> (*read)(int fd, u_char *buffer, size_t size, char *name);
    // Plays the rest of the input for a type with a player of its own;
    // absent: playback_go streams it.
    void (*play)(int fd, const HeaderStream &stream, char *name);

    // Capture.
    void (*start)(int fd, uint32_t count); // writes the container header; may be absent
    void (*end)(int fd);                   // completes the header and closes; may be absent
    // Puts the length of the data written so far (fdcount) into the header
    // in place, leaving the file position as it is; may be absent.
    void (*patch)(int fd);
    int64_t max_filesize; // most sample-data bytes one file may hold
    // Refuses, before anything is recorded, what the type cannot hold; may be absent.
    void (*check)();
    // Brings a chunk of I/O-format samples into the file's layout in place; may be absent.
    void (*layout)(u_char *data, size_t bytes);
    // Writes I/O-format samples for a type that encodes them, adding the
    // bytes taken to counted; false on a failure, errno telling why. Absent:
    // the bytes are written as they are.
    bool (*write)(int fd, const u_char *data, size_t count, off64_t &counted);
    // Completes an encoded stream on standard output too, where the end hook
    // is not called; may be absent.
    void (*finish)(int fd);
};

inline constexpr int fmt_rec_rows = 6;
extern const fmt_capture fmt_rec_table[fmt_rec_rows];

// The bytes at the start of every input that playback reads before it
// knows the type: the longest probe of a row (the WAVE reader's; raw data
// plays them as its first samples). audiobuf always holds them.
inline constexpr size_t header_area = 128;

// The order in which playback tries the rows; a file that begins like a
// known format of no own reader is decoded (or refused), and raw data takes
// whatever the others refuse.
inline constexpr FileType recognition_order[] = {FORMAT_AU, FORMAT_VOC, FORMAT_WAVE, FORMAT_DECODED,
                                                 FORMAT_RAW};

} // namespace tunkit
