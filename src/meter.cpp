// SPDX-License-Identifier: MIT
// The peak and VU meter: the loudest sample of each block that passes through
// the transfer family, shown as a meter line rewritten in place on standard
// output (with a peak-hold mark kept for the rest of the second), or at -vvv
// as one "Max peak" line per block.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

constexpr int mono_bar = 50;                    // '#' cells of the mono line
constexpr int stereo_bar = 35;                  // '#' cells of each side of the stereo line
constexpr int stereo_left_end = stereo_bar - 1; // the left bar grows leftwards from here
constexpr int stereo_mid = stereo_bar + 3;      // the '|' between the two sides
constexpr int stereo_right = stereo_bar + 7;    // the right bar grows rightwards from here
constexpr int stereo_end = 2 * stereo_bar + 8;  // the stereo line's length

// A sample's bits in numeric order.
template <int Bytes, bool Little> uint32_t bits_of(const u_char *p)
{
    uint32_t v = 0;
    for (int i = 0; i < Bytes; i++)
        v |= uint32_t{p[i]} << (8 * (Little ? i : Bytes - 1 - i));
    return v;
}

// How the level of one sample is read from its container: the significant
// bits (the low `width` bits, as ALSA places them in a wider container), an
// exclusive or that moves the format's silence to 0, and a sign extension
// from the top significant bit.
struct SampleBits {
    uint32_t mask;
    uint32_t flip;
    int shift; // 32 - width
};

// The magnitude of one sample. The magnitude of the most negative 32-bit
// value does not fit an int and counts as the largest positive one. A
// sample that fills its container (the common case) is read with shifts the
// compiler knows, which keeps the scan as fast as a plain signed read.
template <int Bytes, bool Little, bool Narrow> int level(const u_char *p, SampleBits b)
{
    const uint32_t v = bits_of<Bytes, Little>(p);
    const int shift = Narrow ? b.shift : 32 - 8 * Bytes;
    const auto s = static_cast<int32_t>(((Narrow ? v & b.mask : v) ^ b.flip) << shift) >> shift;
    return std::abs(std::max(s, -INT32_MAX));
}

// Float samples are measured by magnitude, 1.0 being full scale: the level
// is |x| in units of 2^-24, held below the int range (a level of 127.0 or
// more, infinity and NaN all show as the loudest and the quietest they can).
constexpr int float_unit_bits = 24;
constexpr float float_unit = 1 << float_unit_bits;

template <bool Little> int float_level(const u_char *p, SampleBits)
{
    const uint32_t bits = bits_of<4, Little>(p);
    float x;
    static_assert(sizeof x == sizeof bits);
    memcpy(&x, &bits, sizeof x);
    const float magnitude = std::fabs(x);
    if (!(magnitude >= 0)) // NaN
        return 0;
    return magnitude < 127 ? static_cast<int>(magnitude * float_unit) : 127 << float_unit_bits;
}

// The largest magnitude per channel; stereo data alternates left and right
// (an odd sample at the end is a left one).
template <int Bytes, int (*Level)(const u_char *, SampleBits)>
void scan(const u_char *data, size_t count, SampleBits b, bool stereo, int max_peak[2])
{
    int left = max_peak[0], right = max_peak[1];
    size_t i = 0;
    if (stereo) {
        for (; i + 2 <= count; i += 2, data += 2 * Bytes) {
            left = std::max(left, Level(data, b));
            right = std::max(right, Level(data + Bytes, b));
        }
    }
    for (; i < count; i++, data += Bytes)
        left = std::max(left, Level(data, b));
    max_peak[0] = left;
    max_peak[1] = right;
}

template <int Bytes>
void scan(bool little, const u_char *data, size_t count, SampleBits b, bool stereo, int max_peak[2])
{
    const bool narrow = b.shift != 32 - 8 * Bytes;
    if (little && !narrow)
        scan<Bytes, level<Bytes, true, false>>(data, count, b, stereo, max_peak);
    else if (little)
        scan<Bytes, level<Bytes, true, true>>(data, count, b, stereo, max_peak);
    else if (!narrow)
        scan<Bytes, level<Bytes, false, false>>(data, count, b, stereo, max_peak);
    else
        scan<Bytes, level<Bytes, false, true>>(data, count, b, stereo, max_peak);
}

void scan_float(bool little, const u_char *data, size_t count, bool stereo, int max_peak[2])
{
    if (little)
        scan<4, float_level<true>>(data, count, {}, stereo, max_peak);
    else
        scan<4, float_level<false>>(data, count, {}, stereo, max_peak);
}

// The significant bits of format in a container of `bits`.
SampleBits sample_bits(snd_pcm_format_t format, int bits)
{
    int width = snd_pcm_format_width(format);
    if (width <= 0 || width > bits)
        width = bits;
    // Widths the scan has no branch for are never read; kept in range all the same.
    width = std::clamp(width, 1, 32);
    SampleBits b{};
    b.mask = width >= 32 ? UINT32_MAX : (uint32_t{1} << width) - 1;
    b.shift = 32 - width;
    if (bits == 8)
        b.flip = snd_pcm_format_silence(format); // 0x80 for U8, 0 for signed data
    else if (snd_pcm_format_unsigned(format) == 1)
        b.flip = uint32_t{1} << (width - 1); // the silence of an unsigned format
    return b;
}

// The level in per cent of full scale, cut toward zero. Worked out in 64
// bits for every width: a 24-bit sample one step below full scale then shows
// 99 % as a 16-bit one does, where dividing by a hundredth of full scale
// would round it up to 100 %.
int percent(int max_peak, int64_t full_scale)
{
    return static_cast<int>(int64_t{max_peak} * 100 / full_scale);
}

// Full scale of integer samples of `width` significant bits.
int64_t full_scale_of(int width)
{
    return width >= 32 ? INT32_MAX : int64_t{1} << (width - 1);
}

size_t mono_line(char (&line)[vumeter_line_size], int perc, int maxperc)
{
    int p = 0;
    while (p <= perc / 2 && p < mono_bar)
        line[p++] = '#';
    while (p <= maxperc / 2 && p < mono_bar)
        line[p++] = ' ';
    line[p++] = '+';
    while (p <= mono_bar)
        line[p++] = ' ';
    size_t n = static_cast<size_t>(p);
    const int text = maxperc > 99 ? snprintf(line + n, sizeof line - n, "| MAX")
                                  : snprintf(line + n, sizeof line - n, "| %02i%%", maxperc);
    n = std::min(n + static_cast<size_t>(text), sizeof line - 1);
    if (perc > 100) {
        const int clip = snprintf(line + n, sizeof line - n, "%s", _(" !clip  "));
        n = std::min(n + static_cast<size_t>(clip), sizeof line - 1);
    }
    return n;
}

size_t stereo_line(char (&line)[vumeter_line_size], const int perc[2], const int maxperc[2])
{
    memset(line, ' ', stereo_end);
    line[stereo_mid] = '|';
    line[stereo_end] = '\0';
    for (int c = 0; c < 2; c++) {
        // The left side has one cell less than the right: at full scale its
        // bar fills positions 0 to 33 and the hold mark sits at 0.
        const int limit = c == 0 ? stereo_left_end : stereo_bar;
        const int bar = std::min(perc[c] * stereo_bar / 100, limit);
        if (c == 0)
            memset(line + stereo_left_end - bar, '#', static_cast<size_t>(bar));
        else
            memset(line + stereo_right, '#', static_cast<size_t>(bar));
        const int hold = std::min(maxperc[c] * stereo_bar / 100, limit);
        line[c == 0 ? stereo_left_end - hold : stereo_right + hold] = '+';
        char *text = line + (c == 0 ? stereo_bar : stereo_mid + 1);
        if (maxperc[c] > 99) {
            memcpy(text, "MAX", 3);
        } else {
            // Two digits and '%': "%02d%%" of a held level below 100.
            const int held = std::max(maxperc[c], 0);
            text[0] = static_cast<char>('0' + held / 10);
            text[1] = static_cast<char>('0' + held % 10);
            text[2] = '%';
        }
    }
    return stereo_end;
}

void show_meter(const int perc[2], int ichans)
{
    const time_t tt = time(nullptr);
    if (tt > maxperc_time) {
        maxperc_time = tt;
        maxperc[0] = maxperc[1] = 0;
    }
    for (int c = 0; c < ichans; c++)
        maxperc[c] = std::max(maxperc[c], perc[c]);

    char line[vumeter_line_size];
    const std::string_view text = vumeter_line(line, vumeter == VUMETER_STEREO, perc, maxperc);
    fputc('\r', meter_out);
    fwrite(text.data(), 1, text.size(), meter_out);
    fflush(meter_out);
    meter_line_open = true;
}

void show_peak(size_t count, int max_peak, int perc)
{
    fprintf(meter_out, _("Max peak (%li samples): 0x%08x "), static_cast<long>(count),
            static_cast<unsigned int>(max_peak));
    for (int i = 0; i < 20; i++)
        fputc(perc / 5 >= i ? '#' : ' ', meter_out);
    fprintf(meter_out, " %i%%\n", perc);
    fflush(meter_out);
}

} // namespace

void end_meter_line()
{
    if (!meter_line_open)
        return;
    meter_line_open = false;
    fputc('\n', meter_out);
    fflush(meter_out);
}

std::string_view vumeter_line(char (&line)[vumeter_line_size], bool stereo, const int perc[2],
                              const int maxperc[2])
{
    const size_t n =
        stereo ? stereo_line(line, perc, maxperc) : mono_line(line, perc[0], maxperc[0]);
    return {line, n};
}

void compute_max_peak(u_char *data, size_t count)
{
    const snd_pcm_format_t format = hwparams.format;
    const bool little = snd_pcm_format_little_endian(format) != 0;
    const bool stereo = vumeter == VUMETER_STEREO;
    const int ichans = stereo ? 2 : 1;
    const int bits = static_cast<int>(bits_per_sample);
    const SampleBits b = sample_bits(format, bits);
    int64_t full_scale = full_scale_of(32 - b.shift);
    int max_peak[2] = {0, 0};
    switch (bits_per_sample) {
    case 8:
        scan<1>(true, data, count, b, stereo, max_peak);
        break;
    case 16:
        scan<2>(little, data, count, b, stereo, max_peak);
        break;
    case 24:
        scan<3>(little, data, count, b, stereo, max_peak);
        break;
    case 32:
        if (snd_pcm_format_float(format) == 1) {
            scan_float(little, data, count, stereo, max_peak);
            full_scale = int64_t{1} << float_unit_bits;
        } else {
            scan<4>(little, data, count, b, stereo, max_peak);
        }
        break;
    default:
        if (!bitsize_warned) {
            fprintf(stderr, _("Unsupported bit size %d.\n"), static_cast<int>(bits_per_sample));
            bitsize_warned = 1;
        }
        return;
    }

    int perc[2] = {0, 0};
    for (int c = 0; c < ichans; c++)
        perc[c] = percent(max_peak[c], full_scale);

    if (interleaved && verbose <= 2)
        show_meter(perc, ichans);
    else if (verbose == 3)
        show_peak(count, max_peak[0], perc[0]);
}

} // namespace tunkit
