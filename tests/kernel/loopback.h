// SPDX-License-Identifier: MIT
// Helpers of the kernel tier: these tests run inside a guest that has ALSA's
// loopback (card "Loopback") and dummy (card "Dummy") drivers loaded, and play
// and record through them with the built program.
//
// The loopback joins its two devices substream by substream: what is played
// into hw:Loopback,0,N is captured from hw:Loopback,1,N. A capture stream that
// runs before the playback starts holds the two sides to its format, rate and
// channel count, and records silence until the first samples arrive.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {

using Args = std::vector<std::string>;

// Whether the kernel has the card (its id in /proc/asound, e.g. "Dummy"):
// not every kernel has snd-dummy.
bool have_card(const std::string &id);
// Empty when sox runs here, else why not: in a guest of another architecture
// the host's sox cannot.
std::string sox_missing();

// Waits until the substream's state in /proc/asound (e.g. "Loopback/pcm1c/sub0")
// is RUNNING; false after `seconds`.
bool wait_running(const std::string &substream, double seconds = 10);

// A signal with no silent frame at its start, `frames` frames of `format`
// (U8, S16_LE, S16_BE, S24_3LE, S32_LE or FLOAT_LE): a 16-bit pseudo-random
// value per sample, placed at the top of wider formats, so that every
// conversion between them is exact.
std::string signal_bytes(const std::string &format, unsigned channels, long long frames);
// Bytes per sample and the byte pattern of one silent sample.
size_t sample_size(const std::string &format);
std::string silence_sample(const std::string &format);
// sox's options for raw data of `format`.
Args sox_raw(const std::string &format, unsigned channels, unsigned rate);

// How a capture holds a played stream: where its first frames are, the
// frames of `played` found in order from there, and what the rest holds.
// The loopback's capture side now and then hands out a few milliseconds of
// ring buffer that nobody wrote in that lap (as it starts, and as the playback
// side stops): old samples, frames the program played before. Those are
// counted apart; anything else outside the sound must be silence.
struct Arrival {
    long long leading_frames = 0; // frames before the sound starts
    long long matched_frames = 0; // frames equal to `played`, in order, from there
    long long played_frames = 0;  // frames in `played`
    long long frames_after = 0;   // frames after the matched ones
    long long stale_frames = 0;   // outside the sound: not silent, repeating played frames
    bool rest_silent = true;      // all the others outside the sound are silence
};
Arrival arrival(const std::string &captured, const std::string &played, const std::string &format,
                unsigned channels);

// Summary for failure messages.
std::string describe(const Arrival &a);

// A case of the loopback's bit-exact test: a file that tunout plays into the
// loopback while tunin records the other side.
struct LoopCase {
    std::string format;
    unsigned channels;
    std::string container; // raw, wav, au, voc, flac: the file tunout plays
    Args play_options;     // -M, -N ...
    std::string held_to;   // the capture's format, empty: that of the file
    unsigned rate = 48000;
    bool plug = false;            // played on plughw: the library converts
    std::string record_type = {}; // tunin's -t, empty: raw
};
std::string name_of(const LoopCase &c);
void PrintTo(const LoopCase &c, std::ostream *os);
std::vector<LoopCase> loop_cases();

// What a case plays and what its capture must hold.
struct LoopFiles {
    std::string file;     // the file tunout plays
    Args play;            // tunout's options that describe raw data
    std::string held;     // the capture's format
    long long frames = 0; // of sound, followed by a quarter second of silence
    std::string expected; // the sound's samples as the capture must hold them
};
// Whether the case takes sox: to make its file, to tell what a capture in
// another format must hold, or to decode a capture that is not raw.
bool needs_sox(const LoopCase &c);
// Makes the case's files in `dir`, with sox where the case needs it.
LoopFiles make_loop_files(const LoopCase &c, const std::string &dir);
// A guest of another architecture cannot run the host's sox: the host makes
// the files of the cases that need it beforehand (make_loop_files_for_guest)
// and stores them in `dir` under the case's name, where the guest finds them.
void store_loop_files(const LoopCase &c, const LoopFiles &files, const std::string &dir);
// The stored files of the case; false when there are none.
bool stored_loop_files(const LoopCase &c, const std::string &dir, LoopFiles &files);

} // namespace tunkit::testing
