// SPDX-License-Identifier: MIT
// The loop that all four members of the transfer family share (pcm_write,
// pcm_read, pcm_writev, pcm_readv): one chunk goes to or comes from the device
// in as many calls as the device needs. Before each call a stop request is
// carried out, and a running stream that cannot take or give all the frames
// left is waited for; the position test runs right before and right after it; an
// underrun, overrun, suspend or broken wait is recovered from and the call
// repeated; any other failure ends the program. What the members differ in is
// passed in and named at each call site: the device call itself, when to wait
// for the device, and what is done with frames as soon as they have moved.
#pragma once

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstddef>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

// When a member of the transfer family waits for the device after a call
// that did not fail.
enum class DeviceWait {
    // Only when the device took or gave fewer frames than were asked for,
    // none at all included (-EAGAIN): the interleaved write and read, and the
    // separate-channel read.
    when_short,
    // After every call, a complete one too: the separate-channel write gives
    // the device time for each chunk before the next one comes, once the
    // stream has started.
    after_every_call,
};

// Moves the frames of one chunk through the device. call(done, left) makes
// one device call for the left frames from frame done of the chunk on and
// returns the device's answer; moved(done, n) is told of each n frames that
// went through, from frame done on. A failure that is not recovered from is
// reported with failure, whose text takes the library's reason and whose
// place is the member's. Returns the frames moved: all of them.
template <typename Call, typename Moved>
size_t transfer_chunk(size_t frames, DeviceWait wait, const Site &failure, Call call, Moved moved)
{
    size_t done = 0;
    while (done < frames) {
        const size_t left = frames - done;
        stop_if_signalled();
        wait_for_room_or_data(left);
        if (test_position)
            do_test_position();
        const snd_pcm_sframes_t r = call(done, left);
        if (test_position)
            do_test_position();
        if (recover_transfer(r))
            continue;
        if (r < 0 && r != -EAGAIN)
            fatal(failure, snd_strerror(static_cast<int>(r)));
        // A stream still short of its start threshold does not move while it
        // is waited on: after a complete call the next chunk is what brings
        // it nearer its start, and a wait would only run out its time.
        const bool short_call = r < 0 || static_cast<size_t>(r) < left;
        if (short_call || (wait == DeviceWait::after_every_call &&
                           snd_pcm_state(handle) != SND_PCM_STATE_PREPARED))
            transfer_wait();
        if (r > 0) {
            moved(done, static_cast<size_t>(r));
            done += static_cast<size_t>(r);
        }
    }
    return done;
}

// For a member that has nothing to do with frames until the whole chunk is
// in: capture converts and meters the chunk once it is complete.
inline constexpr auto whole_chunk_only = [](size_t, size_t) {};

} // namespace tunkit
