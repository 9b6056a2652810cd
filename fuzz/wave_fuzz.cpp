// SPDX-License-Identifier: MIT
// The WAVE/RF64 header reader on the 128-byte header area and the rest of
// the input behind a descriptor, as file playback calls it.
#include <cstdlib>
#include <cstring>

#include "formats.h"
#include "fuzz_support.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunkit;
    constexpr size_t header_area = 128;
    if (size < header_area)
        return 0; // playback refuses such inputs before the reader is asked
    fuzz::reset_state();
    const fuzz::Input input({data + header_area, size - header_area});
    std::memcpy(audiobuf, data, header_area);
    fuzz::guarded([&] {
        HeaderStream found{};
        const ssize_t loaded = test_wavefile(input.fd(), audiobuf, header_area, found);
        if (loaded > static_cast<ssize_t>(header_area))
            std::abort(); // more sample bytes than the header area holds
        if (loaded >= 0 && (found.channels == 0 || found.data_bytes < 0))
            std::abort();
    });
    return 0;
}
