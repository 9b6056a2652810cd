// SPDX-License-Identifier: MIT
// The decoding row of a build without libsndfile: a file that begins like a
// known format of no own reader is refused, saying how to play it.

#include "formats.h"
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

} // namespace tunkit
