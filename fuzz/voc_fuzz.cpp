// SPDX-License-Identifier: MIT
// The VOC header test and block player on the ALSA "null" PCM, which takes
// every configuration and never blocks. A byte limit, as -d sets one, keeps
// endless loops finite; the parity of the input's length picks quiet mode so
// that text blocks go both ways.
#include <cstdlib>
#include <cstring>

#include "formats.h"
#include "fuzz_support.h"
#include "state.h"

namespace {

void open_null_pcm()
{
    using namespace tunkit;
    if (handle != nullptr)
        return;
    if (snd_pcm_open(&handle, "null", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tunkit;
    if (size < sizeof(VocHeader))
        return 0;
    open_null_pcm();
    fuzz::reset_state();
    quiet_mode = static_cast<int>(size & 1);
    pbrec_count = 1 << 16;
    snd_pcm_drop(handle);
    const fuzz::Input input({data + sizeof(VocHeader), size - sizeof(VocHeader)});
    std::memcpy(audiobuf, data, sizeof(VocHeader));
    char name[] = "fuzz.voc";
    fuzz::guarded([&] {
        if (const int ofs = test_vocfile(audiobuf); ofs >= 0) {
            voc_play(input.fd(), ofs, name);
            if (buffer_pos != 0)
                std::abort(); // every sample byte reaches the device
        }
    });
    return 0;
}
