// SPDX-License-Identifier: MIT
// The decoding row of a build without libsndfile: a file that begins like a
// known format of no own reader is refused, saying how to play it; and the
// FLAC capture type, refused before anything is opened.

#include "formats.h"
#include "report.h"
#include "state.h"

namespace tunkit {

ssize_t test_decoded(int, u_char *buffer, size_t size)
{
    return known_format({buffer, size}) ? static_cast<ssize_t>(size) : -1;
}

void play_decoded(int, size_t loaded, char *name)
{
    refuse_undecodable(name, *known_format({audiobuf, loaded}));
}

void check_flac()
{
    fatal("FLAC files cannot be recorded: this program was built without libsndfile");
}

// Never reached: check_flac ends the capture first.
void begin_flac(int, uint32_t) {}
bool write_flac(int, const u_char *, size_t, off64_t &)
{
    return false;
}
void finish_flac(int) {}
void end_flac(int) {}

} // namespace tunkit
