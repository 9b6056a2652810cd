// SPDX-License-Identifier: MIT
// The ring-buffer position test (--test-position): a diagnostic for drivers
// that report impossible positions. Called right before and right after each
// transfer call; reports every avail or delay beyond the bound, and with -v
// a once-a-second summary of what it saw.

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

int64_t position_bound(int coef, snd_pcm_uframes_t buffer_frames)
{
    // The product first, then the halving: an odd buffer keeps its half frame.
    return static_cast<int64_t>(coef) * static_cast<int64_t>(buffer_frames) / 2;
}

namespace {

// A new summary period: the sums and extremes start again.
void restart(PositionStats &stats)
{
    stats.availsum = stats.delaysum = stats.samples = 0;
    stats.maxavail = stats.maxdelay = 0;
    stats.minavail = stats.mindelay = 16 * static_cast<snd_pcm_sframes_t>(buffer_frames);
}

void add(PositionStats &stats, snd_pcm_sframes_t avail, snd_pcm_sframes_t delay)
{
    stats.maxavail = std::max(stats.maxavail, avail);
    stats.maxdelay = std::max(stats.maxdelay, delay);
    stats.minavail = std::min(stats.minavail, avail);
    stats.mindelay = std::min(stats.mindelay, delay);
    stats.availsum += static_cast<float>(avail);
    stats.delaysum += static_cast<float>(delay);
    stats.samples += 1;
}

} // namespace

void do_test_position()
{
    PositionStats &stats = position_stats;
    snd_pcm_sframes_t avail, delay;
    if (snd_pcm_avail_delay(handle, &avail, &delay) < 0)
        return;

    const int64_t outofrange = position_bound(test_coef, buffer_frames);
    if (avail > outofrange || avail < -outofrange || delay > outofrange || delay < -outofrange) {
        stats.badavail = avail;
        stats.baddelay = delay;
        restart(stats);
        stats.counter++;
        end_meter_line();
        fprintf(
            stderr,
            _("Suspicious buffer position (%li total): avail = %li, delay = %li, buffer = %li\n"),
            stats.counter, static_cast<long>(avail), static_cast<long>(delay),
            static_cast<long>(buffer_frames));
        return;
    }
    if (!verbose)
        return;

    const time_t now = time(nullptr);
    if (stats.tmr == -1) {
        stats.tmr = now;
        restart(stats);
    }
    add(stats, avail, delay);
    if (avail != 0 && now != stats.tmr) {
        end_meter_line();
        fprintf(stderr, "BUFPOS: avg%li/%li min%li/%li max%li/%li (%li) (%li:%li/%li)\n",
                static_cast<long>(stats.availsum / stats.samples),
                static_cast<long>(stats.delaysum / stats.samples),
                static_cast<long>(stats.minavail), static_cast<long>(stats.mindelay),
                static_cast<long>(stats.maxavail), static_cast<long>(stats.maxdelay),
                static_cast<long>(buffer_frames), stats.counter, static_cast<long>(stats.badavail),
                static_cast<long>(stats.baddelay));
        stats.tmr = now;
    }
}

} // namespace tunkit
