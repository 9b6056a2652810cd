// SPDX-License-Identifier: MIT
// Speed of the conversion, on one chunk of 1024 stereo frames for the pairs
// that real streams use most. For each pair, in the same run:
//   stored:   the conversion that set_params chooses, applied as the transfers do;
//   convert:  convert_buffer, which chooses the conversion on every call;
//   two_step: the plain conversion (one reader and one writer chosen per sample);
//   memcpy:   a copy of as many bytes as the conversion writes, the floor.
// After the usual report, the ratios of each pair's times to the copy's and to
// the plain conversion's: figures that compare across machines and runs where
// the times themselves do not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extend.h"
#include "extend_reference.h"

namespace tunkit {
namespace {

constexpr int channels = 2;
constexpr int frames = 1024;

struct Pair {
    snd_pcm_format_t in, out;
};
constexpr Pair pairs[] = {
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE},
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE},
    {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S16_LE},
    {SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE},
    {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE},
    {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE},
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3BE},
};

std::string name_of(const Pair &pair)
{
    return std::string(snd_pcm_format_name(pair.in)) + "_to_" + snd_pcm_format_name(pair.out);
}

struct Chunk {
    std::vector<u_char> src, dst;
    explicit Chunk(const Pair &pair)
        : src(size_t(channels) * frames * format_info[pair.in].bit_pack / 8),
          dst(size_t(channels) * frames * format_info[pair.out].bit_pack / 8)
    {
        std::mt19937 random(1);
        for (auto &b : src)
            b = u_char(random());
        // Float input in range, as real streams carry it.
        if (pair.in == SND_PCM_FORMAT_FLOAT_LE) {
            std::uniform_real_distribution<float> fraction(-1.0f, 1.0f);
            for (size_t i = 0; i < src.size(); i += sizeof(float)) {
                const float x = fraction(random);
                memcpy(&src[i], &x, sizeof x);
            }
        }
    }
};

void stored(benchmark::State &state, Pair pair)
{
    Chunk chunk(pair);
    const _conversion conversion = choose_conversion(pair.in, pair.out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            conversion.apply(chunk.dst.data(), chunk.src.data(), size_t{channels} * frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

void convert(benchmark::State &state, Pair pair)
{
    Chunk chunk(pair);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert_buffer(pair.in, pair.out, channels, chunk.dst.data(),
                                                chunk.src.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

void two_step(benchmark::State &state, Pair pair)
{
    Chunk chunk(pair);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::convert(pair.in, pair.out, channels, chunk.dst.data(),
                                                    chunk.src.data(), frames));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

void copy(benchmark::State &state, Pair pair)
{
    Chunk chunk(pair);
    std::vector<u_char> src(chunk.dst.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcpy(chunk.dst.data(), src.data(), src.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * frames);
}

struct Way {
    const char *name;
    void (*run)(benchmark::State &, Pair);
};
constexpr Way ways[] = {
    {"stored", stored}, {"convert", convert}, {"two_step", two_step}, {"memcpy", copy}};

// The console report as usual, and each run's time per iteration kept by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void print_ratios() const
    {
        printf("\nTimes of each pair over memcpy of the same output bytes, and the plain "
               "conversion over the stored one:\n");
        printf("%-28s %14s %15s %16s %17s\n", "pair", "stored/memcpy", "convert/memcpy",
               "two_step/memcpy", "two_step/stored");
        for (const Pair &pair : pairs) {
            const std::string name = name_of(pair);
            const double floor = time_of("memcpy", name), kernel = time_of("stored", name);
            const double call = time_of("convert", name), plain = time_of("two_step", name);
            if (floor <= 0 || kernel <= 0 || call <= 0 || plain <= 0)
                continue; // filtered out of this run
            printf("%-28s %14.2f %15.2f %16.2f %17.2f\n", name.c_str(), kernel / floor,
                   call / floor, plain / floor, plain / kernel);
        }
    }

private:
    double time_of(const std::string &way, const std::string &pair) const
    {
        const auto found = times_.find(way + "/" + pair);
        return found == times_.end() ? 0 : found->second;
    }

    std::map<std::string, double> times_;
};

} // namespace
} // namespace tunkit

int main(int argc, char **argv)
{
    using namespace tunkit;
    // By pair, so that the four ways of one pair run next to each other.
    for (const Pair &pair : pairs)
        for (const Way &way : ways)
            benchmark::RegisterBenchmark((std::string(way.name) + "/" + name_of(pair)).c_str(),
                                         way.run, pair);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
