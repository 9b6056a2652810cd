// SPDX-License-Identifier: MIT
// The AU header reader on the first 24 bytes and the rest of the input
// behind a descriptor, as file playback calls it.
#include <cstdlib>
#include <cstring>

#include "formats.h"
#include "fuzz_support.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunkit;
    if (size < sizeof(AuHeader))
        return 0;
    fuzz::reset_state();
    const fuzz::Input input({data + sizeof(AuHeader), size - sizeof(AuHeader)});
    std::memcpy(audiobuf, data, sizeof(AuHeader));
    fuzz::guarded([&] {
        HeaderStream found{};
        if (test_au(input.fd(), audiobuf, found) &&
            (found.channels < 1 || found.channels > 128 || found.rate < 2000 ||
             found.rate > 256000 || found.data_bytes < 0))
            std::abort();
    });
    return 0;
}
