// SPDX-License-Identifier: MIT
// The capture pattern of the test device ("ramp"), shared by the plugin that
// produces it and the test harness that predicts it.
//
// Sample number n counts the samples of a capture stream since it was opened
// (n = frame * channels + channel, frames counted as delivered to the
// application, so a recovered overrun skips nothing). Its value:
//   linear formats of 16 significant bits or more: the 16-bit pattern
//     (n mod 65536) in the top 16 significant bits, lower bits zero, stored
//     as a signed or unsigned number of the format's width, in its byte order
//     and container (so S24_LE sign-extends into its fourth byte);
//   linear 8-bit formats: (n mod 256) as the byte;
//   float formats: the 16-bit pattern read as a signed number, divided by
//     32768 (exact in float and double);
//   any other format: every byte of the sample is (n mod 256).
// Narrowing any linear or float format to 16 bits therefore gives back the
// 16-bit pattern exactly.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstring>

namespace tunkit::testing {

// How one sample of a format is laid out, fixed once per stream.
struct SampleLayout {
    enum class Kind { linear, float32, float64, bytes };
    Kind kind = Kind::bytes;
    unsigned bytes = 0; // physical bytes per sample
    unsigned shift = 0; // left shift of the pattern into place (linear)
    bool is_signed = false;
    bool little = true;
    bool eight_bit = false; // 8 significant bits: the pattern is n mod 256
};

// The layout of `format`; bytes is 0 for formats whose samples are not whole bytes.
inline SampleLayout sample_layout(snd_pcm_format_t format)
{
    SampleLayout l;
    int phys = snd_pcm_format_physical_width(format);
    if (phys <= 0 || phys % 8 != 0)
        return l;
    l.bytes = static_cast<unsigned>(phys) / 8;
    l.little = snd_pcm_format_little_endian(format) != 0 || l.bytes == 1;
    if (snd_pcm_format_float(format) == 1) {
        l.kind = l.bytes == 8 ? SampleLayout::Kind::float64 : SampleLayout::Kind::float32;
        return l;
    }
    int width = snd_pcm_format_width(format);
    if (snd_pcm_format_linear(format) == 1 && width >= 8) {
        l.kind = SampleLayout::Kind::linear;
        l.is_signed = snd_pcm_format_signed(format) == 1;
        l.eight_bit = width < 16;
        l.shift =
            l.eight_bit ? static_cast<unsigned>(width - 8) : static_cast<unsigned>(width - 16);
    }
    return l;
}

// Writes sample number n of the pattern at `out` (layout.bytes bytes).
inline void pattern_sample(const SampleLayout &l, uint64_t n, unsigned char *out)
{
    uint64_t raw = 0;
    switch (l.kind) {
    case SampleLayout::Kind::linear: {
        uint64_t v = l.eight_bit ? n % 256 : n % 65536;
        if (l.is_signed) {
            int64_t s = l.eight_bit ? static_cast<int8_t>(v) : static_cast<int16_t>(v);
            raw = static_cast<uint64_t>(s * (int64_t{1} << l.shift));
        } else {
            raw = v << l.shift;
        }
        break;
    }
    case SampleLayout::Kind::float32: {
        float f = static_cast<float>(static_cast<int16_t>(n % 65536)) / 32768.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        raw = bits;
        break;
    }
    case SampleLayout::Kind::float64: {
        double d = static_cast<double>(static_cast<int16_t>(n % 65536)) / 32768.0;
        std::memcpy(&raw, &d, sizeof raw);
        break;
    }
    case SampleLayout::Kind::bytes:
        std::memset(out, static_cast<int>(n % 256), l.bytes);
        return;
    }
    for (unsigned i = 0; i < l.bytes; ++i) {
        unsigned byte = l.little ? i : l.bytes - 1 - i;
        out[byte] = static_cast<unsigned char>(raw >> (8 * i));
    }
}

} // namespace tunkit::testing
