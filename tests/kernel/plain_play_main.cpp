// SPDX-License-Identifier: MIT
// tunkit_plain_play DEVICE RATE CHANNELS FILE: plays raw S16_LE interleaved
// frames with nothing but the ALSA library's own calls (snd_pcm_set_params,
// a 0.5 s latency, writei, recover, drain). What it delivers through an
// emulated card is the yardstick for the program on the same card.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PcmClose {
    void operator()(snd_pcm_t *p) const { snd_pcm_close(p); }
};

int fail(const char *what, int err)
{
    std::fprintf(stderr, "tunkit_plain_play: %s: %s\n", what, snd_strerror(err));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: tunkit_plain_play DEVICE RATE CHANNELS FILE\n");
        return 2;
    }
    const unsigned rate = std::stoul(argv[2]);
    const unsigned channels = std::stoul(argv[3]);
    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "tunkit_plain_play: cannot read %s\n", argv[4]);
        return 1;
    }
    snd_pcm_t *raw = nullptr;
    int err = snd_pcm_open(&raw, argv[1], SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0)
        return fail(argv[1], err);
    const std::unique_ptr<snd_pcm_t, PcmClose> pcm(raw);
    if ((err = snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                  channels, rate, 0, 500000)) < 0)
        return fail("set_params", err);
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_get_params(raw, &buffer, &period);
    std::printf("buffer %lu frames, period %lu frames\n", buffer, period);
    const size_t frame = 2 * channels;
    const char *at = data.data();
    auto left = static_cast<snd_pcm_uframes_t>(data.size() / frame);
    while (left > 0) {
        const snd_pcm_sframes_t n = snd_pcm_writei(raw, at, left);
        if (n < 0) {
            std::printf("write: %s\n", snd_strerror(static_cast<int>(n)));
            if ((err = snd_pcm_recover(raw, static_cast<int>(n), 1)) < 0)
                return fail("write", err);
            continue;
        }
        at += static_cast<size_t>(n) * frame;
        left -= static_cast<snd_pcm_uframes_t>(n);
    }
    if ((err = snd_pcm_drain(raw)) < 0)
        return fail("drain", err);
    return 0;
}
