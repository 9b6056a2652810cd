// SPDX-License-Identifier: MIT
// Configuring the open PCM for the stream that hwparams describes, and the
// chunk geometry and sample buffers that follow from what the device chose.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <source_location>

#include "extend.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

void fill_silence(snd_pcm_format_t format, u_char *buf, size_t from, size_t bytes)
{
    const int width = snd_pcm_format_physical_width(format);
    if (width <= 0) {
        memset(buf + from, 0, bytes - std::min(from, bytes));
        return;
    }
    const size_t bits = static_cast<size_t>(width);
    const size_t first = (from * 8 + bits - 1) / bits;
    const size_t last = bytes * 8 / bits;
    if (last > first)
        snd_pcm_format_set_silence(format, buf + first * bits / 8,
                                   static_cast<unsigned int>(last - first));
}

namespace {

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t *p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t *p) const { snd_pcm_sw_params_free(p); }
};

// Microseconds of delay as frames, as the thresholds want them: truncated
// toward zero and confined to an unsigned 32-bit count.
snd_pcm_uframes_t threshold_frames(snd_pcm_uframes_t buffer_size, unsigned int rate, int delay)
{
    double frames = static_cast<double>(rate) * delay / 1000000;
    if (delay <= 0)
        frames += static_cast<double>(buffer_size);
    if (frames < 0)
        return 0;
    if (frames > 4294967295.0)
        return 4294967295U;
    return static_cast<snd_pcm_uframes_t>(frames);
}

// Every length of one chunk, on the I/O side and on the device side, is
// carried in 32 bits (extended_len works in unsigned int, and the transfers
// count in bits), on both targets: a chunk of more bits is refused.
constexpr uint64_t chunk_bits_max = UINT32_MAX;

// The two buffers at their new sizes, filled with silence.
void clear_sample_buffers(size_t audio_bytes, size_t device_bytes)
{
    // A device that leaves the buffer untouched (ALSA's null PCM) then
    // records silence, not what the heap held. In playback the start of
    // audiobuf holds the bytes read with the header, which are kept.
    const size_t keep = stream == SND_PCM_STREAM_PLAYBACK ? header_area : 0;
    fill_silence(hwparams.format, audiobuf, keep, audio_bytes);
    fill_silence(hwparams.device_format == SND_PCM_FORMAT_UNKNOWN ? hwparams.format
                                                                  : hwparams.device_format,
                 devicebuf, 0, device_bytes);
}

// The stages of set_params report their errors as set_params's (`at`: the
// place in set_params that took the stage).
using Where = std::source_location;

// Access, channels, rate and sample format of the stream. The conversion is
// chosen once for the stream: a pair it cannot serve is refused now, before
// buffers are sized from it and before any sample moves.
void set_stream(snd_pcm_hw_params_t *params, Where at = Where::current())
{
    if (snd_pcm_hw_params_any(handle, params) < 0)
        fatal(Site(N_("Broken configuration for this PCM: no configurations available"), at));
    int err;
    if (mmap_flag) {
        snd_pcm_access_mask_t *mask;
        snd_pcm_access_mask_alloca(&mask);
        snd_pcm_access_mask_none(mask);
        snd_pcm_access_mask_set(mask, SND_PCM_ACCESS_MMAP_INTERLEAVED);
        snd_pcm_access_mask_set(mask, SND_PCM_ACCESS_MMAP_NONINTERLEAVED);
        snd_pcm_access_mask_set(mask, SND_PCM_ACCESS_MMAP_COMPLEX);
        err = snd_pcm_hw_params_set_access_mask(handle, params, mask);
    } else {
        err = snd_pcm_hw_params_set_access(handle, params,
                                           interleaved ? SND_PCM_ACCESS_RW_INTERLEAVED
                                                       : SND_PCM_ACCESS_RW_NONINTERLEAVED);
    }
    if (err < 0)
        fatal(Site(N_("Access type not available"), at));
    if (snd_pcm_hw_params_set_channels(handle, params, hwparams.channels) < 0)
        fatal(Site(N_("Channels count non available"), at));
    // The rate is set exactly: no nearby rate, no resampling behind the user's back.
    if (snd_pcm_hw_params_set_rate(handle, params, hwparams.rate, 0) < 0)
        fatal(Site(N_("Rate %u Hz non available"), at), hwparams.rate);
    if (snd_pcm_hw_params_set_format_ex(handle, params, &hwparams, quiet_mode, stream) < 0) {
        error(Site(N_("Sample format non available"), at));
        show_available_sample_formats(params);
        throw ProgramExit{1};
    }
    if (stream == SND_PCM_STREAM_PLAYBACK)
        conversion = choose_conversion(hwparams.format, hwparams.device_format);
    else
        conversion = choose_conversion(hwparams.device_format, hwparams.format);
}

// Period and buffer: as asked for, else the device's longest buffer up to
// half a second with a period of a quarter of it.
void set_timing(snd_pcm_hw_params_t *params, Where at = Where::current())
{
    if (buffer_time == 0 && buffer_frames == 0) {
        snd_pcm_hw_params_get_buffer_time_max(params, &buffer_time, nullptr);
        buffer_time = std::min(buffer_time, 500000U);
    }
    if (period_time == 0 && period_frames == 0) {
        if (buffer_time > 0)
            period_time = buffer_time / 4;
        else
            period_frames = buffer_frames / 4;
    }
    int err;
    if (period_time > 0)
        err = snd_pcm_hw_params_set_period_time_near(handle, params, &period_time, nullptr);
    else
        err = snd_pcm_hw_params_set_period_size_near(handle, params, &period_frames, nullptr);
    if (err < 0)
        fatal(Site(N_("Period size non available: %s"), at), snd_strerror(err));
    if (buffer_time > 0)
        err = snd_pcm_hw_params_set_buffer_time_near(handle, params, &buffer_time, nullptr);
    else
        err = snd_pcm_hw_params_set_buffer_size_near(handle, params, &buffer_frames);
    if (err < 0)
        fatal(Site(N_("Buffer size non available: %s"), at), snd_strerror(err));
}

// Installs the hardware parameters; chunk_size is the period the device
// chose. Returns the buffer size it chose.
snd_pcm_uframes_t install_hardware(snd_pcm_hw_params_t *params, Where at = Where::current())
{
    monotonic = snd_pcm_hw_params_is_monotonic(params);
    if (snd_pcm_hw_params(handle, params) < 0) {
        error(Site(N_("Unable to install hw params:"), at));
        snd_pcm_hw_params_dump(params, log);
        throw ProgramExit{1};
    }
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_hw_params_get_period_size(params, &chunk_size, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &buffer_size);
    if (chunk_size == buffer_size)
        fatal(Site(N_("Can't use period equal to buffer size (%lu == %lu)"), at), chunk_size,
              buffer_size);
    return buffer_size;
}

// Wake-up, start and stop thresholds.
void set_software(snd_pcm_sw_params_t *swparams, snd_pcm_uframes_t buffer_size,
                  Where at = Where::current())
{
    const unsigned int rate = hwparams.rate;
    snd_pcm_sw_params_current(handle, swparams);
    const snd_pcm_uframes_t n =
        avail_min < 0
            ? chunk_size
            : static_cast<snd_pcm_uframes_t>(static_cast<double>(rate) * avail_min / 1000000);
    snd_pcm_sw_params_set_avail_min(handle, swparams, n);

    const snd_pcm_uframes_t start_threshold =
        std::clamp<snd_pcm_uframes_t>(threshold_frames(buffer_size, rate, start_delay), 1,
                                      std::max<snd_pcm_uframes_t>(buffer_size, 1));
    int err;
    if ((err = snd_pcm_sw_params_set_start_threshold(handle, swparams, start_threshold)) < 0)
        fatal(Site(N_("Unable to set start threshold: %s"), at), snd_strerror(err));
    const snd_pcm_uframes_t stop_threshold = threshold_frames(buffer_size, rate, stop_delay);
    if ((err = snd_pcm_sw_params_set_stop_threshold(handle, swparams, stop_threshold)) < 0)
        fatal(Site(N_("Unable to set stop threshold: %s"), at), snd_strerror(err));

    if (snd_pcm_sw_params(handle, swparams) < 0) {
        error(Site(N_("unable to install sw params:"), at));
        snd_pcm_sw_params_dump(swparams, log);
        throw ProgramExit{1};
    }
}

// The chunk geometry and the two buffers sized for it. The geometry is
// worked out in 64 bits first: a chunk whose lengths do not fit is refused
// before anything is sized from them.
void size_buffers(Where at = Where::current())
{
    const int sample_bits = snd_pcm_format_physical_width(hwparams.format);
    const uint64_t frame_bits = static_cast<uint64_t>(std::max(sample_bits, 0)) * hwparams.channels;
    const uint64_t device_frame_bits =
        uint64_t{extended_len(&hwparams, static_cast<unsigned int>(std::max(sample_bits, 0)))} *
        hwparams.channels;
    const uint64_t widest = std::max(frame_bits, device_frame_bits);
    if (widest == 0 || chunk_size > chunk_bits_max / widest)
        fatal(Site(N_("Period of %lu frames is too large for one chunk of %llu-bit frames"), at),
              chunk_size, static_cast<unsigned long long>(widest));
    bits_per_sample = static_cast<size_t>(sample_bits);
    bits_per_frame = static_cast<size_t>(frame_bits);
    chunk_bytes = chunk_size * bits_per_frame / 8;
    // The container readers look at the header area of every input in
    // audiobuf, and the bytes read with a header must survive this resize,
    // so audiobuf never shrinks below it even for tiny chunks.
    const size_t audio_bytes = std::max(chunk_bytes, header_area);
    const size_t device_bytes = extended_len(&hwparams, static_cast<unsigned int>(chunk_bytes));

    auto *grown = static_cast<u_char *>(realloc(audiobuf, audio_bytes));
    if (!grown)
        fatal(Site(N_("not enough memory"), at));
    audiobuf = grown;
    grown = static_cast<u_char *>(realloc(devicebuf, device_bytes));
    if (!grown)
        fatal(Site(N_("not enough memory"), at));
    devicebuf = grown;
    clear_sample_buffers(audio_bytes, device_bytes);
}

// With -v and memory-mapped transfers: where each channel's samples lie.
void report_mmap_areas(Where at = Where::current())
{
    const snd_pcm_channel_area_t *areas;
    snd_pcm_uframes_t offset;
    snd_pcm_uframes_t size = chunk_size;
    if (const int err = snd_pcm_mmap_begin(handle, &areas, &offset, &size); err < 0)
        fatal_plain(Site("snd_pcm_mmap_begin problem: %s", at), snd_strerror(err));
    for (unsigned int i = 0; i < hwparams.channels; i++)
        fprintf(stderr, "mmap_area[%i] = %p,%u,%u (%u)\n", i, areas[i].addr, areas[i].first,
                areas[i].step, snd_pcm_format_physical_width(hwparams.format));
    snd_pcm_mmap_commit(handle, offset, 0);
}

} // namespace

void show_available_sample_formats(snd_pcm_hw_params_t *params)
{
    fprintf(stderr, "Available formats:\n");
    // Every format of the format table, the last one (U18_3BE) included.
    for (int format = 0; format < format_info_rows; format++) {
        const auto f = static_cast<snd_pcm_format_t>(format);
        if (snd_pcm_hw_params_test_format(handle, params, f) == 0)
            fprintf(stderr, "- %s\n", snd_pcm_format_name(f));
    }
}

void set_params()
{
    // The format lines and the refusals below start lines of their own.
    end_meter_line();
    snd_pcm_hw_params_t *raw_params = nullptr;
    snd_pcm_sw_params_t *raw_swparams = nullptr;
    if (snd_pcm_hw_params_malloc(&raw_params) < 0 || snd_pcm_sw_params_malloc(&raw_swparams) < 0)
        fatal("not enough memory");
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> owned_params(raw_params);
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> owned_swparams(raw_swparams);

    // Hardware: the stream, the timing, then what the device chose.
    set_stream(raw_params);
    set_timing(raw_params);
    const snd_pcm_uframes_t buffer_size = install_hardware(raw_params);
    // Software: wake-up and thresholds.
    set_software(raw_swparams, buffer_size);
    if (verbose)
        snd_pcm_dump(handle, log);
    // Buffers: the chunk geometry and the two sample buffers.
    size_buffers();
    if (vumeter == VUMETER_STEREO && (hwparams.channels != 2 || !interleaved || verbose > 2))
        vumeter = VUMETER_MONO;
    // Report: where the samples lie, for -v with memory-mapped transfers.
    if (mmap_flag && verbose)
        report_mmap_areas();
    buffer_frames = buffer_size;
}

} // namespace tunkit
