// SPDX-License-Identifier: MIT
// The module-level state of the program, in one place. Everything here lives
// for the whole run. It is kept in a few records, each with its defaults in
// its definition, so that a test can save and restore one as a whole; the
// names the rest of the program uses are references into them.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "container.h" // FileType
#include "extend.h"    // _hwparams, rhwparams, hwparams, _conversion

// libsndfile's handle (SNDFILE), opaque here.
struct sf_private_tag;

namespace tunkit {

class DecoderInput;

enum { VUMETER_NONE = 0, VUMETER_MONO = 1, VUMETER_STEREO = 2 };

// What the command line asked for. set_params writes back the timing the
// device chose and lowers vumeter where the meter cannot be shown.
struct Settings {
    const char *command = "tunout"; // program name in messages: "tunout" or "tunin"
    // Playback (0) or capture (1); -1 once the signal stop ran.
    snd_pcm_stream_t stream = SND_PCM_STREAM_PLAYBACK;
    int file_type = FORMAT_NONE;         // capture file type, row of fmt_rec_table
    bool file_type_given = false;        // -t was given (-I then writes files of that type)
    int open_mode = 0;                   // flags for snd_pcm_open (-N, --disable-*)
    int quiet_mode = 0;                  // -q
    int verbose = 0;                     // count of -v
    int vumeter = VUMETER_NONE;          // VUMETER_NONE, VUMETER_MONO or VUMETER_STEREO
    int interleaved = 1;                 // 1 unless -I asks for one file per channel
    int mmap_flag = 0;                   // -M: memory-mapped transfers
    int nonblock = 0;                    // -N: non-blocking device
    int timelimit = 0;                   // -d: seconds per transfer, 0 = no limit
    unsigned int period_time = 0;        // µs, 0 = not given
    unsigned int buffer_time = 0;        // µs, 0 = not given
    snd_pcm_uframes_t period_frames = 0; // frames, 0 = not given
    // Frames, 0 = not given; the installed buffer after set_params.
    snd_pcm_uframes_t buffer_frames = 0;
    int avail_min = -1;           // wake-up threshold in µs, -1 = one chunk
    int start_delay = 0;          // µs; <= 0 is relative to a full buffer
    int stop_delay = 0;           // µs; <= 0 is relative to a full buffer
    int test_position = 0;        // --test-position
    int test_coef = 8;            // --test-coef, at least 1
    int test_nowait = 0;          // --test-nowait: spin instead of waiting for the device
    char *pidfile_name = nullptr; // --process-id-file, nullptr none
    // --write-buffer: seconds of the stream the capture's ring holds (at
    // least the device's buffer); 0 = no ring, the loop writes itself.
    int write_buffer = 4;
};

// The open device and the ALSA transfer calls, plain or memory-mapped,
// chosen once at start-up.
struct DeviceState {
    snd_pcm_t *handle = nullptr; // the open PCM, nullptr when closed
    snd_output_t *log = nullptr; // ALSA output object on standard error, for dumps
    int monotonic = 0;           // device time stamps come from the monotonic clock
    // The PCM is left blocking: a kernel device's transfer waits in the
    // driver itself, where a stop signal wakes it.
    bool kernel_waits = false;
    snd_pcm_sframes_t (*writei_func)(snd_pcm_t *, const void *, snd_pcm_uframes_t) = snd_pcm_writei;
    snd_pcm_sframes_t (*readi_func)(snd_pcm_t *, void *, snd_pcm_uframes_t) = snd_pcm_readi;
    snd_pcm_sframes_t (*writen_func)(snd_pcm_t *, void **, snd_pcm_uframes_t) = snd_pcm_writen;
    snd_pcm_sframes_t (*readn_func)(snd_pcm_t *, void **, snd_pcm_uframes_t) = snd_pcm_readn;
};

// The chunk geometry set_params derives from the installed parameters, and
// the conversion it chooses for the stream.
struct Geometry {
    snd_pcm_uframes_t chunk_size = 0; // frames per chunk: the installed period
    size_t bits_per_sample = 0;       // physical width of one I/O-format sample
    size_t bits_per_frame = 0;        // bits_per_sample * channels
    size_t chunk_bytes = 0;           // bytes of one chunk in the I/O format
    // From the I/O to the device format in playback, back in capture;
    // applied to every chunk by the transfers.
    _conversion conversion = {SND_PCM_FORMAT_UNKNOWN, SND_PCM_FORMAT_UNKNOWN, nullptr, 0, 0};
};

// The two sample buffers, owned by main and resized by every set_params.
struct Buffers {
    u_char *audiobuf = nullptr;  // one chunk in the I/O format (at least the 128-byte header area)
    u_char *devicebuf = nullptr; // one chunk in the device format
};

// The file being played or recorded.
struct TransferState {
    int fd = -1;                     // descriptor of the current file, -1 none
    off64_t pbrec_count = INT64_MAX; // byte limit of the current transfer
    off64_t fdcount = 0;             // data bytes read or written for the current file
    // VOC playback: sample bytes waiting in audiobuf for a whole chunk.
    size_t buffer_pos = 0;
};

// The decoder of the file being played, for a type libsndfile decodes: the
// decoding row's reader opens it, its player plays and closes it.
struct DecoderState {
    sf_private_tag *file = nullptr; // libsndfile's handle, nullptr none
    DecoderInput *input = nullptr;  // what the library reads through (decoded.cpp)
    int format = 0;                 // libsndfile's format code of the file
};

// The encoder of a capture file whose type encodes its samples (FLAC).
struct EncoderState {
    sf_private_tag *file = nullptr; // libsndfile's handle of the file being written, nullptr none
    int out = -1;                   // the descriptor it writes to
    off64_t written = 0;            // bytes written: the position on an output without one
    bool cut = false;               // a write failed: the file ends at the frame before it
    bool header_whole = false;      // the stream's metadata is in the file, the first frame begun
};

// How a capture is split into a series of files and named.
struct Splitting {
    int max_file_time = 0;     // --max-file-time: seconds per file, 0 = no limit
    off64_t max_file_size = 0; // bytes per file derived from max_file_time, 0 = no limit
    int use_strftime = 0;      // --use-strftime: the file name is a time pattern
    // A time pattern's fixed leading directories (those before its first
    // field): their bytes in the pattern, and the longest part of them that
    // existed when the capture's first file was opened, held open for the
    // capture (-1 before) with the bytes of the name it stands for. The
    // directories below it are the tool's own, used through descriptors.
    size_t pattern_fixed = 0;
    int pattern_dir = -1;
    size_t pattern_dir_len = 0;
};

// The peak and VU meter.
struct MeterState {
    int maxperc[2] = {0, 0};  // peak per cent of each channel, held through the current second
    time_t maxperc_time = 0;  // the second (from time()) in which maxperc was last cleared
    int bitsize_warned = 0;   // the notice about an unsupported sample width has been printed
    FILE *meter_out = stdout; // standard output, or standard error when the audio goes there
    bool line_open = false;   // the meter line is on the screen without its line end
};

// What the ring-buffer position test has seen, across every file of the run.
struct PositionStats {
    long counter = 0; // suspicious positions so far
    time_t tmr = -1;  // second of the last summary; -1 before the first
    float availsum = 0, delaysum = 0, samples = 0;
    snd_pcm_sframes_t maxavail = 0, maxdelay = 0;
    snd_pcm_sframes_t minavail = 0, mindelay = 0;
    snd_pcm_sframes_t badavail = 0, baddelay = 0;
};

class WriteRing;
class FileWriter;

// The writer of the capture in progress and what it shares with the capture
// loop (writer.cpp). The loop (main thread) owns the plain fields; the
// atomics are the writer thread's answers and the loop's requests. While a
// writer thread runs, fd and fdcount are its own.
struct WriterState {
    WriteRing *ring = nullptr;             // the hand-over; nullptr outside a capture
    FileWriter *file_writer = nullptr;     // what the records are written into
    std::thread *thread = nullptr;         // the writer thread, nullptr none
    bool threaded = false;                 // false: the loop writes every record itself at once
    bool patient = true;                   // regular files only: a stop waits for all of it
    int has_data = -1;                     // eventfd: a record was handed over, or a stop
    int has_space = -1;                    // eventfd: room freed, first file opened, or failed
    int done = -1;                         // eventfd: the writer thread has ended
    std::string first_name;                // name of the first file, once it is open
    std::atomic<bool> first_opened{false}; // the first file is open (first_name, first_plain set)
    std::atomic<bool> first_plain{false};  // it is a regular file of its own name
    std::atomic<int> failed{0};            // exit status after a failure the writer reported
    std::atomic<bool> finishing{false};    // stop: write what the ring holds, complete, end
    std::atomic<bool> abandoned{false};    // the loop waits no more: end at once
    std::atomic<bool> finished{false};     // the writer thread has ended
    // Each side wakes the other only while it sleeps: the sleeper sets its
    // flag and looks at the ring again, all sequentially consistent with
    // the ring's indices (ring.h).
    std::atomic<bool> writer_asleep{false}; // the writer waits for a record
    std::atomic<bool> loop_asleep{false};   // the loop waits for room
};

extern Settings settings;
extern DeviceState device;
extern Geometry geometry;
extern Buffers buffers;
extern TransferState transfer;
extern DecoderState decoder;
extern EncoderState encoder;
extern Splitting splitting;
extern MeterState meter;
extern PositionStats position_stats;
extern WriterState writer;

// --- Run mode (command line) ---
inline constexpr const char *&command = settings.command;
inline constexpr snd_pcm_stream_t &stream = settings.stream;
inline constexpr int &file_type = settings.file_type;
inline constexpr bool &file_type_given = settings.file_type_given;
inline constexpr int &open_mode = settings.open_mode;
inline constexpr int &quiet_mode = settings.quiet_mode;
inline constexpr int &verbose = settings.verbose;
inline constexpr int &vumeter = settings.vumeter;
inline constexpr int &interleaved = settings.interleaved;
inline constexpr int &mmap_flag = settings.mmap_flag;
inline constexpr int &nonblock = settings.nonblock;
inline constexpr int &timelimit = settings.timelimit;

// --- Requested timing (command line; set_params writes back what the device chose) ---
inline constexpr unsigned int &period_time = settings.period_time;
inline constexpr unsigned int &buffer_time = settings.buffer_time;
inline constexpr snd_pcm_uframes_t &period_frames = settings.period_frames;
inline constexpr snd_pcm_uframes_t &buffer_frames = settings.buffer_frames;
inline constexpr int &avail_min = settings.avail_min;
inline constexpr int &start_delay = settings.start_delay;
inline constexpr int &stop_delay = settings.stop_delay;

// --- Ring-buffer position test (command line) ---
inline constexpr int &test_position = settings.test_position;
inline constexpr int &test_coef = settings.test_coef;
inline constexpr int &test_nowait = settings.test_nowait;

// --- Capture writer (command line) ---
inline constexpr int &write_buffer = settings.write_buffer;

// --- The device ---
inline constexpr snd_pcm_t *&handle = device.handle;
inline constexpr snd_output_t *&log = device.log;
inline constexpr int &monotonic = device.monotonic;
inline constexpr bool &kernel_waits = device.kernel_waits;
inline constexpr auto &writei_func = device.writei_func;
inline constexpr auto &readi_func = device.readi_func;
inline constexpr auto &writen_func = device.writen_func;
inline constexpr auto &readn_func = device.readn_func;

// --- Chunk geometry and the two sample buffers ---
inline constexpr snd_pcm_uframes_t &chunk_size = geometry.chunk_size;
inline constexpr size_t &bits_per_sample = geometry.bits_per_sample;
inline constexpr size_t &bits_per_frame = geometry.bits_per_frame;
inline constexpr size_t &chunk_bytes = geometry.chunk_bytes;
inline constexpr _conversion &conversion = geometry.conversion;
inline constexpr u_char *&audiobuf = buffers.audiobuf;
inline constexpr u_char *&devicebuf = buffers.devicebuf;

// --- The current transfer ---
inline constexpr int &fd = transfer.fd;
inline constexpr off64_t &pbrec_count = transfer.pbrec_count;
inline constexpr off64_t &fdcount = transfer.fdcount;
inline constexpr size_t &buffer_pos = transfer.buffer_pos;

// --- Capture splitting and naming ---
inline constexpr int &max_file_time = splitting.max_file_time;
inline constexpr off64_t &max_file_size = splitting.max_file_size;
inline constexpr int &use_strftime = splitting.use_strftime;
inline constexpr size_t &pattern_fixed = splitting.pattern_fixed;
inline constexpr int &pattern_dir = splitting.pattern_dir;
inline constexpr size_t &pattern_dir_len = splitting.pattern_dir_len;

// --- Peak and VU meter ---
inline constexpr int (&maxperc)[2] = meter.maxperc;
inline constexpr time_t &maxperc_time = meter.maxperc_time;
inline constexpr int &bitsize_warned = meter.bitsize_warned;
inline constexpr FILE *&meter_out = meter.meter_out;
inline constexpr bool &meter_line_open = meter.line_open;

// --- Process-ID file ---
inline constexpr char *&pidfile_name = settings.pidfile_name;
extern int pidfile_written; // the file exists and is removed at exit

// --- Signals: what the handlers leave for the main flow ---
// SIGUSR1 asked for a new capture file.
extern volatile sig_atomic_t recycle_capture_file;
// SIGINT/SIGTERM/SIGABRT received, 0 none; the main flow acts on it.
extern volatile sig_atomic_t stop_signal;
// stop_if_signalled is carrying the stop out; what it meets on the way is its own.
extern bool stop_in_progress;
// The stop handler writes a byte into [1]; every wait of the program polls
// [0] beside what it waits for, so a stop cuts any wait short, even one that
// began just after the signal arrived.
extern int stop_pipe[2];

} // namespace tunkit
