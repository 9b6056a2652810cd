// SPDX-License-Identifier: MIT
// Bringing the PCM back after a transfer call failed: xrun after -EPIPE (an
// underrun, an overrun, or a capture stream whose format changed) and suspend
// after -ESTRPIPE (power management stopped the device). Both return only
// once the stream accepts the repeated transfer call; any failure here ends
// the program.

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// Milliseconds of sec seconds and frac parts of a second (per_second of
// them), borrowing a second when the parts are negative.
double milliseconds(time_t sec, long frac, long per_second)
{
    if (frac < 0) {
        sec--;
        frac += per_second;
    }
    const long per_millisecond = per_second / 1000;
    return static_cast<double>(sec) * 1000 +
           static_cast<double>(frac) / static_cast<double>(per_millisecond);
}

} // namespace

double interval_ms(const timespec &from, const timespec &to)
{
    return milliseconds(to.tv_sec - from.tv_sec, to.tv_nsec - from.tv_nsec, 1000000000);
}

double interval_ms(const timeval &from, const timeval &to)
{
    return milliseconds(to.tv_sec - from.tv_sec, to.tv_usec - from.tv_usec, 1000000);
}

namespace {

// The clock the PCM stamps its trigger time with: the one its software
// parameters name (the monotonic flag where they cannot be read). The flag
// of the hardware parameters does not tell: plugin PCMs (ioplug) stamp with
// the monotonic clock without setting it. Nor is the status record's own time
// stamp a "now": kernel drivers leave it standing while time stamping is off.
clockid_t stamp_clock()
{
    snd_pcm_sw_params_t *swparams;
    snd_pcm_sw_params_alloca(&swparams);
    snd_pcm_tstamp_type_t type =
        monotonic ? SND_PCM_TSTAMP_TYPE_MONOTONIC : SND_PCM_TSTAMP_TYPE_GETTIMEOFDAY;
    if (snd_pcm_sw_params_current(handle, swparams) == 0)
        snd_pcm_sw_params_get_tstamp_type(swparams, &type);
    if (type == SND_PCM_TSTAMP_TYPE_MONOTONIC)
        return CLOCK_MONOTONIC;
    if (type == SND_PCM_TSTAMP_TYPE_MONOTONIC_RAW)
        return CLOCK_MONOTONIC_RAW;
    return CLOCK_REALTIME;
}

// How long the stream has stood still: from the moment it stopped (the
// status's trigger time stamp) to now on the same clock.
double stopped_ms(const snd_pcm_status_t *status)
{
    const clockid_t clock = stamp_clock();
    if (clock != CLOCK_REALTIME) {
        timespec now, stopped;
        clock_gettime(clock, &now);
        snd_pcm_status_get_trigger_htstamp(status, &stopped);
        return interval_ms(stopped, now);
    }
    timeval now, stopped;
    gettimeofday(&now, nullptr);
    snd_pcm_status_get_trigger_tstamp(status, &stopped);
    return interval_ms(stopped, now);
}

void dump_status(const char *title, snd_pcm_status_t *status)
{
    fputs(_(title), stderr);
    snd_pcm_status_dump(status, log);
}

// After the device went away under the stream (a sound server that
// stopped): the capture file so far is completed, and the program ends with
// status 1.
[[noreturn]] void finish_without_device()
{
    if (stream == SND_PCM_STREAM_CAPTURE)
        complete_capture_file();
    throw ProgramExit{1};
}

} // namespace

void xrun()
{
    end_meter_line();
    snd_pcm_status_t *status;
    snd_pcm_status_alloca(&status);
    int res = snd_pcm_status(handle, status);
    if (res < 0)
        fatal("status error: %s", snd_strerror(res));

    const snd_pcm_state_t state = snd_pcm_status_get_state(status);
    if (state == SND_PCM_STATE_XRUN) {
        // Printed in quiet mode too: a gap in the sound is never silent news.
        fprintf(stderr, _("%s!!! (at least %.3f ms long)\n"),
                stream == SND_PCM_STREAM_PLAYBACK ? _("underrun") : _("overrun"),
                stopped_ms(status));
        if (verbose)
            dump_status(N_("Status:\n"), status);
        if ((res = snd_pcm_prepare(handle)) < 0)
            fatal("xrun: prepare error: %s", snd_strerror(res));
        // A plugin whose server has gone accepts prepare, and only the next
        // look at the position fails again; retrying the transfer would
        // report xruns for ever.
        if (snd_pcm_avail(handle) < 0) {
            error("xrun: prepare error: %s", snd_strerror(-ENODEV));
            finish_without_device();
        }
        return;
    }
    if (state == SND_PCM_STATE_DRAINING) {
        if (verbose)
            dump_status(N_("Status(DRAINING):\n"), status);
        if (stream == SND_PCM_STREAM_CAPTURE) {
            fputs(_("capture stream format change? attempting recover...\n"), stderr);
            if ((res = snd_pcm_prepare(handle)) < 0)
                fatal("xrun(DRAINING): prepare error: %s", snd_strerror(res));
            return;
        }
    }
    if (verbose)
        dump_status(N_("Status(R/W):\n"), status);
    fatal("read/write error, state = %s", snd_pcm_state_name(state));
}

void suspend()
{
    end_meter_line();
    if (!quiet_mode)
        fputs(_("Suspended. Trying resume. "), stderr);
    fflush(stderr);
    int res;
    while ((res = snd_pcm_resume(handle)) == -EAGAIN) {
        // The device is still waking up; a stop request must not wait for it.
        wait_for_stop(1000);
    }
    if (res < 0) {
        if (!quiet_mode)
            fputs(_("Failed. Restarting stream. "), stderr);
        fflush(stderr);
        if ((res = snd_pcm_prepare(handle)) < 0)
            fatal("suspend: prepare error: %s", snd_strerror(res));
    }
    if (!quiet_mode)
        fputs(_("Done.\n"), stderr);
}

bool recover_transfer(snd_pcm_sframes_t r)
{
    if (r == -EPIPE)
        xrun();
    else if (r == -ESTRPIPE)
        suspend();
    else if (r == -EINTR)
        stop_if_signalled(); // a signal broke the wait inside the library
    else
        return false;
    return true;
}

} // namespace tunkit
