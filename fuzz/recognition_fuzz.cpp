// SPDX-License-Identifier: MIT
// The recognition step of file playback: the rows' tests in their order over
// a growing header area, the rest of the input behind a descriptor, up to the
// first row that takes the input. A file the decoding row takes must begin
// like a known format, and a WAVE header whose codec the WAVE row leaves to
// it must be one the decoding row takes.
#include <cstdlib>
#include <cstring>

#include "container.h"
#include "formats.h"
#include "fuzz_support.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunkit;
    if (size < header_area)
        return 0;
    fuzz::reset_state();
    const fuzz::Input input({data + header_area, size - header_area});
    std::memcpy(audiobuf, data, header_area);
    const std::span<const u_char> head(data, header_area);
    fuzz::guarded([&] {
        for (const FileType type : recognition_order) {
            const fmt_capture &row = fmt_rec_table[type];
            char name[] = "fuzz";
            if (!row.read(input.fd(), audiobuf, row.probe, name))
                continue;
            close_decoder();
            if (type == FORMAT_DECODED && !known_format(head))
                std::abort();
            if (wave_codec_declined(head) && type != FORMAT_DECODED)
                std::abort();
            return;
        }
        std::abort(); // raw data takes every input
    });
    return 0;
}
