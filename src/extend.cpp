#include "extend.h"

namespace tunkit {

const _formatinfo format_info[format_info_rows] = {};

int snd_pcm_hw_params_set_format_ex(snd_pcm_t *handle, snd_pcm_hw_params_t *params,
                                    _hwparams *hwparams, const int, const snd_pcm_stream_t)
{
    hwparams->device_format = hwparams->format;
    return snd_pcm_hw_params_set_format(handle, params, hwparams->format);
}

unsigned int extended_len(const _hwparams *, const unsigned int source_len) { return source_len; }
unsigned int unextended_len(const _hwparams *, const unsigned int source_len) { return source_len; }

int convert_buffer(const int, const int, const int, u_char *, const u_char *, const int)
{
    return 0;
}

} // namespace tunkit
