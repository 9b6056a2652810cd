// SPDX-License-Identifier: MIT
// The decoding row of a build without libsndfile: a file that begins like a
// known format of no own reader is refused, saying how to play it; and the
// FLAC capture type, refused before anything is opened.

#include "formats.h"
#include "report.h"
#include "state.h"

namespace tunkit {

std::optional<HeaderStream> read_decoded(int, u_char *buffer, size_t size, char *name)
{
    if (const KnownFormat *known = known_format({buffer, size}))
        refuse_undecodable(name, *known);
    return std::nullopt;
}

// Never reached: read_decoded opens no decoder.
void play_decoded(int, const HeaderStream &, char *) {}
void close_decoder() {}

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
