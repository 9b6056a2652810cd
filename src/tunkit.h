// SPDX-License-Identifier: MIT
// The operations of the main module, by subsystem. A chunk of samples travels
// playback -> playback_go -> pcm_write -> conversion.apply -> the device, and
// the device -> pcm_read -> conversion.apply -> capture -> the file, with the
// conversion that set_params chose for the stream.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <source_location>
#include <string_view>

#include "container.h"
#include "extend.h" // hwparams

namespace tunkit {

// --- Command line (cmdline.cpp) ---
int main(int argc, char *argv[]);

// --- Exit and signals (signals.cpp) ---
// prg_exit(code), the one way out after start-up, and ProgramExit, which a
// fatal error throws back to main for it, are declared in report.h.
void signal_handler(int sig);
void signal_handler_recycle(int sig);
void install_signal_handlers();
void install_recycle_handler(); // SIGUSR1 again, once the capture has acted on it
// Creates the process-ID file pidfile_name, refusing a name that names one
// of the file operands or is taken by anything but the stale ID file of a run
// that has ended; false (reported as main's, at `at`) when it is not written.
bool write_pidfile(char *const *operands, int count,
                   std::source_location at = std::source_location::current());
// Carries out a SIGINT/SIGTERM/SIGABRT that arrived meanwhile: completes the
// capture file, closes the device, throws ProgramExit{1}. Returns when none did.
void stop_if_signalled();
// Waits up to timeout_ms for the PCM to be ready (or in error); a stop
// request cuts the wait short and is carried out.
void wait_for_device(int timeout_ms);
// After a transfer call that could not move the whole request: waits for the
// device as a blocking stream would, or, with -N, unless --test-nowait.
void transfer_wait();
// Before a transfer call for `frames`: waits, as a blocking stream would,
// while a running stream cannot move them all yet (not with -N).
void wait_for_room_or_data(size_t frames);
// Sleeps up to timeout_ms; a stop request cuts it short and is carried out.
void wait_for_stop(int timeout_ms);
// Opens name; a signal that breaks a blocking open (a FIFO waiting for its
// other end) carries out a stop request, else the open is repeated.
int open_or_stop(const char *name, int flags, mode_t mode = 0);
// Writes count bytes, going on after a partial write and after a signal broke
// a blocked write. A stop request is carried out before the first write and
// after every short or broken one, and while waiting for a reader to make
// room, so a reader that does not read never holds it off. Returns the bytes
// written, fewer only when a write failed or took nothing (or, within the
// stop itself, found no room in time).
ssize_t write_or_stop(int out, const void *bytes, size_t count);

// --- Playback (playback.cpp) ---
//
// The transfer family (pcm_write, pcm_read, pcm_writev, pcm_readv) moves one
// whole chunk to or from the device in each call, however many calls the
// device needs (transfer.h). A member returns only once the chunk has
// moved: the frames asked for, or chunk_size where a write was asked for
// fewer and filled the rest with silence. It never returns less. Whatever
// stops a transfer does not return at all: a failure the recovery cannot
// mend ends the program, and a stop request throws ProgramExit. So the end
// of the data is for a caller to tell from what it read, never from what a
// member returned.
void playback(char *name);
// Puts the stream a reader found in force (hwparams and pbrec_count) and
// plays the rest of the input: with the player of its row, or playback_go.
void play_stream(int fd, FileType type, const HeaderStream &stream, char *name);
void playback_go(int fd, size_t loaded, off64_t count, int rtype, char *name);
// Plays count frames of data, fewer than chunk_size filled up with silence.
ssize_t pcm_write(u_char *data, size_t count);
// Waits until everything queued on the playback device has been played;
// a stop request throws it away instead.
void drain_playback();
void header(int rtype, char *name);
// The same line for a type named `what` (translated), for files whose type
// is more than their row (the decoded formats).
void announce(const char *what, char *name);
// The bytes of a transfer of the stream params: limit, or what -d's seconds
// hold when that is less (0 seconds: no time limit).
off64_t calc_count(const _hwparams &params, int seconds, off64_t limit);
ssize_t safe_read(int fd, void *buf, size_t count);
// A read that could not fill its count (errno cleared before it): "read
// error" when the input ended, with the system's reason (why, the errno of
// the read) when the read failed. Reported for `where`; ends the program.
[[noreturn]] void fatal_read_error(int why,
                                   std::source_location where = std::source_location::current());

// --- Capture (capture.cpp) ---
void capture(char *orig_name);
// The byte budgets of a capture, in whole frames of hwparams: sets
// max_file_size from max_file_time and returns the bytes of the whole capture.
off64_t capture_count();
// The data bytes the next file may take while count bytes of the capture remain.
off64_t capture_file_budget(off64_t count);
// On a way out of the program during a capture: the writer writes what it
// still holds, and the open capture file's header is completed from fdcount
// by its type's end hook, which closes it (writer.cpp). A writer that a
// reader keeps waiting is given 2 s, and a second stop signal ends the wait.
void complete_capture_file();
// Creates a capture file: the name is cleared and created exclusively, never
// through a link, again while someone else takes it in between. A name that
// stays taken by what is not cleared (a device, a pipe, a link to one) is
// opened as it is unless the file belongs to a series, and only when it
// turns out to be no regular file (a standard stream excepted); a regular
// file that cannot be removed is emptied only when it is the caller's own
// with no other name. -1 with errno set otherwise (EEXIST for a taken name).
int safe_open(const char *name, bool series = false);
// The same for the name leaf in the directory dir (a descriptor or
// AT_FDCWD), name being how the user knows it.
int create_capture_file(int dir, const char *leaf, const char *name, bool series);
// Writes all count bytes, going on after a partial write and after a signal
// broke a blocked write (a stop request is carried out then), and adds every
// byte that lands to counted. False on any other failure, errno telling why.
bool write_counted(int fd, const u_char *data, size_t count, off64_t &counted);
// Takes a whole chunk from the device into data, whatever rcount asks for,
// and returns rcount.
ssize_t pcm_read(u_char *data, size_t rcount);

// --- The capture writer (writer.cpp) ---
// A capture hands every file operation over to the writer, in order; the
// writer does them on a thread of its own when the ring has a size
// (--write-buffer), else at once on the caller's. Each hand-over waits while
// the ring is full, carrying out a stop meanwhile, and ends the capture
// (ProgramExit) after a failure the writer has reported.
//
// Starts the writer of a capture into orig_name (a series) or standard
// output; the ring is allocated here, before the device starts.
void writer_start(char *orig_name, bool tostdout);
// The same for the channel files (-I), open already.
// rtype: the type of every channel file.
void writer_start_channels(const int *fds, char **names, unsigned int channels, int rtype);
// Opens the first file and waits until it is open: its name and whether it
// is a regular file of its own name (see is_plain_file).
bool writer_open_file(const char *&name);
void writer_next_file();                // names and opens the next file of the series
void writer_start_file(uint32_t count); // writes the header (the type's start hook)
void writer_data(const u_char *data, size_t bytes);
void writer_channel_data(u_char *const *bufs, unsigned int channels, size_t bytes);
void writer_end_file(); // completes the file (the type's end hook)
// Waits until everything is written and the writer has ended.
void writer_finish();
// Ends the capture if the writer has failed.
void writer_check();
// A writer thread still owns fd and fdcount.
bool writer_running();
// The caller is the writer thread.
bool writer_thread_now();

// --- One file per channel (channels.cpp) ---
void playbackv(char **names, unsigned int count);
void capturev(char **names, unsigned int count);
void playbackv_go(int *fds, unsigned int channels, size_t loaded, off64_t count, int rtype,
                  char **names);
void capturev_go(int *fds, unsigned int channels, off64_t count, int rtype, char **names);
// Each channel file holds one channel: the hooks of its type, and the line
// that announces it, see the stream as mono while they run.
class OneChannel {
public:
    OneChannel() : all_(hwparams.channels) { hwparams.channels = 1; }
    ~OneChannel() { hwparams.channels = all_; }
    OneChannel(const OneChannel &) = delete;
    OneChannel &operator=(const OneChannel &) = delete;

private:
    unsigned int all_;
};
// The write and read of the transfer family for one buffer per channel.
ssize_t pcm_writev(u_char **data, unsigned int channels, size_t count);
ssize_t pcm_readv(u_char **data, unsigned int channels, size_t rcount);

// --- Capture file naming (naming.cpp) ---
int new_capture_file(char *name, char *namebuf, size_t namelen, int filecount);
size_t mystrftime(char *s, size_t max, const char *userformat, const struct tm *tm,
                  const int filenumber);
// Creates the directories of a time pattern's name before its last
// component, below the pattern's fixed part by descriptor (never through a link).
int create_path(const char *path);
// The directory holding the last component of a time pattern's name, walked
// the same way without creating anything: a descriptor of the caller's, or -1.
int pattern_dir_of(const char *name);
// Clears a taken name before a capture file is created. Only a regular file,
// or a link to a regular file or to nothing, is removed; a device, a pipe, a
// socket, a link to one of them or to a standard stream of the process stays.
void remove_existing(const char *name);
// The same for the name leaf in the directory dir (a descriptor or AT_FDCWD).
void remove_existing_at(int dir, const char *leaf);
// Whether remove_existing_at clears what the name leaf in dir holds now.
bool clearable_at(int dir, const char *leaf);
// A taken name is cleared and the file created or moved again this many
// times before the name is given up: someone keeps putting a file there.
inline constexpr int clearing_tries = 16;
// The open descriptor fd is one of the process's own standard streams.
bool is_standard_stream(int fd);
// The open descriptor fd is a regular file that bears the name itself (no
// link): only such a file may be renamed and followed by others of a series.
bool is_plain_file(const char *name, int fd);

// --- Device set-up (device.cpp) ---
void set_params();
// Fills buf from byte `from` up to byte `bytes` with the silence of format.
// from is raised to a whole sample, so a sample is never cut in two.
void fill_silence(snd_pcm_format_t format, u_char *buf, size_t from, size_t bytes);
void show_available_sample_formats(snd_pcm_hw_params_t *params);

// --- Listings (listing.cpp) ---
void device_list();
void pcm_list();

// --- Recovery (recovery.cpp) ---
void xrun();
void suspend();
// Milliseconds from one time stamp to a later one, as the underrun report shows them.
double interval_ms(const timespec &from, const timespec &to);
double interval_ms(const timeval &from, const timeval &to);
// After a transfer call answered r: brings the stream back from an xrun or a
// suspend, or acts on a stop signal that broke the wait. True when the call
// is to be repeated.
bool recover_transfer(snd_pcm_sframes_t r);

// --- Position test (position.cpp) ---
void do_test_position();
// The largest avail or delay, either way, still taken for a valid position.
int64_t position_bound(int coef, snd_pcm_uframes_t buffer_frames);

// --- Meter (meter.cpp) ---
void compute_max_peak(u_char *data, size_t count);
// Ends the line the meter keeps rewriting, when it is on the screen, so
// that a message printed next starts a line of its own.
void end_meter_line();
inline constexpr size_t vumeter_line_size = 80;
// The meter line (without the carriage return before it) for the per cent
// levels perc and the held peaks maxperc of channels 0 and 1; built in line.
std::string_view vumeter_line(char (&line)[vumeter_line_size], bool stereo, const int perc[2],
                              const int maxperc[2]);

} // namespace tunkit
