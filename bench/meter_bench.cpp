// SPDX-License-Identifier: MIT
// Speed of the meter's peak scan (compute_max_peak, its reader chosen once
// per block) against a scan that decides width and byte order for every
// sample, on one chunk of 1024 stereo frames. The meter is set to show
// nothing, so only the scan is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "state.h"
#include "tunkit.h"

namespace tunkit {
namespace {

constexpr size_t samples = 2 * 1024;

std::vector<u_char> chunk(snd_pcm_format_t format)
{
    hwparams.format = format;
    bits_per_sample = static_cast<size_t>(snd_pcm_format_physical_width(format));
    vumeter = VUMETER_STEREO;
    interleaved = 0; // no meter line: the scan alone
    verbose = 0;
    std::vector<u_char> data(samples * bits_per_sample / 8);
    std::mt19937 random(1);
    for (auto &b : data)
        b = static_cast<u_char>(random());
    return data;
}

void meter(benchmark::State &state, snd_pcm_format_t format)
{
    std::vector<u_char> data = chunk(format);
    for (auto _ : state) {
        compute_max_peak(data.data(), samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

// The same levels, width and byte order looked at sample by sample.
int per_sample_level(const u_char *p, size_t bits, bool little)
{
    int32_t v = 0;
    switch (bits) {
    case 16:
        v = static_cast<int16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
        break;
    case 24:
        v = little ? p[0] | p[1] << 8 | p[2] << 16 : p[0] << 16 | p[1] << 8 | p[2];
        if (v & 0x800000)
            v |= static_cast<int32_t>(0xff000000);
        break;
    case 32:
        v = static_cast<int32_t>(little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 |
                                              uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
                                        : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                              uint32_t{p[2]} << 8 | uint32_t{p[3]});
        break;
    }
    return v == INT32_MIN ? INT32_MAX : std::abs(v);
}

void per_sample(benchmark::State &state, snd_pcm_format_t format)
{
    std::vector<u_char> data = chunk(format);
    const size_t bits = bits_per_sample;
    const bool little = snd_pcm_format_little_endian(format) != 0;
    for (auto _ : state) {
        int peak[2] = {0, 0};
        const u_char *p = data.data();
        for (size_t i = 0; i < samples; i++, p += bits / 8) {
            const int val = per_sample_level(p, bits, little);
            if (val > peak[i & 1])
                peak[i & 1] = val;
        }
        benchmark::DoNotOptimize(peak);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

BENCHMARK_CAPTURE(meter, S16_LE, SND_PCM_FORMAT_S16_LE);
BENCHMARK_CAPTURE(per_sample, S16_LE, SND_PCM_FORMAT_S16_LE);
BENCHMARK_CAPTURE(meter, S24_3LE, SND_PCM_FORMAT_S24_3LE);
BENCHMARK_CAPTURE(per_sample, S24_3LE, SND_PCM_FORMAT_S24_3LE);
BENCHMARK_CAPTURE(meter, S32_BE, SND_PCM_FORMAT_S32_BE);
BENCHMARK_CAPTURE(per_sample, S32_BE, SND_PCM_FORMAT_S32_BE);

} // namespace
} // namespace tunkit
