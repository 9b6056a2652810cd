// SPDX-License-Identifier: MIT
// The extend module: the sample-format table, the choice of a device format
// when the device refuses the I/O format, length scaling between the two
// formats and the conversion of sample blocks.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <cstddef>

namespace tunkit {

// The parameters of one stream.
struct _hwparams {
    snd_pcm_format_t format;        // I/O format: that of the file, pipe or channel files
    snd_pcm_format_t device_format; // format the device was set to; -1 while none is chosen
    unsigned int channels;
    unsigned int rate; // frames per second
};

extern _hwparams rhwparams; // as requested on the command line
extern _hwparams hwparams;  // in force for the current file

// One row of the format table, indexed by the ALSA sample format value.
struct _formatinfo {
    const char *name; // description shown in the negotiation and refusal messages
    int bit_depth;    // bits of resolution, by which the negotiation ranks formats
    int bit_pack;     // bits one sample occupies in memory
};

inline constexpr int format_info_rows = 44;
extern const _formatinfo format_info[format_info_rows];

// Keeps the I/O format when the device accepts it, otherwise chooses the
// accepted format of greatest bit depth; sets hwparams->device_format and
// restricts params to it. Negative when no usable format exists.
int snd_pcm_hw_params_set_format_ex(snd_pcm_t *handle, snd_pcm_hw_params_t *params,
                                    _hwparams *hwparams, const int quiet_mode,
                                    const snd_pcm_stream_t stream);

// source_len (bytes or bits of some samples) carried from the I/O format to
// the device format, and back.
unsigned int extended_len(const _hwparams *hwparams, const unsigned int source_len);
unsigned int unextended_len(const _hwparams *hwparams, const unsigned int source_len);

// The loop that converts a block of samples from one format to another.
using conversion_kernel = void (*)(u_char *dst, const u_char *src, size_t samples);

// The conversion between the two formats of a stream, chosen once by
// choose_conversion: the kernel of the pair, or for equal formats a block
// copy. The device set-up stores the stream's in `conversion` (state.h), and
// the transfers apply it to every chunk.
struct _conversion {
    int input_format;
    int output_format;
    conversion_kernel kernel; // nullptr: equal formats, copied
    int copy_bits;            // bits of one sample copied, equal formats only
    int output_bits;          // bits of one converted output sample

    // Converts samples samples from read_buf into device_buf (named for
    // playback, as in convert_buffer); returns the bytes written.
    size_t apply(u_char *device_buf, const u_char *read_buf, size_t samples) const;
};

// The conversion from input_format to output_format. When there is none, ends
// the program with the refusal that convert_buffer would give; the device
// set-up so refuses a stream before any buffer is sized or any sample moved.
_conversion choose_conversion(int input_format, int output_format);

// choose_conversion for its refusal alone: returns when the two formats are
// equal or convertible.
void require_conversion(int input_format, int output_format);

// Converts channels * count samples from read_buf (input_format) into
// device_buf (output_format); returns the bytes written.
int convert_buffer(const int input_format, const int output_format, const int channels,
                   u_char *device_buf, const u_char *read_buf, const int count);

} // namespace tunkit
