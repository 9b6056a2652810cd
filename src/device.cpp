// Configuring the open PCM for the stream that hwparams describes, and the
// chunk geometry and sample buffers that follow from what the device chose.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "extend.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// The container readers look at the first 128 bytes of every input in
// audiobuf, and the bytes read with a header must survive the resize below,
// so audiobuf never shrinks below that even for tiny chunks.
constexpr size_t header_area = 128;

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
    snd_pcm_hw_params_t *raw_params = nullptr;
    snd_pcm_sw_params_t *raw_swparams = nullptr;
    if (snd_pcm_hw_params_malloc(&raw_params) < 0 || snd_pcm_sw_params_malloc(&raw_swparams) < 0)
        fatal("not enough memory");
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> owned_params(raw_params);
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> owned_swparams(raw_swparams);
    snd_pcm_hw_params_t *params = raw_params;
    snd_pcm_sw_params_t *swparams = raw_swparams;

    if (snd_pcm_hw_params_any(handle, params) < 0)
        fatal("Broken configuration for this PCM: no configurations available");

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
        fatal("Access type not available");

    if (snd_pcm_hw_params_set_channels(handle, params, hwparams.channels) < 0)
        fatal("Channels count non available");

    // The rate is set exactly: no nearby rate, no resampling behind the user's back.
    if (snd_pcm_hw_params_set_rate(handle, params, hwparams.rate, 0) < 0)
        fatal("Rate %u Hz non available", hwparams.rate);

    if (snd_pcm_hw_params_set_format_ex(handle, params, &hwparams, quiet_mode, stream) < 0) {
        error("Sample format non available");
        show_available_sample_formats(params);
        prg_exit(1);
    }
    // A pair the conversion cannot serve is refused now, before buffers are
    // sized from it and before any sample moves.
    if (stream == SND_PCM_STREAM_PLAYBACK)
        require_conversion(hwparams.format, hwparams.device_format);
    else
        require_conversion(hwparams.device_format, hwparams.format);

    const unsigned int rate = hwparams.rate;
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
    if (period_time > 0)
        err = snd_pcm_hw_params_set_period_time_near(handle, params, &period_time, nullptr);
    else
        err = snd_pcm_hw_params_set_period_size_near(handle, params, &period_frames, nullptr);
    if (err < 0)
        fatal("Period size non available: %s", snd_strerror(err));
    if (buffer_time > 0)
        err = snd_pcm_hw_params_set_buffer_time_near(handle, params, &buffer_time, nullptr);
    else
        err = snd_pcm_hw_params_set_buffer_size_near(handle, params, &buffer_frames);
    if (err < 0)
        fatal("Buffer size non available: %s", snd_strerror(err));

    monotonic = snd_pcm_hw_params_is_monotonic(params);
    if (snd_pcm_hw_params(handle, params) < 0) {
        error("Unable to install hw params:");
        snd_pcm_hw_params_dump(params, log);
        prg_exit(1);
    }
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_hw_params_get_period_size(params, &chunk_size, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &buffer_size);
    if (chunk_size == buffer_size)
        fatal("Can't use period equal to buffer size (%lu == %lu)", chunk_size, buffer_size);

    snd_pcm_sw_params_current(handle, swparams);
    const snd_pcm_uframes_t n =
        avail_min < 0
            ? chunk_size
            : static_cast<snd_pcm_uframes_t>(static_cast<double>(rate) * avail_min / 1000000);
    snd_pcm_sw_params_set_avail_min(handle, swparams, n);

    const snd_pcm_uframes_t start_threshold =
        std::clamp<snd_pcm_uframes_t>(threshold_frames(buffer_size, rate, start_delay), 1,
                                      std::max<snd_pcm_uframes_t>(buffer_size, 1));
    if ((err = snd_pcm_sw_params_set_start_threshold(handle, swparams, start_threshold)) < 0)
        fatal("Unable to set start threshold: %s", snd_strerror(err));
    const snd_pcm_uframes_t stop_threshold = threshold_frames(buffer_size, rate, stop_delay);
    if ((err = snd_pcm_sw_params_set_stop_threshold(handle, swparams, stop_threshold)) < 0)
        fatal("Unable to set stop threshold: %s", snd_strerror(err));

    if (snd_pcm_sw_params(handle, swparams) < 0) {
        error("unable to install sw params:");
        snd_pcm_sw_params_dump(swparams, log);
        prg_exit(1);
    }

    if (verbose)
        snd_pcm_dump(handle, log);

    bits_per_sample = static_cast<size_t>(snd_pcm_format_physical_width(hwparams.format));
    bits_per_frame = bits_per_sample * hwparams.channels;
    chunk_bytes = chunk_size * bits_per_frame / 8;

    auto *grown = static_cast<u_char *>(realloc(audiobuf, std::max(chunk_bytes, header_area)));
    if (!grown)
        fatal("not enough memory");
    audiobuf = grown;
    grown = static_cast<u_char *>(
        realloc(devicebuf, extended_len(&hwparams, static_cast<unsigned int>(chunk_bytes))));
    if (!grown)
        fatal("not enough memory");
    devicebuf = grown;

    if (vumeter == VUMETER_STEREO && (hwparams.channels != 2 || !interleaved || verbose > 2))
        vumeter = VUMETER_MONO;

    if (mmap_flag && verbose) {
        const snd_pcm_channel_area_t *areas;
        snd_pcm_uframes_t offset;
        snd_pcm_uframes_t size = chunk_size;
        if ((err = snd_pcm_mmap_begin(handle, &areas, &offset, &size)) < 0)
            fatal_plain("snd_pcm_mmap_begin problem: %s", snd_strerror(err));
        for (unsigned int i = 0; i < hwparams.channels; i++)
            fprintf(stderr, "mmap_area[%i] = %p,%u,%u (%u)\n", i, areas[i].addr, areas[i].first,
                    areas[i].step, snd_pcm_format_physical_width(hwparams.format));
        snd_pcm_mmap_commit(handle, offset, 0);
    }

    buffer_frames = buffer_size;
}

} // namespace tunkit
