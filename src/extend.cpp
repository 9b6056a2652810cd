// SPDX-License-Identifier: MIT
// The extend module. The device may refuse the sample format of the data; the
// negotiation then picks the accepted format of greatest depth and every chunk
// is converted between the two.
//
// A conversion goes through one intermediate: the sample left-justified in a
// signed 32-bit word `l` (unsigned formats flip bit 31), or as a fraction of
// full scale for the float formats (`d` in double, `f` in single precision).
// Narrowing drops low bits, widening fills zeros, float to integer clamps and
// truncates toward zero (NaN gives 0), float to float keeps out-of-range values.
//
// Each supported format is a row of format_layouts (kind, size, bits, byte
// order), from which a small codec type is made that knows how to read its
// sample into the intermediate and write it back. A kernel is a loop over a
// block for one (input, output) pair of codecs, composed at compile time, so
// the choice of reader and writer is made once per stream (choose_conversion)
// rather than once per sample, and the compiler can inline and vectorise the
// loop body.

#include "extend.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "report.h"

namespace tunkit {

constexpr _formatinfo format_info[format_info_rows] = {
    {"signed 8bit", 8, 8},
    {"unsigned 8bit", 8, 8},
    {"signed 16bit Little Endian", 16, 16},
    {"signed 16bit Big Endian", 16, 16},
    {"unsigned 16bit Little Endian", 16, 16},
    {"unsigned 16bit Big Endian", 16, 16},
    {"signed 24bit Little Endian using low 3bytes in 32bit word", 24, 32},
    {"signed 24bit Big Endian using low 3bytes in 32bit word", 24, 32},
    {"unsigned 24bit Little Endian using low 3bytes in 32bit word", 24, 32},
    {"unsigned 24bit Big Endian using low 3bytes in 32bit word", 24, 32},
    {"signed 32bit Little Endian", 32, 32},
    {"signed 32bit Big Endian", 32, 32},
    {"unsigned 32bit Little Endian", 32, 32},
    {"unsigned 32bit Big Endian", 32, 32},
    {"float 32bit Little Endian, Range -1.0 to 1.0", 24, 32},
    {"float 32bit Big Endian, Range -1.0 to 1.0", 24, 32},
    {"float 64bit Little Endian, Range -1.0 to 1.0", 56, 64},
    {"float 64bit Big Endian, Range -1.0 to 1.0", 56, 64},
    {"IEC-958 Little Endian", 0, 0},
    {"IEC-958 Big Endian", 0, 0},
    {"Mu-Law", 0, 0},
    {"A-Law", 0, 0},
    {"Ima-ADPCM", 0, 0},
    {"MPEG", 0, 0},
    {"GSM", 0, 0},
    {"unknown", 0, 0},
    {"unknown", 0, 0},
    {"unknown", 0, 0},
    {"unknown", 0, 0},
    {"unknown", 0, 0},
    {"unknown", 0, 0},
    {"Special", 0, 0},
    {"signed 24bit Little Endian in 3bytes format", 24, 24},
    {"signed 24bit Big Endian in 3bytes format", 24, 24},
    {"unsigned 24bit Little Endian in 3bytes format", 24, 24},
    {"unsigned 24bit Big Endian in 3bytes format", 24, 24},
    {"signed 20bit Little Endian in 3bytes format", 20, 24},
    {"signed 20bit Big Endian in 3bytes format", 20, 24},
    {"unsigned 20bit Little Endian in 3bytes format", 20, 24},
    {"unsigned 20bit Big Endian in 3bytes format", 20, 24},
    {"signed 18bit Little Endian in 3bytes format", 18, 24},
    {"signed 18bit Big Endian in 3bytes format", 18, 24},
    {"unsigned 18bit Little Endian in 3bytes format", 18, 24},
    {"unsigned 18bit Big Endian in 3bytes format", 18, 24},
};

namespace {

// Little-endian words are plain loads and stores; big-endian ones are swapped.
static_assert(std::endian::native == std::endian::little,
              "the sample codecs assume a little-endian host");

// Formats outside the table (ALSA knows more than 44) have no row: they get
// the "unknown" description and no pack, rather than a read past the table.
bool in_table(int format)
{
    return format >= 0 && format < format_info_rows;
}
const char *name_of(int format)
{
    return in_table(format) ? format_info[format].name : "unknown";
}
int pack_of(int format)
{
    return in_table(format) ? format_info[format].bit_pack : 0;
}

template <typename T> T load(const u_char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void store(u_char *p, T v)
{
    memcpy(p, &v, sizeof v);
}

inline uint16_t swap(uint16_t v)
{
    return __builtin_bswap16(v);
}
inline uint32_t swap(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint64_t swap(uint64_t v)
{
    return __builtin_bswap64(v);
}

template <typename Word, bool BigEndian> Word load_word(const u_char *p)
{
    Word w = load<Word>(p);
    if constexpr (BigEndian)
        w = swap(w);
    return w;
}

template <typename Word, bool BigEndian> void store_word(u_char *p, Word w)
{
    if constexpr (BigEndian)
        w = swap(w);
    store(p, w);
}

constexpr double int_to_fraction = 0x1p-31;

// Full scale to the signed 32-bit intermediate: truncation toward zero,
// limited to the 32-bit range, NaN to 0. Converting an out-of-range value is
// undefined, so the value is first held inside the range and full scale is
// put back afterwards; written as selects, the loop vectorises.
template <typename F> int32_t fraction_to_int(F x)
{
    // The largest F below 2^31; in float 2^31 - 1 would round up to 2^31.
    constexpr F below_full_scale = sizeof(F) == 4 ? F(0x1.fffffep30) : F(0x1.fffffffffffffp30);
    F v = x * F(0x1p31);
    v = std::isnan(v) ? F(0) : v;
    const bool full_scale = v >= F(0x1p31);
    v = v < F(-0x1p31) ? F(-0x1p31) : v;
    v = v > below_full_scale ? below_full_scale : v;
    const auto l = static_cast<int32_t>(v);
    return full_scale ? INT32_MAX : l;
}

enum class Kind { signed_int, unsigned_int, floating };
enum class Order { little, big };

// How the samples of a format lie in memory: what the codecs below are made
// of. `bytes` is the size of one sample; `bits` the bits of an integer sample,
// the low ones of its container (the rest is ignored when read and repeats the
// sign when written), so that the sample sits left-justified after a shift by
// 32 - bits.
struct FormatLayout {
    snd_pcm_format_t format;
    Kind kind;
    int bytes;
    int bits;
    Order order;
};

// Every format that is converted. The others (signed 8-bit, the companded,
// compressed and special formats) have no row: their streams are refused with
// a message unless the device takes them as they are.
// clang-format off
constexpr FormatLayout format_layouts[] = {
    // format                    kind                bytes  bits  byte order
    {SND_PCM_FORMAT_U8,          Kind::unsigned_int, 1,      8,   Order::little},
    {SND_PCM_FORMAT_S16_LE,      Kind::signed_int,   2,     16,   Order::little},
    {SND_PCM_FORMAT_S16_BE,      Kind::signed_int,   2,     16,   Order::big},
    {SND_PCM_FORMAT_U16_LE,      Kind::unsigned_int, 2,     16,   Order::little},
    {SND_PCM_FORMAT_U16_BE,      Kind::unsigned_int, 2,     16,   Order::big},
    {SND_PCM_FORMAT_S24_LE,      Kind::signed_int,   4,     24,   Order::little},
    {SND_PCM_FORMAT_S24_BE,      Kind::signed_int,   4,     24,   Order::big},
    {SND_PCM_FORMAT_U24_LE,      Kind::unsigned_int, 4,     24,   Order::little},
    {SND_PCM_FORMAT_U24_BE,      Kind::unsigned_int, 4,     24,   Order::big},
    {SND_PCM_FORMAT_S32_LE,      Kind::signed_int,   4,     32,   Order::little},
    {SND_PCM_FORMAT_S32_BE,      Kind::signed_int,   4,     32,   Order::big},
    {SND_PCM_FORMAT_U32_LE,      Kind::unsigned_int, 4,     32,   Order::little},
    {SND_PCM_FORMAT_U32_BE,      Kind::unsigned_int, 4,     32,   Order::big},
    {SND_PCM_FORMAT_FLOAT_LE,    Kind::floating,     4,      0,   Order::little},
    {SND_PCM_FORMAT_FLOAT_BE,    Kind::floating,     4,      0,   Order::big},
    {SND_PCM_FORMAT_FLOAT64_LE,  Kind::floating,     8,      0,   Order::little},
    {SND_PCM_FORMAT_FLOAT64_BE,  Kind::floating,     8,      0,   Order::big},
    {SND_PCM_FORMAT_S24_3LE,     Kind::signed_int,   3,     24,   Order::little},
    {SND_PCM_FORMAT_S24_3BE,     Kind::signed_int,   3,     24,   Order::big},
    {SND_PCM_FORMAT_U24_3LE,     Kind::unsigned_int, 3,     24,   Order::little},
    {SND_PCM_FORMAT_U24_3BE,     Kind::unsigned_int, 3,     24,   Order::big},
    {SND_PCM_FORMAT_S20_3LE,     Kind::signed_int,   3,     20,   Order::little},
    {SND_PCM_FORMAT_S20_3BE,     Kind::signed_int,   3,     20,   Order::big},
    {SND_PCM_FORMAT_U20_3LE,     Kind::unsigned_int, 3,     20,   Order::little},
    {SND_PCM_FORMAT_U20_3BE,     Kind::unsigned_int, 3,     20,   Order::big},
    {SND_PCM_FORMAT_S18_3LE,     Kind::signed_int,   3,     18,   Order::little},
    {SND_PCM_FORMAT_S18_3BE,     Kind::signed_int,   3,     18,   Order::big},
    {SND_PCM_FORMAT_U18_3LE,     Kind::unsigned_int, 3,     18,   Order::little},
    {SND_PCM_FORMAT_U18_3BE,     Kind::unsigned_int, 3,     18,   Order::big},
};
// clang-format on

// The row of format, or nullptr when it is not converted.
constexpr const FormatLayout *layout_of(int format)
{
    for (const FormatLayout &layout : format_layouts)
        if (layout.format == format)
            return &layout;
    return nullptr;
}

constexpr bool has_text(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// A row agrees with the format table: one row per format, the size of a
// sample is its pack, an integer's bits are its depth, and its description
// names the same kind and byte order.
constexpr bool agrees_with_format_info(const FormatLayout &layout)
{
    const _formatinfo &info = format_info[layout.format];
    const std::string_view name = info.name;
    const bool is_float = layout.kind == Kind::floating;
    const bool is_unsigned = layout.kind == Kind::unsigned_int;
    const bool is_big = layout.order == Order::big;
    const bool width_ok = is_float ? layout.bits == 0 && (layout.bytes == 4 || layout.bytes == 8)
                                   : layout.bits == info.bit_depth && layout.bytes >= 1 &&
                                         layout.bytes <= 4 && layout.bits <= layout.bytes * 8;
    return layout_of(layout.format) == &layout && layout.bytes * 8 == info.bit_pack && width_ok &&
           name.starts_with("float") == is_float && name.starts_with("unsigned") == is_unsigned &&
           (has_text(name, "Big Endian") == is_big) &&
           (has_text(name, "Little Endian") == !is_big || layout.bytes == 1);
}

constexpr bool layouts_agree()
{
    for (const FormatLayout &layout : format_layouts)
        if (layout.format < 0 || layout.format >= format_info_rows ||
            !agrees_with_format_info(layout))
            return false;
    return true;
}
static_assert(layouts_agree(), "a row of format_layouts disagrees with format_info");

// An integer format: `bytes` in memory, holding a word that is
// left-justified by `shift` bits into the intermediate. Reading shifts left
// (dropping the unused top bits of the container), writing shifts right
// arithmetically (the unused top bits repeat the sign).
template <FormatLayout Layout> struct IntCodec {
    static constexpr int bytes = Layout.bytes;
    static constexpr bool big_endian = Layout.order == Order::big;
    static constexpr int shift = 32 - Layout.bits;
    using value = int32_t; // the writer takes the left-justified word
    static constexpr uint32_t flip = Layout.kind == Kind::unsigned_int ? 0x80000000u : 0u;

    static uint32_t raw(const u_char *p)
    {
        if constexpr (bytes == 1)
            return p[0];
        else if constexpr (bytes == 2)
            return load_word<uint16_t, big_endian>(p);
        else if constexpr (bytes == 3 && big_endian)
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        else if constexpr (bytes == 3)
            return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        else
            return load_word<uint32_t, big_endian>(p);
    }

    static void put_raw(u_char *p, uint32_t w)
    {
        if constexpr (bytes == 1) {
            p[0] = u_char(w);
        } else if constexpr (bytes == 2) {
            store_word<uint16_t, big_endian>(p, uint16_t(w));
        } else if constexpr (bytes == 3 && big_endian) {
            p[0] = u_char(w >> 16);
            store_word<uint16_t, true>(p + 1, uint16_t(w));
        } else if constexpr (bytes == 3) {
            store_word<uint16_t, false>(p, uint16_t(w));
            p[2] = u_char(w >> 16);
        } else {
            store_word<uint32_t, big_endian>(p, w);
        }
    }

    // Four three-byte samples are three whole words: three loads and some
    // shifts instead of twelve byte loads.
    static void raw4(const u_char *p, uint32_t r[4])
    {
        static_assert(bytes == 3);
        const uint32_t w0 = load_word<uint32_t, big_endian>(p);
        const uint32_t w1 = load_word<uint32_t, big_endian>(p + 4);
        const uint32_t w2 = load_word<uint32_t, big_endian>(p + 8);
        if constexpr (big_endian) {
            r[0] = w0 >> 8;
            r[1] = (w0 & 0xFF) << 16 | w1 >> 16;
            r[2] = (w1 & 0xFFFF) << 8 | w2 >> 24;
            r[3] = w2 & 0xFFFFFF;
        } else {
            r[0] = w0 & 0xFFFFFF;
            r[1] = w0 >> 24 | (w1 & 0xFFFF) << 8;
            r[2] = w1 >> 16 | (w2 & 0xFF) << 16;
            r[3] = w2 >> 8;
        }
    }

    template <typename T> static T read(const u_char *p) { return from_raw<T>(raw(p)); }

    template <typename T> static void read4(const u_char *p, T v[4])
    {
        uint32_t r[4];
        raw4(p, r);
        for (int k = 0; k < 4; ++k)
            v[k] = from_raw<T>(r[k]);
    }

    static void write(u_char *p, int32_t l) { put_raw(p, to_raw(l)); }

private:
    template <typename T> static T from_raw(uint32_t word)
    {
        const auto l = static_cast<int32_t>((word << shift) ^ flip);
        if constexpr (std::is_same_v<T, int32_t>)
            return l;
        else if constexpr (std::is_same_v<T, float>)
            // (float)(l * 2^-31): rounding l to single precision and then
            // scaling by a power of two is the same, and stays in float lanes.
            return static_cast<float>(l) * 0x1p-31f;
        else
            return l * int_to_fraction;
    }

    static uint32_t to_raw(int32_t l)
    {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(l) ^ flip) >>
                                     shift);
    }
};

// A float format, single or double precision: the sample is the fraction of
// full scale itself.
template <FormatLayout Layout> struct FloatCodec {
    using F = std::conditional_t<Layout.bytes == 4, float, double>;
    using Word = std::conditional_t<Layout.bytes == 4, uint32_t, uint64_t>;
    static constexpr bool big_endian = Layout.order == Order::big;
    static constexpr int bytes = sizeof(F);
    using value = F; // the single-precision writer takes f, the double one d

    template <typename T> static T read(const u_char *p)
    {
        F x;
        if constexpr (big_endian)
            x = std::bit_cast<F>(load_word<Word, big_endian>(p));
        else
            x = load<F>(p);
        if constexpr (std::is_same_v<T, int32_t>)
            return fraction_to_int(x);
        else
            return static_cast<T>(static_cast<double>(x));
    }

    static void write(u_char *p, F v)
    {
        if constexpr (big_endian)
            store_word<Word, big_endian>(p, std::bit_cast<Word>(v));
        else
            store(p, v);
    }
};

// The codec of each format value, made from its row of format_layouts; void
// for the formats that are not converted.
template <int Format> constexpr auto codec_of()
{
    constexpr const FormatLayout *layout = layout_of(Format);
    if constexpr (layout == nullptr)
        return std::type_identity<void>{};
    else if constexpr (layout->kind == Kind::floating)
        return std::type_identity<FloatCodec<*layout>>{};
    else
        return std::type_identity<IntCodec<*layout>>{};
}
template <int Format> using codec_t = typename decltype(codec_of<Format>())::type;

// One sample from codec In to codec Out, through the intermediate that the
// writer takes, so that integer pairs never touch floating point.
template <typename In, typename Out>
void convert_one(u_char *__restrict dst, const u_char *__restrict src)
{
    Out::write(dst, In::template read<typename Out::value>(src));
}

// Four samples at once, so that a three-byte input is read in whole words.
template <typename In, typename Out>
void convert_four(u_char *__restrict dst, const u_char *__restrict src)
{
    typename Out::value v[4];
    In::read4(src, v);
    for (int k = 0; k < 4; ++k)
        Out::write(dst + k * Out::bytes, v[k]);
}

// Most pairs go in runs of a fixed number of samples, a loop that the
// compiler vectorises without a scalar remainder of its own. Three-byte
// samples vectorise into more shuffling than they save: a three-byte input
// goes in groups of four, a three-byte output one sample at a time. The
// samples after the last run or group go one at a time. Source and
// destination never overlap.
template <typename In, typename Out>
void convert_block(u_char *__restrict dst, const u_char *__restrict src, size_t n)
{
    size_t i = 0;
    if constexpr (In::bytes == 3) {
        for (; i + 4 <= n; i += 4)
            convert_four<In, Out>(dst + i * Out::bytes, src + i * In::bytes);
    } else if constexpr (Out::bytes != 3) {
        constexpr size_t run = 16;
        for (; i + run <= n; i += run)
            for (size_t j = i; j < i + run; ++j)
                convert_one<In, Out>(dst + j * Out::bytes, src + j * In::bytes);
    }
    for (; i < n; ++i)
        convert_one<In, Out>(dst + i * Out::bytes, src + i * In::bytes);
}

template <int In, int Out> constexpr conversion_kernel kernel_for()
{
    using I = codec_t<In>;
    using O = codec_t<Out>;
    // Equal formats are a block copy and need no kernel.
    if constexpr (std::is_void_v<I> || std::is_void_v<O> || In == Out)
        return nullptr;
    else
        return &convert_block<I, O>;
}

template <size_t... Pair> constexpr auto make_kernels(std::index_sequence<Pair...>)
{
    return std::array<conversion_kernel, sizeof...(Pair)>{
        kernel_for<int(Pair / format_info_rows), int(Pair % format_info_rows)>()...};
}

// kernels[in * format_info_rows + out]
constexpr auto kernels =
    make_kernels(std::make_index_sequence<format_info_rows * format_info_rows>{});

// The formats that have a reader and a writer.
bool has_codec_for(int format)
{
    return in_table(format) && layout_of(format) != nullptr;
}

conversion_kernel kernel_of(int input_format, int output_format)
{
    if (!in_table(input_format) || !in_table(output_format))
        return nullptr;
    return kernels[input_format * format_info_rows + output_format];
}

[[noreturn]] void refuse(int input_format, int output_format)
{
    if (input_format == SND_PCM_FORMAT_MU_LAW)
        fputs("This program does'nt support Mu-Law format.\n", stderr);
    else if (!has_codec_for(input_format))
        fputs("Unsupported input format.\n", stderr);
    else
        fprintf(stderr, "Unsupported output format \"%s\".\nSorry.\n", name_of(output_format));
    throw ProgramExit{1};
}

// source_len carried from the pack of one format to that of another. The
// product is formed in 64 bits so that no length that fits the result
// overflows on the way; a result beyond 32 bits saturates, which makes a
// buffer allocation fail cleanly instead of coming out too small.
unsigned int scale_len(int from, int to, unsigned int source_len)
{
    if (from == to)
        return source_len;
    const int num = pack_of(to), den = pack_of(from);
    // A format without a pack cannot be converted; the device set-up refuses
    // such a pair before any length of it is used.
    if (num == 0 || den == 0)
        return 0;
    const uint64_t len = uint64_t{source_len} * unsigned(num) / unsigned(den);
    return len > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(len);
}

} // namespace

int snd_pcm_hw_params_set_format_ex(snd_pcm_t *handle, snd_pcm_hw_params_t *params,
                                    _hwparams *hwparams, const int quiet_mode,
                                    const snd_pcm_stream_t)
{
    hwparams->device_format = SND_PCM_FORMAT_UNKNOWN;
    if (snd_pcm_hw_params_test_format(handle, params, hwparams->format) == 0) {
        hwparams->device_format = hwparams->format;
        return snd_pcm_hw_params_set_format(handle, params, hwparams->format);
    }

    // The deepest accepted format; among equal depths the later row wins.
    int found_bit_depth = 0;
    for (int i = 0; i < format_info_rows; ++i) {
        const auto format = static_cast<snd_pcm_format_t>(i);
        if (format_info[i].bit_depth >= found_bit_depth &&
            snd_pcm_hw_params_test_format(handle, params, format) == 0) {
            found_bit_depth = format_info[i].bit_depth;
            hwparams->device_format = format;
        }
    }
    if (hwparams->device_format < 0)
        return -1;

    if (!quiet_mode && hwparams->device_format != hwparams->format) {
        fprintf(stderr, "I/O format is \"%s\".\n", name_of(hwparams->format));
        fprintf(stderr, "Device format is \"%s\".\n", name_of(hwparams->device_format));
    }
    return snd_pcm_hw_params_set_format(handle, params, hwparams->device_format);
}

unsigned int extended_len(const _hwparams *hwparams, const unsigned int source_len)
{
    return scale_len(hwparams->format, hwparams->device_format, source_len);
}

unsigned int unextended_len(const _hwparams *hwparams, const unsigned int source_len)
{
    return scale_len(hwparams->device_format, hwparams->format, source_len);
}

_conversion choose_conversion(int input_format, int output_format)
{
    _conversion chosen{input_format, output_format, nullptr, 0, 0};
    if (input_format == output_format) {
        // Copied by ALSA's physical width rather than the table's pack, so
        // that formats the conversion does not know (µ-law on a µ-law device)
        // pass their bytes unchanged instead of being cut to nothing.
        const int width =
            snd_pcm_format_physical_width(static_cast<snd_pcm_format_t>(input_format));
        chosen.copy_bits = std::max(width, 0);
        return chosen;
    }
    chosen.kernel = kernel_of(input_format, output_format);
    if (!chosen.kernel)
        refuse(input_format, output_format);
    chosen.output_bits = pack_of(output_format);
    return chosen;
}

size_t _conversion::apply(u_char *device_buf, const u_char *read_buf, size_t samples) const
{
    if (!kernel) {
        const size_t bytes = samples * static_cast<size_t>(copy_bits) / 8;
        memcpy(device_buf, read_buf, bytes);
        return bytes;
    }
    kernel(device_buf, read_buf, samples);
    return samples * static_cast<size_t>(output_bits) / 8;
}

void require_conversion(int input_format, int output_format)
{
    choose_conversion(input_format, output_format);
}

int convert_buffer(const int input_format, const int output_format, const int channels,
                   u_char *device_buf, const u_char *read_buf, const int count)
{
    // A block of no samples passes without a look at the formats.
    const int64_t n = int64_t{channels} * count;
    if (n <= 0)
        return 0;
    const _conversion chosen = choose_conversion(input_format, output_format);
    return static_cast<int>(chosen.apply(device_buf, read_buf, static_cast<size_t>(n)));
}

} // namespace tunkit
