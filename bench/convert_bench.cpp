// SPDX-License-Identifier: MIT
// Speed of convert_buffer's composed kernels against the plain two-step
// conversion (one reader and one writer chosen per sample), on one chunk of
// 1024 stereo frames for the pairs that real streams use most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "extend.h"
#include "extend_reference.h"

namespace tunkit {
namespace {

constexpr int channels = 2;
constexpr int frames = 1024;

struct Chunk {
    std::vector<u_char> src, dst;
    Chunk(int input_format, int output_format)
        : src(size_t(channels) * frames * format_info[input_format].bit_pack / 8),
          dst(size_t(channels) * frames * format_info[output_format].bit_pack / 8)
    {
        std::mt19937 random(1);
        for (auto &b : src)
            b = u_char(random());
        // Float input in range, as real streams carry it.
        if (input_format == SND_PCM_FORMAT_FLOAT_LE) {
            std::uniform_real_distribution<float> fraction(-1.0f, 1.0f);
            for (size_t i = 0; i < src.size(); i += sizeof(float)) {
                const float x = fraction(random);
                memcpy(&src[i], &x, sizeof x);
            }
        }
    }
};

void fast(benchmark::State &state, int input_format, int output_format)
{
    Chunk chunk(input_format, output_format);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            convert_buffer(input_format, output_format, channels, chunk.dst.data(), chunk.src.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

void two_step(benchmark::State &state, int input_format, int output_format)
{
    Chunk chunk(input_format, output_format);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::convert(input_format, output_format, channels, chunk.dst.data(),
                                                    chunk.src.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

#define TUNKIT_CONVERT_BENCH(in, out)                                                              \
    BENCHMARK_CAPTURE(fast, in##_to_##out, SND_PCM_FORMAT_##in, SND_PCM_FORMAT_##out);            \
    BENCHMARK_CAPTURE(two_step, in##_to_##out, SND_PCM_FORMAT_##in, SND_PCM_FORMAT_##out)

TUNKIT_CONVERT_BENCH(S16_LE, S32_LE);
TUNKIT_CONVERT_BENCH(S16_LE, FLOAT_LE);
TUNKIT_CONVERT_BENCH(FLOAT_LE, S16_LE);
TUNKIT_CONVERT_BENCH(S24_3LE, S32_LE);
TUNKIT_CONVERT_BENCH(S32_LE, S16_LE);
TUNKIT_CONVERT_BENCH(U8, S16_LE);
TUNKIT_CONVERT_BENCH(S16_LE, S24_3BE);

} // namespace
} // namespace tunkit

BENCHMARK_MAIN();
