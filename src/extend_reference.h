// SPDX-License-Identifier: MIT
// The plain two-step conversion, one sample at a time: read the sample into
// the 32-bit word l and the fraction d, then write it from l, d or f = (float)d,
// choosing reader and writer anew for every sample. It is the model that the
// composed kernels of convert_buffer must match bit for bit; the unit tests
// and the conversion benchmark use it, the program does not.
#pragma once

#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "extend.h"

namespace tunkit::reference {

// On success read_sample sets both fields, and write_sample then uses one of them: the integer
// formats take l, FLOAT64 takes d and FLOAT takes d narrowed to float. When read_sample returns
// false neither field is set.
struct Sample {
    int32_t l; // left-justified, bit 31 is the sign
    double d;  // fraction of full scale
};

// Bytes 12 34 give 0x1234 when big and 0x3412 otherwise; bits 16-31 of the result are zero.
inline uint32_t word16(const u_char *p, bool big)
{
    return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
}

inline uint32_t word32(const u_char *p, bool big)
{
    // The byte bound for bits 24-31 is widened first: a u_char promotes to signed int, where 0x80
    // or more shifted by 24 would reach the sign bit.
    return big ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
               : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

// The result is not sign-extended; bits 24-31 are zero, and the readers shift the sample's own
// sign bit up to bit 31.
inline uint32_t word24(const u_char *p, bool big)
{
    return big ? uint32_t(p[0]) << 16 | p[1] << 8 | p[2] : uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
}

// Scales a fraction to the left-justified word, truncating toward zero and saturating: 0.5 gives
// 0x40000000, -1.0 gives INT32_MIN, and 1.0 or more gives INT32_MAX.
inline int32_t clamp_fraction(double d)
{
    // NaN compares false with both limits below and would reach the integer cast, which is
    // undefined for it. Infinities are caught by the limits.
    if (std::isnan(d))
        return 0;
    const double v = std::trunc(d * 2147483648.0);
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

// False when the format has no reader.
inline bool read_sample(int format, const u_char *p, Sample &s)
{
    // Inverting bit 31 moves an unsigned sample's midpoint to zero. It is applied after the shift,
    // since << binds tighter than ^: U8 0x80 becomes 0, 0x00 becomes INT32_MIN and 0xFF becomes
    // 0x7F000000.
    const uint32_t flip = 0x80000000u;
    uint32_t u;
    switch (format) {
    case SND_PCM_FORMAT_U8:
        u = uint32_t(p[0]) << 24 ^ flip;
        break;
    case SND_PCM_FORMAT_S16_LE:
        u = word16(p, false) << 16;
        break;
    case SND_PCM_FORMAT_S16_BE:
        u = word16(p, true) << 16;
        break;
    case SND_PCM_FORMAT_U16_LE:
        u = word16(p, false) << 16 ^ flip;
        break;
    case SND_PCM_FORMAT_U16_BE:
        u = word16(p, true) << 16 ^ flip;
        break;
    case SND_PCM_FORMAT_S24_LE:
        // The shift brings bit 23 to the sign position and pushes out the fourth byte, so
        // 0x00800000 and 0xFF800000 both read as INT32_MIN.
        u = word32(p, false) << 8;
        break;
    case SND_PCM_FORMAT_S24_BE:
        u = word32(p, true) << 8;
        break;
    case SND_PCM_FORMAT_U24_LE:
        u = word32(p, false) << 8 ^ flip;
        break;
    case SND_PCM_FORMAT_U24_BE:
        u = word32(p, true) << 8 ^ flip;
        break;
    case SND_PCM_FORMAT_S32_LE:
        u = word32(p, false);
        break;
    case SND_PCM_FORMAT_S32_BE:
        u = word32(p, true);
        break;
    case SND_PCM_FORMAT_U32_LE:
        u = word32(p, false) ^ flip;
        break;
    case SND_PCM_FORMAT_U32_BE:
        u = word32(p, true) ^ flip;
        break;
    case SND_PCM_FORMAT_FLOAT_LE:
    case SND_PCM_FORMAT_FLOAT_BE: {
        float x;
        const uint32_t w = word32(p, format == SND_PCM_FORMAT_FLOAT_BE);
        memcpy(&x, &w, sizeof x);
        // d keeps the value unclamped while l saturates: 1.5 stays 1.5 for a floating-point output
        // but becomes INT32_MAX for an integer one.
        s.d = static_cast<double>(x);
        s.l = clamp_fraction(s.d);
        return true;
    }
    case SND_PCM_FORMAT_FLOAT64_LE:
    case SND_PCM_FORMAT_FLOAT64_BE: {
        const bool big = format == SND_PCM_FORMAT_FLOAT64_BE;
        // The more significant half comes first in big-endian data and last in little-endian, so
        // the two shifts swap along with the byte order inside each half.
        const uint64_t w = uint64_t(word32(p, big)) << (big ? 32 : 0) | uint64_t(word32(p + 4, big))
                                                                            << (big ? 0 : 32);
        memcpy(&s.d, &w, sizeof s.d);
        s.l = clamp_fraction(s.d);
        return true;
    }
    case SND_PCM_FORMAT_S24_3LE:
        u = word24(p, false) << 8;
        break;
    case SND_PCM_FORMAT_S24_3BE:
        u = word24(p, true) << 8;
        break;
    case SND_PCM_FORMAT_U24_3LE:
        u = word24(p, false) << 8 ^ flip;
        break;
    case SND_PCM_FORMAT_U24_3BE:
        u = word24(p, true) << 8 ^ flip;
        break;
    case SND_PCM_FORMAT_S20_3LE:
        // Bit 19 is the sign here; the four bits above it are shifted out and do not affect the
        // result.
        u = word24(p, false) << 12;
        break;
    case SND_PCM_FORMAT_S20_3BE:
        u = word24(p, true) << 12;
        break;
    case SND_PCM_FORMAT_U20_3LE:
        u = word24(p, false) << 12 ^ flip;
        break;
    case SND_PCM_FORMAT_U20_3BE:
        u = word24(p, true) << 12 ^ flip;
        break;
    case SND_PCM_FORMAT_S18_3LE:
        // Bit 17 is the sign, so 0x020000 becomes 0x80000000; the six bits above it are dropped.
        u = word24(p, false) << 14;
        break;
    case SND_PCM_FORMAT_S18_3BE:
        u = word24(p, true) << 14;
        break;
    case SND_PCM_FORMAT_U18_3LE:
        u = word24(p, false) << 14 ^ flip;
        break;
    case SND_PCM_FORMAT_U18_3BE:
        u = word24(p, true) << 14 ^ flip;
        break;
    default:
        return false;
    }
    s.l = int32_t(u);
    // The factor is the inverse of the 2147483648.0 in clamp_fraction, so 0x40000000 gives 0.5.
    // Integer input thus spans -1.0 to just below 1.0.
    s.d = s.l * 4.656612873077393e-10;
    return true;
}

// Only the low 16 bits of v are stored; put32 relies on this when it passes its whole word for the
// low half.
inline void put16(u_char *p, uint32_t v, bool big)
{
    p[big ? 0 : 1] = u_char(v >> 8);
    p[big ? 1 : 0] = u_char(v);
}

inline void put24(u_char *p, uint32_t v, bool big)
{
    p[big ? 0 : 2] = u_char(v >> 16);
    p[1] = u_char(v >> 8);
    p[big ? 2 : 0] = u_char(v);
}

// 0x11223344 is stored as 11 22 33 44 when big and as 44 33 22 11 otherwise.
inline void put32(u_char *p, uint32_t v, bool big)
{
    put16(p + (big ? 0 : 2), v >> 16, big);
    put16(p + (big ? 2 : 0), v, big);
}

// False when the format has no writer.
inline bool write_sample(int format, u_char *p, int32_t l, double d, float f)
{
    const int32_t lu = int32_t(uint32_t(l) ^ 0x80000000u); // l' of the unsigned formats
    switch (format) {
    case SND_PCM_FORMAT_U8:
        p[0] = u_char(uint32_t(lu) >> 24);
        break;
    case SND_PCM_FORMAT_S16_LE:
        put16(p, uint32_t(l) >> 16, false);
        break;
    case SND_PCM_FORMAT_S16_BE:
        put16(p, uint32_t(l) >> 16, true);
        break;
    case SND_PCM_FORMAT_U16_LE:
        put16(p, uint32_t(lu) >> 16, false);
        break;
    case SND_PCM_FORMAT_U16_BE:
        put16(p, uint32_t(lu) >> 16, true);
        break;
    case SND_PCM_FORMAT_S24_LE:
        // The shift is arithmetic and drops the low 8 bits without rounding; the fourth byte
        // repeats the sign, so INT32_MIN is stored as 0xFF800000.
        put32(p, uint32_t(l >> 8), false);
        break;
    case SND_PCM_FORMAT_S24_BE:
        put32(p, uint32_t(l >> 8), true);
        break;
    case SND_PCM_FORMAT_U24_LE:
        // lu is signed as well, so its top bit fills the fourth byte: l = 0 gives 0xFF800000.
        // read_sample discards that byte.
        put32(p, uint32_t(lu >> 8), false);
        break;
    case SND_PCM_FORMAT_U24_BE:
        put32(p, uint32_t(lu >> 8), true);
        break;
    case SND_PCM_FORMAT_S32_LE:
        put32(p, uint32_t(l), false);
        break;
    case SND_PCM_FORMAT_S32_BE:
        put32(p, uint32_t(l), true);
        break;
    case SND_PCM_FORMAT_U32_LE:
        put32(p, uint32_t(lu), false);
        break;
    case SND_PCM_FORMAT_U32_BE:
        put32(p, uint32_t(lu), true);
        break;
    case SND_PCM_FORMAT_FLOAT_LE:
    case SND_PCM_FORMAT_FLOAT_BE: {
        uint32_t w;
        memcpy(&w, &f, sizeof w);
        put32(p, w, format == SND_PCM_FORMAT_FLOAT_BE);
        break;
    }
    case SND_PCM_FORMAT_FLOAT64_LE:
    case SND_PCM_FORMAT_FLOAT64_BE: {
        uint64_t w;
        memcpy(&w, &d, sizeof w);
        const bool big = format == SND_PCM_FORMAT_FLOAT64_BE;
        put32(p + (big ? 0 : 4), uint32_t(w >> 32), big);
        put32(p + (big ? 4 : 0), uint32_t(w), big);
        break;
    }
    case SND_PCM_FORMAT_S24_3LE:
        put24(p, uint32_t(l >> 8), false);
        break;
    case SND_PCM_FORMAT_S24_3BE:
        put24(p, uint32_t(l >> 8), true);
        break;
    case SND_PCM_FORMAT_U24_3LE:
        put24(p, uint32_t(lu >> 8), false);
        break;
    case SND_PCM_FORMAT_U24_3BE:
        put24(p, uint32_t(lu >> 8), true);
        break;
    case SND_PCM_FORMAT_S20_3LE:
        // put24 keeps 24 bits, so the four bits above the 20-bit sample are copies of its top bit:
        // INT32_MIN is stored as 0xF80000.
        put24(p, uint32_t(l >> 12), false);
        break;
    case SND_PCM_FORMAT_S20_3BE:
        put24(p, uint32_t(l >> 12), true);
        break;
    case SND_PCM_FORMAT_U20_3LE:
        put24(p, uint32_t(lu >> 12), false);
        break;
    case SND_PCM_FORMAT_U20_3BE:
        put24(p, uint32_t(lu >> 12), true);
        break;
    case SND_PCM_FORMAT_S18_3LE:
        // Here six copies of the top bit lie above the sample: INT32_MIN is stored as 0xFE0000.
        put24(p, uint32_t(l >> 14), false);
        break;
    case SND_PCM_FORMAT_S18_3BE:
        put24(p, uint32_t(l >> 14), true);
        break;
    case SND_PCM_FORMAT_U18_3LE:
        put24(p, uint32_t(lu >> 14), false);
        break;
    case SND_PCM_FORMAT_U18_3BE:
        put24(p, uint32_t(lu >> 14), true);
        break;
    default:
        return false;
    }
    return true;
}

// channels * count samples from src (input_format) into dst (output_format);
// the bytes written, or -1 when a sample has no reader or no writer.
inline int convert(int input_format, int output_format, int channels, u_char *dst,
                   const u_char *src, int count)
{
    // Both formats index the table before any check, so they must lie between 0 and
    // format_info_rows - 1. The step is the space a sample occupies, not its resolution.
    const int in_step = format_info[input_format].bit_pack / 8;
    const int out_step = format_info[output_format].bit_pack / 8;
    // The sample count and the byte count returned must both fit in an int. With no samples the
    // result is 0, even for formats that have no reader or writer.
    const int n = channels * count;
    for (int i = 0; i < n; ++i) {
        Sample s;
        // The formats are the same for the whole block, so a refusal comes at the first sample,
        // before dst is touched.
        if (!read_sample(input_format, src + i * in_step, s))
            return -1;
        // Narrowing to float rounds: l = INT32_MAX has a d just below 1.0 but is written to a
        // FLOAT output as 1.0.
        if (!write_sample(output_format, dst + i * out_step, s.l, s.d, float(s.d)))
            return -1;
    }
    return n * out_step;
}

} // namespace tunkit::reference
