// SPDX-License-Identifier: MIT
// The test device: an ALSA external (ioplug) PCM of type "tunkit_test".
//
// It stands in for a sound card in the tests. The real ALSA library loads it,
// so the program under test goes through the same hardware-parameter
// negotiation, transfers, polling and recovery as on a card. It records what
// it is given and delivers a known pattern:
//
//   pcm.NAME {
//     type tunkit_test
//     formats [ "S32_LE" ]        # accepted sample formats (ALSA names, whole-byte
//                                 # samples only); default S16_LE; [ ] accepts none
//     access [ "RW_INTERLEAVED" ] # accepted access types; default all four
//     channels_min 1  channels_max 32
//     rate_min 2000   rate_max 192000
//     buffer_time_max 500000      # µs, see below
//     period_bytes_min, period_bytes_max, buffer_bytes_min, buffer_bytes_max  # bytes
//     periods_min, periods_max    # default 2 to 1024
//     output "file"               # playback: every frame played, device format, interleaved
//     input "file"                # capture: frames to deliver, then silence; absent:
//                                 # the ramp of pattern.h
//     events "file"               # event log, one line per event, appended
//     realtime false              # true: paced by the clock at the stream's rate
//     event_times false           # true: every event line ends " at=NS", the
//                                 # CLOCK_MONOTONIC time in nanoseconds
//     log_polls false             # true: log every readiness check (see below)
//     xrun_at -1                  # frame (since open) at which one xrun is injected
//     suspend_at -1               # frame (since open) at which one suspend is injected
//   }
//
// The ioplug layer expresses size limits in bytes only. buffer_time_max is
// therefore turned into a byte limit for the widest frame and highest rate the
// device accepts: it is exact for a device with one format, one channel count
// and one rate, and looser otherwise.
//
// Without realtime the device is infinitely fast: playback consumes every
// frame at once, capture always has a full buffer, and no xrun happens unless
// one is injected. With realtime the position follows the monotonic clock, and
// a stream that is not served in time stops with an xrun as a card's would.
//
// Injected events: the transfer that reaches the frame moves the frames up to
// it, and the next one fails, -EPIPE with the state XRUN or -ESTRPIPE with
// SUSPENDED. A playback xrun due before the stream has started comes with the
// first transfer after the start. snd_pcm_prepare (after either) or
// snd_pcm_resume (after a suspend; back to RUNNING or PREPARED, as before)
// lets the stream go on. The ioplug layer ignores what the resume callback
// returns, so resume cannot be made to fail or to ask for a retry here, and
// it sets the status's trigger time stamp only at start and stop: an xrun
// reports the start time.
//
// Every frame accepted by a playback transfer is written to the output file at
// once, so frames queued before an xrun or suspend are never lost, and frames
// written again after recovery are the application's own repeat. Capture
// numbers its frames as delivered to the application: after an overrun the
// ramp (or the input file) goes on where the application stopped reading, so
// a recovered capture skips nothing.
//
// The event log: "open stream=PLAYBACK", "hw_params format=S32_LE channels=2
// rate=44100 access=RW_INTERLEAVED period=1024 buffer=4096", "sw_params
// avail_min=1024 start_threshold=4096 stop_threshold=4096" (the application's
// calls; not the defaults that snd_pcm_hw_params installs), "prepare",
// "start", "stop", "drain", "pause on", "pause off", "xrun frames=F" (F since
// open; " underrun" or " overrun" follows when realtime pacing caused it),
// "suspend frames=F", "resume", then at close "frames N" (all frames moved
// since open) and "close". With log_polls, "poll ready" or "poll not ready"
// for each readiness check, which a caller makes every time its poll on the
// device wakes: the trace of a caller that waits for the device.
#include "pattern.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tunkit::testing {
namespace {

struct TestPcm {
    snd_pcm_ioplug_t io{};

    // Configuration.
    std::vector<unsigned> formats{SND_PCM_FORMAT_S16_LE};
    std::vector<unsigned> access{SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED,
                                 SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                 SND_PCM_ACCESS_MMAP_NONINTERLEAVED};
    unsigned channels_min = 1, channels_max = 32, rate_min = 2000, rate_max = 192000;
    long long buffer_time_max = 0;
    unsigned period_bytes_min = 0, period_bytes_max = 0, buffer_bytes_min = 0, buffer_bytes_max = 0;
    unsigned periods_min = 0, periods_max = 0;
    std::string output, input, events;
    bool realtime = false;
    bool event_times = false;
    bool log_polls = false;
    bool draining = false; // "drain" is logged once for the calls of one drain
    int64_t xrun_at = -1, suspend_at = -1;

    int out_fd = -1, in_fd = -1, events_fd = -1;

    // Stream geometry, from hw_params and sw_params.
    SampleLayout layout;
    size_t frame_bytes = 0;
    snd_pcm_uframes_t boundary = 0, avail_min = 1, stop_threshold = 0;
    bool default_sw_params = false; // the next sw_params call is ALSA's own default

    // Positions, 64-bit so that they never wrap. `moved_before` counts the
    // frames of the earlier prepare cycles since open; the others count from the
    // last prepare.
    int64_t moved_before = 0;
    int64_t appl = 0; // frames written (playback) or read (capture)
    snd_pcm_uframes_t last_appl_ptr = 0;
    int64_t hw = 0; // frames the device consumed (playback) or produced (capture)
    int64_t hw_at_start = 0;
    timespec started{};
    bool running = false;
    snd_pcm_state_t suspended_from = SND_PCM_STATE_RUNNING; // state that resume restores

    std::vector<unsigned char> scratch;
    std::vector<unsigned char> ramp; // one period of the ramp (65536 samples), device format
};

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void log_event(TestPcm &d, const std::string &line)
{
    if (d.events_fd < 0)
        return;
    std::string text = line;
    if (d.event_times)
        text += " at=" + std::to_string(now_ns());
    text += "\n";
    // One write per line with O_APPEND: a line is never torn, even if the
    // process is killed right after.
    while (write(d.events_fd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

bool write_all(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Follows the application pointer of the ioplug layer, which wraps at the
// boundary, into the 64-bit count.
void update_appl(TestPcm &d)
{
    snd_pcm_uframes_t ptr = d.io.appl_ptr;
    snd_pcm_uframes_t delta =
        ptr >= d.last_appl_ptr ? ptr - d.last_appl_ptr : d.boundary - d.last_appl_ptr + ptr;
    d.appl += static_cast<int64_t>(delta);
    d.last_appl_ptr = ptr;
}

// A playback stream that has not started cannot run out: an xrun due before
// the start comes with the first transfer after it.
bool can_xrun(const TestPcm &d)
{
    return d.running || d.io.stream == SND_PCM_STREAM_CAPTURE;
}

// The frame (since prepare) at which an injected event is due, or -1.
int64_t injection_due(const TestPcm &d)
{
    int64_t due = -1;
    for (int64_t at : {can_xrun(d) ? d.xrun_at : -1, d.suspend_at})
        if (at >= 0) {
            int64_t here = std::max(at - d.moved_before, int64_t{0});
            due = due < 0 ? here : std::min(due, here);
        }
    return due;
}

// Fires the injected event whose frame has been reached by `position`.
bool fire_injection(TestPcm &d, int64_t position)
{
    int64_t total = d.moved_before + position;
    if (can_xrun(d) && d.xrun_at >= 0 && total >= d.xrun_at) {
        d.xrun_at = -1;
        log_event(d, "xrun frames=" + std::to_string(total));
        d.running = false;
        snd_pcm_ioplug_set_state(&d.io, SND_PCM_STATE_XRUN);
        return true;
    }
    if (d.suspend_at >= 0 && total >= d.suspend_at) {
        d.suspend_at = -1;
        log_event(d, "suspend frames=" + std::to_string(total));
        d.suspended_from = d.running ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED;
        d.running = false;
        snd_pcm_ioplug_set_state(&d.io, SND_PCM_STATE_SUSPENDED);
        return true;
    }
    return false;
}

// Frames the clock has moved since start.
int64_t clock_frames(const TestPcm &d)
{
    int64_t started = int64_t{d.started.tv_sec} * 1000000000 + d.started.tv_nsec;
    return (now_ns() - started) * d.io.rate / 1000000000;
}

// Counts frames that a transfer moves: the ioplug layer moves its appl_ptr by
// them on return. Counting here keeps the total exact although the ioplug
// layer clears appl_ptr before it calls prepare.
void taken(TestPcm &d, snd_pcm_uframes_t frames)
{
    d.appl += static_cast<int64_t>(frames);
    d.last_appl_ptr =
        static_cast<snd_pcm_uframes_t>((uint64_t{d.last_appl_ptr} + frames) % d.boundary);
}

// Moves the device position; false when the stream ran out (xrun).
bool advance(TestPcm &d)
{
    update_appl(d);
    bool playback = d.io.stream == SND_PCM_STREAM_PLAYBACK;
    int64_t buffer = static_cast<int64_t>(d.io.buffer_size);
    if (!d.running)
        return true;
    int64_t limit = playback ? d.appl : d.appl + buffer;
    int64_t target = limit;
    if (d.realtime) {
        target = d.hw_at_start + clock_frames(d);
        bool stops = d.stop_threshold <= d.io.buffer_size;
        if (target > limit && stops && d.io.state == SND_PCM_STATE_RUNNING) {
            log_event(d, std::string("xrun frames=") + std::to_string(d.moved_before + d.appl) +
                             (playback ? " underrun" : " overrun"));
            d.running = false;
            return false;
        }
        if (target > limit)
            target = limit;
    }
    if (!playback) {
        int64_t due = injection_due(d);
        if (due >= 0 && target > due)
            target = due > d.hw ? due : d.hw;
    }
    if (target > d.hw)
        d.hw = target;
    return true;
}

snd_pcm_sframes_t test_pointer(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    if (!advance(d))
        return -EPIPE;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        int64_t due = injection_due(d);
        if (due >= 0 && d.appl >= due)
            fire_injection(d, d.appl);
    }
    return static_cast<snd_pcm_sframes_t>(static_cast<uint64_t>(d.hw) % d.boundary);
}

// Address of the sample of `channel` at `frame` of the areas.
unsigned char *sample_at(const snd_pcm_channel_area_t *areas, unsigned channel,
                         snd_pcm_uframes_t frame)
{
    const snd_pcm_channel_area_t &a = areas[channel];
    return static_cast<unsigned char *>(a.addr) + (a.first + frame * a.step) / 8;
}

// True when the areas are one block of interleaved frames.
bool contiguous(const TestPcm &d, const snd_pcm_channel_area_t *areas)
{
    unsigned bits = d.layout.bytes * 8;
    for (unsigned c = 0; c < d.io.channels; ++c)
        if (areas[c].addr != areas[0].addr || areas[c].first != areas[0].first + c * bits ||
            areas[c].step != d.io.channels * bits || areas[0].first % 8 != 0)
            return false;
    return true;
}

snd_pcm_sframes_t play(TestPcm &d, const snd_pcm_channel_area_t *areas, snd_pcm_uframes_t offset,
                       snd_pcm_uframes_t size)
{
    update_appl(d);
    int64_t due = injection_due(d);
    if (due >= 0 && d.appl + static_cast<int64_t>(size) > due)
        size = static_cast<snd_pcm_uframes_t>(due > d.appl ? due - d.appl : 0);
    const unsigned char *data;
    size_t bytes = size * d.frame_bytes;
    if (contiguous(d, areas)) {
        data = sample_at(areas, 0, offset);
    } else {
        d.scratch.resize(bytes);
        unsigned char *p = d.scratch.data();
        for (snd_pcm_uframes_t f = 0; f < size; ++f)
            for (unsigned c = 0; c < d.io.channels; ++c, p += d.layout.bytes)
                std::memcpy(p, sample_at(areas, c, offset + f), d.layout.bytes);
        data = d.scratch.data();
    }
    if (d.out_fd >= 0 && !write_all(d.out_fd, data, bytes)) {
        SNDERR("tunkit_test: cannot write %s: %s", d.output.c_str(), std::strerror(errno));
        return -EIO;
    }
    taken(d, size);
    if (due >= 0 && d.appl >= due)
        fire_injection(d, d.appl);
    return static_cast<snd_pcm_sframes_t>(size);
}

// Fills `size` frames starting with stream frame `first` (since prepare).
int record(TestPcm &d, const snd_pcm_channel_area_t *areas, snd_pcm_uframes_t offset,
           snd_pcm_uframes_t size, int64_t first)
{
    size_t bytes = size * d.frame_bytes;
    bool direct = contiguous(d, areas);
    if (!direct)
        d.scratch.resize(bytes);
    unsigned char *block = direct ? sample_at(areas, 0, offset) : d.scratch.data();
    int64_t frame = d.moved_before + first;
    size_t got = 0;
    if (d.in_fd >= 0) {
        off_t at = static_cast<off_t>(frame) * static_cast<off_t>(d.frame_bytes);
        while (got < bytes) {
            ssize_t n = pread(d.in_fd, block + got, bytes - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                SNDERR("tunkit_test: cannot read %s: %s", d.input.c_str(), std::strerror(errno));
                return -EIO;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        // After the end of the input the device delivers silence.
        got -= got % d.frame_bytes;
        snd_pcm_format_set_silence(d.io.format, block + got,
                                   static_cast<unsigned>((bytes - got) / d.layout.bytes));
    } else {
        // The ramp repeats every 65536 samples: copy from one period of it.
        size_t at = static_cast<size_t>(static_cast<uint64_t>(frame) * d.io.channels % 65536) *
                    d.layout.bytes;
        for (size_t done = 0; done < bytes;) {
            size_t n = std::min(bytes - done, d.ramp.size() - at);
            std::memcpy(block + done, d.ramp.data() + at, n);
            done += n;
            at = 0;
        }
    }
    if (!direct) {
        const unsigned char *p = d.scratch.data();
        for (snd_pcm_uframes_t f = 0; f < size; ++f)
            for (unsigned c = 0; c < d.io.channels; ++c, p += d.layout.bytes)
                std::memcpy(sample_at(areas, c, offset + f), p, d.layout.bytes);
    }
    return 0;
}

snd_pcm_sframes_t test_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    if (io->stream == SND_PCM_STREAM_PLAYBACK)
        return play(d, areas, offset, size);
    update_appl(d);
    int64_t first = d.appl;
    bool mmap = io->access == SND_PCM_ACCESS_MMAP_INTERLEAVED ||
                io->access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
    if (mmap) {
        // The ioplug layer fills the ring at the application pointer, in up to
        // two pieces around the end of the buffer, and may fill the same frames
        // again before they are read: the frame number follows the ring offset.
        snd_pcm_uframes_t ring = d.last_appl_ptr % io->buffer_size;
        first += static_cast<int64_t>((offset + io->buffer_size - ring) % io->buffer_size);
    }
    if (int err = record(d, areas, offset, size, first); err < 0)
        return err;
    // Memory-mapped capture moves appl_ptr in mmap_commit, without a callback:
    // those frames are counted when the next callback sees the pointer.
    if (!mmap)
        taken(d, size);
    return static_cast<snd_pcm_sframes_t>(size);
}

// Sets the device going from its current position.
void run_clock(TestPcm &d)
{
    clock_gettime(CLOCK_MONOTONIC, &d.started);
    d.hw_at_start = d.hw;
    d.running = true;
}

int test_start(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    update_appl(d);
    run_clock(d);
    if (!d.realtime)
        advance(d);
    log_event(d, "start");
    return 0;
}

int test_stop(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    update_appl(d);
    d.draining = false;
    if (!d.running)
        return 0;
    d.running = false;
    log_event(d, "stop");
    return 0;
}

int test_prepare(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    d.moved_before += d.appl;
    d.appl = 0;
    d.hw = 0;
    d.last_appl_ptr = io->appl_ptr;
    d.running = false;
    d.draining = false;
    log_event(d, "prepare");
    return 0;
}

int test_drain(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    if (!std::exchange(d.draining, true))
        log_event(d, "drain");
    if (io->stream != SND_PCM_STREAM_PLAYBACK) {
        d.draining = false;
        return 0;
    }
    // Draining a stream that never reached its start threshold plays it.
    if (!d.running)
        test_start(io);
    // The ioplug layer leaves the waiting to a plugin that has a drain
    // callback, and stops the stream when it returns 0. Like a card, the
    // device drains in the background: a non-blocking caller is told to come
    // back (-EAGAIN, the stream stays DRAINING) until the last frame has
    // played; a blocking one waits here.
    for (;;) {
        advance(d);
        if (!d.realtime || !d.running || d.hw >= d.appl)
            break;
        if (io->nonblock)
            return -EAGAIN;
        int64_t left_ns = (d.appl - d.hw) * 1000000000 / io->rate;
        timespec pause{0, static_cast<long>(std::clamp<int64_t>(left_ns, 100000, 10000000))};
        nanosleep(&pause, nullptr);
    }
    d.draining = false;
    return 0;
}

int test_resume(snd_pcm_ioplug_t *io)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    // The ioplug layer leaves the state to the plugin and ignores the result:
    // go on where the stream stopped, running or prepared.
    log_event(d, "resume");
    update_appl(d);
    if (d.suspended_from == SND_PCM_STATE_RUNNING)
        run_clock(d);
    snd_pcm_ioplug_set_state(io, d.suspended_from);
    return 0;
}

int test_pause(snd_pcm_ioplug_t *io, int enable)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    advance(d);
    if (enable)
        d.running = false;
    else
        run_clock(d);
    log_event(d, enable ? "pause on" : "pause off");
    return 0;
}

int test_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    d.layout = sample_layout(io->format);
    if (d.layout.bytes == 0)
        return -EINVAL;
    d.frame_bytes = size_t{d.layout.bytes} * io->channels;
    d.ramp.resize(size_t{65536} * d.layout.bytes);
    for (unsigned n = 0; n < 65536; ++n)
        pattern_sample(d.layout, n, d.ramp.data() + size_t{n} * d.layout.bytes);
    d.default_sw_params = true;
    d.boundary = io->buffer_size;
    while (d.boundary * 2 <= LONG_MAX - io->buffer_size)
        d.boundary *= 2;
    log_event(d, std::string("hw_params format=") + snd_pcm_format_name(io->format) + " channels=" +
                     std::to_string(io->channels) + " rate=" + std::to_string(io->rate) +
                     " access=" + snd_pcm_access_name(io->access) +
                     " period=" + std::to_string(io->period_size) +
                     " buffer=" + std::to_string(io->buffer_size));
    return 0;
}

int test_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    snd_pcm_uframes_t start_threshold = 0;
    snd_pcm_sw_params_get_avail_min(params, &d.avail_min);
    snd_pcm_sw_params_get_start_threshold(params, &start_threshold);
    snd_pcm_sw_params_get_stop_threshold(params, &d.stop_threshold);
    snd_pcm_sw_params_get_boundary(params, &d.boundary);
    // snd_pcm_hw_params installs default software parameters right after the
    // hardware ones; the log shows only what the application asks for.
    if (std::exchange(d.default_sw_params, false))
        return 0;
    log_event(d, "sw_params avail_min=" + std::to_string(d.avail_min) +
                     " start_threshold=" + std::to_string(start_threshold) +
                     " stop_threshold=" + std::to_string(d.stop_threshold));
    return 0;
}

// Readiness for poll: without realtime always ready; with realtime when the
// application can move avail_min frames, or at every tick while draining. A
// playback stream that has not started is ready, as a card's is, only while
// its buffer has room for avail_min frames: its pointer does not move.
int readiness(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    uint64_t ticks;
    if (d.realtime && nfds > 0 && (pfd[0].revents & POLLIN))
        while (read(io->poll_fd, &ticks, sizeof ticks) < 0 && errno == EINTR) {
        }
    unsigned short ready = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    switch (io->state) {
    case SND_PCM_STATE_XRUN:
    case SND_PCM_STATE_SUSPENDED:
    case SND_PCM_STATE_DISCONNECTED:
        *revents = POLLERR;
        return 0;
    case SND_PCM_STATE_RUNNING:
        break;
    case SND_PCM_STATE_PREPARED:
        if (io->stream == SND_PCM_STREAM_PLAYBACK) {
            update_appl(d);
            const int64_t room = static_cast<int64_t>(io->buffer_size) - (d.appl - d.hw);
            *revents = room >= static_cast<int64_t>(d.avail_min) ? ready : 0;
            return 0;
        }
        *revents = ready;
        return 0;
    default:
        *revents = ready;
        return 0;
    }
    if (!d.realtime) {
        *revents = ready;
        return 0;
    }
    if (!advance(d)) {
        *revents = POLLERR;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        return 0;
    }
    int64_t buffer = static_cast<int64_t>(io->buffer_size);
    int64_t avail =
        io->stream == SND_PCM_STREAM_PLAYBACK ? buffer - (d.appl - d.hw) : d.hw - d.appl;
    *revents = avail >= static_cast<int64_t>(d.avail_min) ? ready : 0;
    return 0;
}

int test_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                      unsigned short *revents)
{
    auto &d = *static_cast<TestPcm *>(io->private_data);
    int err = readiness(io, pfd, nfds, revents);
    if (d.log_polls)
        log_event(d, *revents & (POLLIN | POLLOUT) ? "poll ready" : "poll not ready");
    return err;
}

int test_close(snd_pcm_ioplug_t *io)
{
    auto *d = static_cast<TestPcm *>(io->private_data);
    update_appl(*d);
    log_event(*d, "frames " + std::to_string(d->moved_before + d->appl));
    log_event(*d, "close");
    for (int fd : {d->out_fd, d->in_fd, d->events_fd, io->poll_fd})
        if (fd >= 0)
            close(fd);
    delete d;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = {
    .start = test_start,
    .stop = test_stop,
    .pointer = test_pointer,
    .transfer = test_transfer,
    .close = test_close,
    .hw_params = test_hw_params,
    .hw_free = nullptr,
    .sw_params = test_sw_params,
    .prepare = test_prepare,
    .drain = test_drain,
    .pause = test_pause,
    .resume = test_resume,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = test_poll_revents,
    .dump = nullptr,
    .delay = nullptr,
    .query_chmaps = nullptr,
    .get_chmap = nullptr,
    .set_chmap = nullptr,
};

// Configuration readers: each returns 0 or a negative error code.
int get_number(snd_config_t *n, const char *id, long long &value)
{
    long l;
    long long ll;
    if (snd_config_get_integer(n, &l) == 0) {
        value = l;
        return 0;
    }
    if (snd_config_get_integer64(n, &ll) == 0) {
        value = ll;
        return 0;
    }
    SNDERR("tunkit_test: %s must be an integer", id);
    return -EINVAL;
}

int get_unsigned(snd_config_t *n, const char *id, unsigned &value)
{
    long long v;
    if (int err = get_number(n, id, v); err < 0)
        return err;
    if (v < 0 || v > UINT_MAX) {
        SNDERR("tunkit_test: %s out of range", id);
        return -EINVAL;
    }
    value = static_cast<unsigned>(v);
    return 0;
}

int get_text(snd_config_t *n, const char *id, std::string &value)
{
    const char *s;
    if (snd_config_get_string(n, &s) < 0) {
        SNDERR("tunkit_test: %s must be a string", id);
        return -EINVAL;
    }
    value = s;
    return 0;
}

// A list of names, each turned into a value by `lookup` (negative = unknown).
template <typename Lookup>
int get_list(snd_config_t *n, const char *id, std::vector<unsigned> &values, Lookup lookup)
{
    if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND) {
        SNDERR("tunkit_test: %s must be a list", id);
        return -EINVAL;
    }
    values.clear();
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, n)
    {
        const char *s;
        snd_config_t *entry = snd_config_iterator_entry(i);
        int v = snd_config_get_string(entry, &s) < 0 ? -1 : lookup(s);
        if (v < 0) {
            SNDERR("tunkit_test: unknown entry in %s", id);
            return -EINVAL;
        }
        values.push_back(static_cast<unsigned>(v));
    }
    return 0;
}

int format_value(const char *name)
{
    snd_pcm_format_t f = snd_pcm_format_value(name);
    if (f == SND_PCM_FORMAT_UNKNOWN || sample_layout(f).bytes == 0)
        return -1;
    return f;
}

int access_value(const char *name)
{
    for (int a = 0; a <= SND_PCM_ACCESS_LAST; ++a)
        if (std::strcmp(name, snd_pcm_access_name(static_cast<snd_pcm_access_t>(a))) == 0)
            return a;
    return -1;
}

int read_config(TestPcm &d, snd_config_t *conf)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        std::string key = id;
        long long v = 0;
        int err = 0;
        if (key == "comment" || key == "type" || key == "hint")
            continue;
        if (key == "formats")
            err = get_list(n, id, d.formats, format_value);
        else if (key == "access")
            err = get_list(n, id, d.access, access_value);
        else if (key == "channels_min")
            err = get_unsigned(n, id, d.channels_min);
        else if (key == "channels_max")
            err = get_unsigned(n, id, d.channels_max);
        else if (key == "rate_min")
            err = get_unsigned(n, id, d.rate_min);
        else if (key == "rate_max")
            err = get_unsigned(n, id, d.rate_max);
        else if (key == "buffer_time_max")
            err = get_number(n, id, d.buffer_time_max);
        else if (key == "period_bytes_min")
            err = get_unsigned(n, id, d.period_bytes_min);
        else if (key == "period_bytes_max")
            err = get_unsigned(n, id, d.period_bytes_max);
        else if (key == "buffer_bytes_min")
            err = get_unsigned(n, id, d.buffer_bytes_min);
        else if (key == "buffer_bytes_max")
            err = get_unsigned(n, id, d.buffer_bytes_max);
        else if (key == "periods_min")
            err = get_unsigned(n, id, d.periods_min);
        else if (key == "periods_max")
            err = get_unsigned(n, id, d.periods_max);
        else if (key == "output")
            err = get_text(n, id, d.output);
        else if (key == "input")
            err = get_text(n, id, d.input);
        else if (key == "events")
            err = get_text(n, id, d.events);
        else if (key == "realtime") {
            err = snd_config_get_bool(n);
            d.realtime = err > 0;
        } else if (key == "event_times") {
            err = snd_config_get_bool(n);
            d.event_times = err > 0;
        } else if (key == "log_polls") {
            err = snd_config_get_bool(n);
            d.log_polls = err > 0;
        } else if (key == "xrun_at" && (err = get_number(n, id, v)) == 0)
            d.xrun_at = v;
        else if (key == "suspend_at" && (err = get_number(n, id, v)) == 0)
            d.suspend_at = v;
        else if (err == 0) {
            SNDERR("tunkit_test: unknown field %s", id);
            return -EINVAL;
        }
        if (err < 0)
            return err;
    }
    return 0;
}

// The hardware constraints of the configuration, byte limits included.
int set_constraints(TestPcm &d)
{
    snd_pcm_ioplug_t *io = &d.io;
    unsigned widest = 0;
    for (unsigned f : d.formats)
        widest = std::max(widest, sample_layout(static_cast<snd_pcm_format_t>(f)).bytes);
    unsigned buffer_bytes_max = d.buffer_bytes_max ? d.buffer_bytes_max : 64u << 20;
    if (d.buffer_time_max > 0) {
        long long bytes = d.buffer_time_max * d.rate_max / 1000000 * d.channels_max * widest;
        if (bytes < buffer_bytes_max)
            buffer_bytes_max = static_cast<unsigned>(std::max(bytes, 1LL));
    }
    unsigned period_bytes_max = d.period_bytes_max ? d.period_bytes_max : buffer_bytes_max;
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS,
                                             static_cast<unsigned>(d.access.size()),
                                             d.access.data())) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT,
                                             static_cast<unsigned>(d.formats.size()),
                                             d.formats.data())) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, d.channels_min,
                                               d.channels_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, d.rate_min,
                                               d.rate_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES,
                                               std::max(d.period_bytes_min, 16u),
                                               period_bytes_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                               std::max(d.buffer_bytes_min, 32u),
                                               buffer_bytes_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS,
                                               std::max(d.periods_min, 2u),
                                               d.periods_max ? d.periods_max : 1024)) < 0)
        return err;
    return 0;
}

int open_files(TestPcm &d, snd_pcm_stream_t stream)
{
    auto open_file = [](const std::string &name, int flags, int &fd) {
        fd = open(name.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) {
            SNDERR("tunkit_test: cannot open %s: %s", name.c_str(), std::strerror(errno));
            return -errno;
        }
        return 0;
    };
    int err = 0;
    if (!d.events.empty() &&
        (err = open_file(d.events, O_WRONLY | O_CREAT | O_APPEND, d.events_fd)) < 0)
        return err;
    if (stream == SND_PCM_STREAM_PLAYBACK && !d.output.empty())
        err = open_file(d.output, O_WRONLY | O_CREAT | O_TRUNC, d.out_fd);
    if (stream == SND_PCM_STREAM_CAPTURE && !d.input.empty())
        err = open_file(d.input, O_RDONLY, d.in_fd);
    if (err < 0)
        return err;
    // Realtime streams wake the poller every millisecond and decide readiness
    // there; the infinitely fast device is always ready.
    if (d.realtime) {
        d.io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        itimerspec tick{{0, 1000000}, {0, 1000000}};
        if (d.io.poll_fd >= 0)
            timerfd_settime(d.io.poll_fd, 0, &tick, nullptr);
    } else {
        d.io.poll_fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (d.io.poll_fd < 0)
        return -errno;
    d.io.poll_events = POLLIN;
    return 0;
}

void discard(TestPcm *d)
{
    for (int fd : {d->out_fd, d->in_fd, d->events_fd, d->io.poll_fd})
        if (fd >= 0)
            close(fd);
    delete d;
}

} // namespace
} // namespace tunkit::testing

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(tunkit_test)
{
    using namespace tunkit::testing;
    (void)root;
    auto *d = new (std::nothrow) TestPcm;
    if (d == nullptr)
        return -ENOMEM;
    d->io.poll_fd = -1;
    int err = read_config(*d, conf);
    if (err == 0)
        err = open_files(*d, stream);
    if (err < 0) {
        discard(d);
        return err;
    }
    d->io.version = SND_PCM_IOPLUG_VERSION;
    d->io.name = "tunkit test device";
    d->io.callback = &callbacks;
    d->io.private_data = d;
    d->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    d->io.mmap_rw = 0;
    if ((err = snd_pcm_ioplug_create(&d->io, name, stream, mode)) < 0) {
        discard(d);
        return err;
    }
    if ((err = set_constraints(*d)) < 0) {
        snd_pcm_ioplug_delete(&d->io);
        return err;
    }
    log_event(*d, std::string("open stream=") + snd_pcm_stream_name(stream));
    *pcmp = d->io.pcm;
    return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(tunkit_test)
}
