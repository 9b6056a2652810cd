// SPDX-License-Identifier: MIT
// The module-level state of the program, in one place. Everything here lives
// for the whole run; the comments say what each item means.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <ctime>

#include "extend.h" // _hwparams, rhwparams, hwparams

namespace tunkit {

enum { VUMETER_NONE = 0, VUMETER_MONO = 1, VUMETER_STEREO = 2 };

// --- Run mode (command line) ---
extern const char *command;     // program name in messages: "tunout" or "tunin"
extern snd_pcm_stream_t stream; // playback (0) or capture (1); -1 once the signal stop ran
extern int file_type;           // capture file type, row of fmt_rec_table; FORMAT_NONE none chosen
extern int open_mode;           // flags for snd_pcm_open (-N, --disable-*)
extern int quiet_mode;          // -q
extern int verbose;             // count of -v
extern int vumeter;             // VUMETER_NONE, VUMETER_MONO or VUMETER_STEREO
extern int interleaved;         // 1 unless -I asks for one file per channel
extern int mmap_flag;           // -M: memory-mapped transfers
extern int nonblock;            // -N: non-blocking device
extern int timelimit;           // -d: seconds per transfer, 0 = no limit

// --- The device ---
extern snd_pcm_t *handle; // the open PCM, nullptr when closed
extern snd_output_t *log; // ALSA output object on standard error, for dumps
extern int monotonic;     // device time stamps come from the monotonic clock

// --- Requested timing (command line; set_params writes back what the device chose) ---
extern unsigned int period_time;        // µs, 0 = not given
extern unsigned int buffer_time;        // µs, 0 = not given
extern snd_pcm_uframes_t period_frames; // frames, 0 = not given
extern snd_pcm_uframes_t
    buffer_frames;      // frames, 0 = not given; the installed buffer after set_params
extern int avail_min;   // wake-up threshold in µs, -1 = one chunk
extern int start_delay; // µs; <= 0 is relative to a full buffer
extern int stop_delay;  // µs; <= 0 is relative to a full buffer

// --- Chunk geometry (set_params) and the two sample buffers ---
extern snd_pcm_uframes_t chunk_size; // frames per chunk: the installed period
extern size_t bits_per_sample;       // physical width of one I/O-format sample
extern size_t bits_per_frame;        // bits_per_sample * channels
extern size_t chunk_bytes;           // bytes of one chunk in the I/O format
extern u_char *audiobuf;  // one chunk in the I/O format (at least the 128-byte header area)
extern u_char *devicebuf; // one chunk in the device format

// --- ALSA transfer calls, plain or memory-mapped, chosen once at start-up ---
extern snd_pcm_sframes_t (*writei_func)(snd_pcm_t *, const void *, snd_pcm_uframes_t);
extern snd_pcm_sframes_t (*readi_func)(snd_pcm_t *, void *, snd_pcm_uframes_t);
extern snd_pcm_sframes_t (*writen_func)(snd_pcm_t *, void **, snd_pcm_uframes_t);
extern snd_pcm_sframes_t (*readn_func)(snd_pcm_t *, void **, snd_pcm_uframes_t);

// --- The current transfer ---
extern int fd;              // descriptor of the current file, -1 none
extern off64_t pbrec_count; // byte limit of the current transfer
extern off64_t fdcount;     // data bytes read or written for the current file

// --- WAVE reading ---
extern uint64_t dataChunkSize; // data length from an RF64 file's ds64 chunk, 0 none

// --- VOC playback ---
extern size_t buffer_pos; // sample bytes waiting in audiobuf for a whole chunk

// --- Capture splitting and naming ---
extern int max_file_time;     // --max-file-time: seconds per file, 0 = no limit
extern off64_t max_file_size; // bytes per file derived from max_file_time, 0 = no limit
extern int use_strftime;      // --use-strftime: the file name is a time pattern
extern volatile sig_atomic_t recycle_capture_file; // SIGUSR1 asked for a new capture file

// --- Signals ---
// SIGINT/SIGTERM/SIGABRT received, 0 none; the main flow acts on it.
extern volatile sig_atomic_t stop_signal;
// The stop handler writes a byte into [1]; every wait of the program polls
// [0] beside what it waits for, so a stop cuts any wait short, even one that
// began just after the signal arrived.
extern int stop_pipe[2];

// --- Ring-buffer position test ---
extern int test_position; // --test-position
extern int test_coef;     // --test-coef, at least 1
extern int test_nowait;   // --test-nowait: spin instead of waiting for the device

// --- Peak and VU meter ---
extern int maxperc[2];      // peak per cent of each channel, held through the current second
extern time_t maxperc_time; // the second (from time()) in which maxperc was last cleared
extern int bitsize_warned;  // the notice about an unsupported sample width has been printed
extern FILE *meter_out;     // standard output, or standard error when the audio goes there

// --- Process-ID file ---
extern char *pidfile_name;  // --process-id-file, nullptr none
extern int pidfile_written; // the file exists and is removed at exit

} // namespace tunkit
