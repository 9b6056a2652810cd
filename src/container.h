// SPDX-License-Identifier: MIT
// The file types, one row each: what playback needs to recognise and play a
// container, and what capture needs to write it. The rows are indexed by
// FileType, the order of the -t names; playback tries them in
// recognition_order, each test looking at a longer header area than the one
// before.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

struct fmt_capture {
    const char *what; // display name in the "Playing" and "Recording" lines

    // Playback. test looks at the first `probe` bytes of the input at the
    // start of the buffer; a negative result means "not this type", any
    // other is what play is handed as `found`.
    size_t probe;
    ssize_t (*test)(int fd, u_char *buffer, size_t size);
    void (*play)(int fd, size_t found, char *name); // plays the rest of the input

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

// The order in which playback tries the rows; a file that begins like a
// known format of no own reader is decoded (or refused), and raw data takes
// whatever the others refuse.
inline constexpr FileType recognition_order[] = {FORMAT_AU, FORMAT_VOC, FORMAT_WAVE, FORMAT_DECODED,
                                                 FORMAT_RAW};

} // namespace tunkit
