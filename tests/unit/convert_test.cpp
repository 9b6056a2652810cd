// SPDX-License-Identifier: MIT
// Sample conversion: the arithmetic pinned down by a table of byte-exact
// cases, an exhaustive check of every 8- and 16-bit input against a model of
// the sample values, and the composed kernels against the two-step reference.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extend.h"
#include "extend_reference.h"
#include "program_state.h"

namespace tunkit {
namespace {

// Every format that has both a reader and a writer.
constexpr int convertible_formats[] = {
    SND_PCM_FORMAT_U8,         SND_PCM_FORMAT_S16_LE,     SND_PCM_FORMAT_S16_BE,
    SND_PCM_FORMAT_U16_LE,     SND_PCM_FORMAT_U16_BE,     SND_PCM_FORMAT_S24_LE,
    SND_PCM_FORMAT_S24_BE,     SND_PCM_FORMAT_U24_LE,     SND_PCM_FORMAT_U24_BE,
    SND_PCM_FORMAT_S32_LE,     SND_PCM_FORMAT_S32_BE,     SND_PCM_FORMAT_U32_LE,
    SND_PCM_FORMAT_U32_BE,     SND_PCM_FORMAT_FLOAT_LE,   SND_PCM_FORMAT_FLOAT_BE,
    SND_PCM_FORMAT_FLOAT64_LE, SND_PCM_FORMAT_FLOAT64_BE, SND_PCM_FORMAT_S24_3LE,
    SND_PCM_FORMAT_S24_3BE,    SND_PCM_FORMAT_U24_3LE,    SND_PCM_FORMAT_U24_3BE,
    SND_PCM_FORMAT_S20_3LE,    SND_PCM_FORMAT_S20_3BE,    SND_PCM_FORMAT_U20_3LE,
    SND_PCM_FORMAT_U20_3BE,    SND_PCM_FORMAT_S18_3LE,    SND_PCM_FORMAT_S18_3BE,
    SND_PCM_FORMAT_U18_3LE,    SND_PCM_FORMAT_U18_3BE,
};

// Width in memory, padding included: S24_LE counts 4 bytes although its sample has 24 bits. A
// format packed below 8 bits would give 0, so this suits whole-byte formats only.
int sample_bytes(int format)
{
    return format_info[format].bit_pack / 8;
}

// Spaces may stand between bytes in any number, which lets the tables group samples with double
// spaces. The two digits of a byte must stay together, since they are taken as one pair.
std::vector<u_char> parse_hex(const std::string &hex)
{
    std::vector<u_char> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(u_char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Bytes come out with one space between them, whatever the spacing of the table text was.
// Comparing two such strings makes a failed check print readable bytes.
std::string to_hex(const std::vector<u_char> &bytes)
{
    std::string out;
    // Two digits and the terminating null need three of these four bytes.
    char two[4];
    for (u_char b : bytes) {
        snprintf(two, sizeof two, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += two;
    }
    return out;
}

// Also supplies the instance names of the Exhaustive suite, where googletest accepts only letters,
// digits and underscores.
std::string name(int format)
{
    return snd_pcm_format_name(static_cast<snd_pcm_format_t>(format));
}

// ---------------------------------------------------------------------------
// Byte-exact cases. Several samples per case are one block.

struct Case {
    // The text fields below hold bytes in memory order, so "34 12" as S16_LE is the sample 0x1234.
    snd_pcm_format_t in, out;
    const char *input, *expected;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be shown as the raw bytes of the struct, mostly pointers.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << name(c.in) << " -> " << name(c.out) << " " << c.input;
}

#define F(x) SND_PCM_FORMAT_##x
// To trace a row: zero in S32_LE going to U24_LE has its top bit flipped to 0x80000000, and an
// arithmetic shift by 8 gives 0xFF800000, stored as 00 00 80 FF. Each entry of convertible_formats
// needs at least one row as input and one as output, or CoversEveryReaderAndWriter fails.
const Case cases[] = {
    // widening fills zeros, narrowing drops low bits (a floor, no rounding)
    {F(S16_LE), F(S32_LE), "34 12", "00 00 34 12"},
    {F(S32_LE), F(S16_LE), "78 56 34 12  FF FF 01 00  FF FF FF FF  01 00 FF FF",
     "34 12  01 00  FF FF  FF FF"},
    {F(S16_LE), F(S24_3LE), "34 12", "00 34 12"},
    {F(S16_LE), F(S24_3BE), "34 12  FF FF", "12 34 00  FF FF 00"},
    {F(S16_LE), F(S24_LE), "34 12  FF FF", "00 34 12 00  00 FF FF FF"},
    {F(S16_LE), F(S24_BE), "34 12  FF FF", "00 12 34 00  FF FF FF 00"},
    {F(S16_LE), F(S32_BE), "34 12", "12 34 00 00"},
    {F(S16_BE), F(S32_LE), "12 34  80 00", "00 00 34 12  00 00 00 80"},
    {F(S32_LE), F(S16_BE), "78 56 34 12", "12 34"},
    {F(S32_LE), F(S24_LE), "00 00 00 80  FF FF FF 7F", "00 00 80 FF  FF FF 7F 00"},
    // unsigned formats: the midpoint is zero; the 24-bit word repeats bit 31 of the flipped value
    {F(U8), F(S32_LE), "00 80 FF", "00 00 00 80  00 00 00 00  00 00 00 7F"},
    {F(U8), F(S16_LE), "80 00 FF", "00 00  00 80  00 7F"},
    {F(U8), F(FLOAT_LE), "80 00", "00 00 00 00  00 00 80 BF"},
    {F(S16_LE), F(U8), "00 00  FF FF  00 80  FF 7F", "80 7F 00 FF"},
    {F(S16_LE), F(U16_BE), "00 00", "80 00"},
    {F(S16_LE), F(U16_LE), "00 00  00 80", "00 80  00 00"},
    {F(U16_LE), F(S32_LE), "00 80  FF FF  00 00", "00 00 00 00  00 00 FF 7F  00 00 00 80"},
    {F(U16_BE), F(S32_LE), "80 00", "00 00 00 00"},
    {F(S32_LE), F(U24_LE), "00 00 00 00  00 00 00 80", "00 00 80 FF  00 00 00 00"},
    {F(S32_LE), F(U24_BE), "00 00 00 00", "FF 80 00 00"},
    {F(S16_LE), F(U32_LE), "00 00", "00 00 00 80"},
    {F(S16_LE), F(U32_BE), "00 00", "80 00 00 00"},
    {F(S16_LE), F(U24_3LE), "00 00", "00 00 80"},
    {F(S16_LE), F(U24_3BE), "00 00", "80 00 00"},
    {F(U24_LE), F(S32_LE), "00 00 80 00", "00 00 00 00"},
    {F(U24_BE), F(S32_LE), "00 80 00 00", "00 00 00 00"},
    {F(U32_LE), F(S32_LE), "00 00 00 80  FF FF FF FF", "00 00 00 00  FF FF FF 7F"},
    {F(U32_BE), F(S32_LE), "80 00 00 00", "00 00 00 00"},
    {F(U24_3LE), F(S32_LE), "00 00 80", "00 00 00 00"},
    {F(U24_3BE), F(S32_LE), "80 00 00", "00 00 00 00"},
    // the sample of a 24-bit word is its low three bytes; the top byte is ignored
    {F(S24_LE), F(S32_LE), "56 34 12 AB  FF FF FF 00", "00 56 34 12  00 FF FF FF"},
    {F(S24_BE), F(S32_LE), "AB 12 34 56", "00 56 34 12"},
    {F(S32_BE), F(S32_LE), "12 34 56 78", "78 56 34 12"},
    {F(S24_3LE), F(S32_LE), "56 34 12", "00 56 34 12"},
    {F(S24_3BE), F(S32_LE), "12 34 56", "00 56 34 12"},
    // 20- and 18-bit fields: the sample is the low bits, the rest repeats the sign
    {F(S20_3LE), F(S32_LE), "FF FF 07  00 00 F8  00 00 08",
     "00 F0 FF 7F  00 00 00 80  00 00 00 80"},
    {F(S32_LE), F(S20_3LE), "00 00 00 80  FF FF FF 7F  FF FF FF FF",
     "00 00 F8  FF FF 07  FF FF FF"},
    {F(S20_3BE), F(S32_LE), "07 FF FF", "00 F0 FF 7F"},
    {F(S32_LE), F(S20_3BE), "FF FF FF 7F", "07 FF FF"},
    {F(U20_3LE), F(S32_LE), "00 00 08", "00 00 00 00"},
    {F(U20_3BE), F(S32_LE), "08 00 00", "00 00 00 00"},
    {F(S32_LE), F(U20_3LE), "00 00 00 00", "00 00 F8"},
    {F(S32_LE), F(U20_3BE), "00 00 00 00", "F8 00 00"},
    {F(S18_3LE), F(S32_LE), "FF FF 01  00 00 FE", "00 C0 FF 7F  00 00 00 80"},
    {F(S32_LE), F(S18_3LE), "FF FF FF 7F  00 00 00 80", "FF FF 01  00 00 FE"},
    {F(S18_3BE), F(S32_LE), "01 FF FF", "00 C0 FF 7F"},
    {F(S32_LE), F(S18_3BE), "FF FF FF 7F", "01 FF FF"},
    {F(U18_3LE), F(S32_LE), "00 00 02", "00 00 00 00"},
    {F(U18_3BE), F(S32_LE), "02 00 00", "00 00 00 00"},
    {F(S32_LE), F(U18_3LE), "00 00 00 00", "00 00 FE"},
    {F(S32_LE), F(U18_3BE), "00 00 00 00", "FE 00 00"},
    // integer to float is l / 2^31, rounded to nearest (ties to even) in single precision
    {F(S16_LE), F(FLOAT_LE), "00 80  FF 7F", "00 00 80 BF  00 FE 7F 3F"},
    {F(S32_LE), F(FLOAT_LE), "FF FF FF 7F  40 FF FF 7F  41 FF FF 7F",
     "00 00 80 3F  FE FF 7F 3F  FF FF 7F 3F"},
    {F(S16_LE), F(FLOAT_BE), "00 40", "3F 00 00 00"},
    {F(S16_LE), F(FLOAT64_LE), "00 C0", "00 00 00 00 00 00 E0 BF"},
    {F(S32_LE), F(FLOAT64_LE), "01 00 00 00", "00 00 00 00 00 00 00 3E"},
    // float to integer clamps at full scale and truncates toward zero; NaN is 0
    {F(FLOAT_LE), F(S16_LE), "00 00 80 3F  00 00 80 BF", "FF 7F  00 80"},
    {F(FLOAT_LE), F(S32_LE),
     "00 00 80 3F  00 00 80 BF  00 00 00 40  00 00 00 C0  00 00 C0 7F  00 00 80 7F  00 00 80 FF",
     "FF FF FF 7F  00 00 00 80  FF FF FF 7F  00 00 00 80  00 00 00 00  FF FF FF 7F  00 00 00 80"},
    {F(FLOAT_LE), F(S32_LE),
     "00 00 00 3F  00 00 40 BF  00 00 80 2F  00 00 80 AF  00 00 40 30  00 00 40 B0",
     "00 00 00 40  00 00 00 A0  00 00 00 00  00 00 00 00  01 00 00 00  FF FF FF FF"},
    {F(FLOAT_BE), F(S16_LE), "3F 80 00 00", "FF 7F"},
    {F(FLOAT64_LE), F(S32_LE),
     "00 00 00 00 00 00 F0 3F  00 00 00 00 00 00 F0 BF  00 00 00 00 00 00 E0 3F  00 00 00 00 00 00 "
     "F8 7F  "
     "00 00 C0 FF FF FF EF 3F  00 00 00 00 00 00 00 40",
     "FF FF FF 7F  00 00 00 80  00 00 00 40  00 00 00 00  FF FF FF 7F  FF FF FF 7F"},
    {F(FLOAT64_BE), F(S32_LE), "3F E0 00 00 00 00 00 00", "00 00 00 40"},
    // float to float keeps the value, out of range included
    {F(FLOAT_LE), F(FLOAT64_BE), "00 00 80 3F  00 00 00 3F",
     "3F F0 00 00 00 00 00 00  3F E0 00 00 00 00 00 00"},
    {F(FLOAT_LE), F(FLOAT64_LE), "00 00 C0 3F", "00 00 00 00 00 00 F8 3F"},
    {F(FLOAT64_LE), F(FLOAT_BE), "00 00 00 00 00 00 F8 3F  00 00 40 00 00 00 F0 3F",
     "3F C0 00 00  3F 80 00 00"},
    {F(FLOAT_LE), F(FLOAT_BE), "00 00 C0 3F  00 00 C0 7F", "3F C0 00 00  7F C0 00 00"},
    {F(FLOAT64_LE), F(FLOAT64_BE), "00 00 00 00 00 00 08 C0", "C0 08 00 00 00 00 00 00"},
};
#undef F

class Golden : public testing::TestWithParam<Case> {};

// Runs both convert_buffer and the reference against the same expected bytes. The random
// comparison further down relies on the reference, so it is pinned here as well.
TEST_P(Golden, ConvertsToExactBytes)
{
    const Case &c = GetParam();
    const std::vector<u_char> src = parse_hex(c.input);
    const std::vector<u_char> want = parse_hex(c.expected);
    // The block is mono, so the frame count equals the sample count.
    const int count = int(src.size()) / sample_bytes(c.in);
    // The division above drops a remainder. Multiplying back catches a row whose text ends inside
    // a sample, and the next check catches an expected text with a different number of samples.
    ASSERT_EQ(src.size(), size_t(count * sample_bytes(c.in)));
    ASSERT_EQ(want.size(), size_t(count * sample_bytes(c.out)));

    std::vector<u_char> fast(want.size()), plain(want.size());
    // The return value is the number of bytes written, not the number of frames.
    EXPECT_EQ(convert_buffer(c.in, c.out, 1, fast.data(), src.data(), count), int(want.size()));
    EXPECT_EQ(to_hex(fast), to_hex(want));
    EXPECT_EQ(reference::convert(c.in, c.out, 1, plain.data(), src.data(), count),
              int(want.size()));
    EXPECT_EQ(to_hex(plain), to_hex(want));
}

// The prefix makes the suite name Conversion/Golden, which keeps it apart from the plain Golden
// suite of the next test.
INSTANTIATE_TEST_SUITE_P(Conversion, Golden, testing::ValuesIn(cases));

// Guards the table itself: a format added to convertible_formats without rows in both directions
// is reported by name.
TEST(Golden, CoversEveryReaderAndWriter)
{
    for (int format : convertible_formats) {
        bool read = false, written = false;
        for (const Case &c : cases) {
            // The flags gather over the whole table, because the row that reads a format is
            // usually not the one that writes it.
            read |= c.in == format;
            written |= c.out == format;
        }
        EXPECT_TRUE(read) << name(format);
        EXPECT_TRUE(written) << name(format);
    }
}

// ---------------------------------------------------------------------------
// Every 8- and 16-bit sample into every writer, against a model that works on
// sample values: scale by a power of two (floor when narrowing), offset the
// unsigned formats by half their range, sign-extend the field to its container.

struct Layout {
    // For Single and Double the bits field is 0 and is_unsigned is false. model_write returns
    // before it would use either of them.
    enum Kind { Integer, Single, Double } kind;
    int bits;  // bits of resolution
    int bytes; // bytes in memory
    bool big_endian;
    bool is_unsigned;
};

// Written out by hand instead of being derived from format_info, so the model does not inherit a
// mistake from a table that the conversion side may use.
Layout layout_of(int format)
{
    using K = Layout::Kind;
    switch (format) {
    case SND_PCM_FORMAT_U8:
        return {K::Integer, 8, 1, false, true};
    case SND_PCM_FORMAT_S16_LE:
        return {K::Integer, 16, 2, false, false};
    case SND_PCM_FORMAT_S16_BE:
        return {K::Integer, 16, 2, true, false};
    case SND_PCM_FORMAT_U16_LE:
        return {K::Integer, 16, 2, false, true};
    case SND_PCM_FORMAT_U16_BE:
        return {K::Integer, 16, 2, true, true};
    // 24 bits in a 4-byte word leave 8 spare bits, unlike the packed 3-byte variants further down.
    case SND_PCM_FORMAT_S24_LE:
        return {K::Integer, 24, 4, false, false};
    case SND_PCM_FORMAT_S24_BE:
        return {K::Integer, 24, 4, true, false};
    case SND_PCM_FORMAT_U24_LE:
        return {K::Integer, 24, 4, false, true};
    case SND_PCM_FORMAT_U24_BE:
        return {K::Integer, 24, 4, true, true};
    case SND_PCM_FORMAT_S32_LE:
        return {K::Integer, 32, 4, false, false};
    case SND_PCM_FORMAT_S32_BE:
        return {K::Integer, 32, 4, true, false};
    case SND_PCM_FORMAT_U32_LE:
        return {K::Integer, 32, 4, false, true};
    case SND_PCM_FORMAT_U32_BE:
        return {K::Integer, 32, 4, true, true};
    case SND_PCM_FORMAT_FLOAT_LE:
        return {K::Single, 0, 4, false, false};
    case SND_PCM_FORMAT_FLOAT_BE:
        return {K::Single, 0, 4, true, false};
    case SND_PCM_FORMAT_FLOAT64_LE:
        return {K::Double, 0, 8, false, false};
    case SND_PCM_FORMAT_FLOAT64_BE:
        return {K::Double, 0, 8, true, false};
    case SND_PCM_FORMAT_S24_3LE:
        return {K::Integer, 24, 3, false, false};
    case SND_PCM_FORMAT_S24_3BE:
        return {K::Integer, 24, 3, true, false};
    case SND_PCM_FORMAT_U24_3LE:
        return {K::Integer, 24, 3, false, true};
    case SND_PCM_FORMAT_U24_3BE:
        return {K::Integer, 24, 3, true, true};
    // The 20-bit fields leave 4 spare bits in their 3 bytes, and the 18-bit ones below leave 6.
    case SND_PCM_FORMAT_S20_3LE:
        return {K::Integer, 20, 3, false, false};
    case SND_PCM_FORMAT_S20_3BE:
        return {K::Integer, 20, 3, true, false};
    case SND_PCM_FORMAT_U20_3LE:
        return {K::Integer, 20, 3, false, true};
    case SND_PCM_FORMAT_U20_3BE:
        return {K::Integer, 20, 3, true, true};
    case SND_PCM_FORMAT_S18_3LE:
        return {K::Integer, 18, 3, false, false};
    case SND_PCM_FORMAT_S18_3BE:
        return {K::Integer, 18, 3, true, false};
    case SND_PCM_FORMAT_U18_3LE:
        return {K::Integer, 18, 3, false, true};
    case SND_PCM_FORMAT_U18_3BE:
        return {K::Integer, 18, 3, true, true};
    // ADD_FAILURE records the failure but does not leave the function, so a layout with nonzero
    // sizes is still returned for the caller to go on with.
    default:
        ADD_FAILURE() << "no layout for " << name(format);
        return {K::Integer, 8, 1, false, false};
    }
}

// The bytes of the low 8 * bytes bits of word, in the layout's order.
void put_bytes(u_char *p, uint64_t word, const Layout &layout)
{
    // The loop goes from the lowest byte up and big-endian layouts mirror the position: for 0x1234
    // in two bytes, 0x34 lands in p[1] and 0x12 in p[0].
    for (int i = 0; i < layout.bytes; ++i)
        p[layout.big_endian ? layout.bytes - 1 - i : i] = u_char(word >> (8 * i));
}

// The sample value s (of in_bits resolution, signed) in the output layout.
void model_write(u_char *p, int64_t s, int in_bits, const Layout &out)
{
    // Divides by 2^(in_bits - 1), so full negative scale is exactly -1.0: for 16 bits, -32768
    // gives -1.0 and 16384 gives 0.5.
    const double fraction = std::ldexp(double(s), 1 - in_bits);
    if (out.kind == Layout::Single) {
        // Exact for the 8- and 16-bit samples used here, since they fit in the 24 significant bits
        // of a float. Wider input would be rounded at this point.
        const float f = float(fraction);
        uint32_t w;
        // Copies the bit pattern, so that put_bytes can order a float like any integer word.
        memcpy(&w, &f, sizeof w);
        put_bytes(p, w, out);
        return;
    }
    if (out.kind == Layout::Double) {
        uint64_t w;
        memcpy(&w, &fraction, sizeof w);
        put_bytes(p, w, out);
        return;
    }
    // Widening multiplies because s may be negative, where a left shift was undefined before
    // C++20. Narrowing needs the floor: -1 from 16 to 8 bits is -1/256, which floors to -1 and
    // becomes 7F in U8. Truncation toward zero would give 80.
    int64_t v = out.bits >= in_bits
                    ? s * (int64_t{1} << (out.bits - in_bits))
                    : int64_t(std::floor(std::ldexp(double(s), out.bits - in_bits)));
    // Moves zero to the midpoint, for example 0 to 0x80 in U8 or to 0x800000 in a 24-bit format.
    if (out.is_unsigned)
        v += int64_t{1} << (out.bits - 1);
    // Cuts a negative value down to its two's complement field, so the test of the top bit below
    // sees the field alone.
    uint64_t field = uint64_t(v) & ((uint64_t{1} << out.bits) - 1);
    // This applies to unsigned formats too: zero in U18_3LE is 0x20000, its top bit is set, and
    // the three bytes become 00 00 FE. Where a container has no spare bits, put_bytes drops the
    // added ones.
    if (field >> (out.bits - 1))
        field |= ~uint64_t{0} << out.bits; // the container's spare bits repeat the top bit
    put_bytes(p, field, out);
}

class Exhaustive : public testing::TestWithParam<int> {};

// Builds one block holding each bit pattern of the input format once, converts it in a single call
// per output format and compares it with the model.
TEST_P(Exhaustive, EveryInputValueIntoEveryWriter)
{
    const int in = GetParam();
    const Layout li = layout_of(in);
    // A float layout has 0 bits and would quietly shrink the test to a single value.
    ASSERT_GT(li.bits, 0);
    // 256 patterns for 8 bits, 65536 for 16.
    const int values = 1 << li.bits;
    std::vector<u_char> src(size_t(values) * li.bytes);
    std::vector<int64_t> sample(values);
    for (int raw = 0; raw < values; ++raw) {
        put_bytes(&src[size_t(raw) * li.bytes], uint64_t(raw), li);
        // Half the range separates the two readings of a pattern. Raw 0x8000 in 16 bits is 0 when
        // unsigned, and 32768 - 65536 = -32768 when signed.
        const int64_t half = int64_t{1} << (li.bits - 1);
        sample[raw] = li.is_unsigned ? raw - half : (raw >= half ? raw - 2 * half : raw);
    }
    for (int out : convertible_formats) {
        // Equal formats are a plain copy, which has its own test below.
        if (out == in)
            continue;
        const Layout lo = layout_of(out);
        std::vector<u_char> want(size_t(values) * lo.bytes), got(want.size());
        for (int raw = 0; raw < values; ++raw)
            model_write(&want[size_t(raw) * lo.bytes], sample[raw], li.bits, lo);
        ASSERT_EQ(convert_buffer(in, out, 1, got.data(), src.data(), values), int(want.size()));
        // Whole blocks are compared first. The slow search with its hex strings runs only after a
        // mismatch, to name the first raw value that differs.
        if (got == want)
            continue;
        for (int raw = 0; raw < values; ++raw) {
            // Signed, because it is added to vector iterators.
            const ptrdiff_t at = ptrdiff_t(raw) * lo.bytes;
            const std::vector<u_char> w(want.begin() + at, want.begin() + at + lo.bytes);
            const std::vector<u_char> g(got.begin() + at, got.begin() + at + lo.bytes);
            ASSERT_EQ(to_hex(g), to_hex(w)) << name(in) << " raw " << raw << " -> " << name(out);
        }
    }
}

// Limited to the narrow formats: a 24-bit input would already mean over 16 million samples for
// each writer.
INSTANTIATE_TEST_SUITE_P(Conversion, Exhaustive,
                         testing::Values(SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
                                         SND_PCM_FORMAT_S16_BE, SND_PCM_FORMAT_U16_LE,
                                         SND_PCM_FORMAT_U16_BE),
                         [](const auto &instance) { return name(instance.param); });

// ---------------------------------------------------------------------------
// The kernels against the reference on random data, for every pair, with
// block lengths that leave every possible remainder after the vector loops.

// A signalling NaN may come out quieted or not, depending on whether the
// compiler folds the float -> double -> float round trip; the sample formats
// carry quiet NaNs only, so random float input is made of those.
void quiet_nans(int format, std::vector<u_char> &buf)
{
    // Works on the buffer in place and leaves integer formats alone, where any bit pattern is a
    // valid sample.
    const Layout layout = layout_of(format);
    if (layout.kind == Layout::Integer)
        return;
    // In a big-endian sample the sign byte comes first, in a little-endian one last. The quiet bit
    // is in its neighbour, at 0x40 for a float and at 0x08 for a double, whose exponent reaches
    // four bits into that byte.
    const int top = layout.big_endian ? 0 : layout.bytes - 1;  // sign and high exponent bits
    const int next = layout.big_endian ? 1 : layout.bytes - 2; // low exponent bits, quiet bit
    const u_char quiet = layout.kind == Layout::Single ? 0x40 : 0x08; // the top mantissa bit
    // The test looks at seven exponent bits, not the full exponent, so it catches more than NaNs.
    // Infinity 0x7F800000 turns into the NaN 0x7FC00000, and the finite 0x7F000000 into
    // 0x7F400000. Both remain usable input, but the random data therefore holds no infinities.
    for (size_t i = 0; i < buf.size(); i += layout.bytes)
        if ((buf[i + top] & 0x7F) == 0x7F)
            buf[i + next] |= quiet;
}

// Covers 29 x 28 = 812 ordered pairs with 43 shapes each. The expected bytes come from the
// reference, so this shows agreement, while the golden table fixes the actual values.
TEST(Kernels, MatchTheTwoStepConversionOnEveryPair)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(253);
    struct Shape {
        int channels, count;
    };
    // The long blocks vary the channel count at 253 frames, giving 253, 506 and 2783 samples. The
    // mono blocks of 1 to 40 samples added next include those too short to fill a vector.
    std::vector<Shape> shapes = {{1, 253}, {2, 253}, {11, 253}};
    for (int count = 1; count <= 40; ++count)
        shapes.push_back({1, count});

    for (int in : convertible_formats) {
        for (int out : convertible_formats) {
            if (in == out)
                continue;
            for (const Shape &shape : shapes) {
                const size_t n = size_t(shape.channels) * shape.count;
                std::vector<u_char> src(n * sample_bytes(in));
                // Random bytes also fill the spare bits of padded formats, which a reader has to
                // ignore or both sides would disagree.
                for (auto &b : src)
                    b = u_char(random());
                quiet_nans(in, src);
                // Both outputs start from the same filler, so a sample that one side fails to
                // write keeps its A5 bytes and differs from the other side.
                std::vector<u_char> fast(n * sample_bytes(out), 0xA5), plain(fast);
                const int written =
                    convert_buffer(in, out, shape.channels, fast.data(), src.data(), shape.count);
                EXPECT_EQ(written, reference::convert(in, out, shape.channels, plain.data(),
                                                      src.data(), shape.count));
                // Checked apart from the comparison with the reference, since both could return
                // the same wrong length. The assertions stop at the first bad shape instead of
                // printing thousands of dumps.
                ASSERT_EQ(written, int(fast.size()));
                ASSERT_EQ(to_hex(fast), to_hex(plain)) << name(in) << " -> " << name(out) << ", "
                                                       << shape.channels << " x " << shape.count;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Equal formats, empty blocks and refusals.

TEST(ConvertBuffer, EqualFormatsCopyTheBlockByPhysicalWidth)
{
    // The expected bytes are written out because a sample may be smaller than a byte: 2 channels
    // of 3 IMA ADPCM frames are 6 samples of 4 bits, or 3 bytes. S8 and Mu-Law are copied here
    // although the refusal table rejects them in conversions.
    struct Copy {
        snd_pcm_format_t format;
        int channels, count, bytes;
    } copies[] = {
        {SND_PCM_FORMAT_S16_LE, 2, 3, 12},     {SND_PCM_FORMAT_S8, 1, 5, 5},
        {SND_PCM_FORMAT_MU_LAW, 2, 4, 8},      {SND_PCM_FORMAT_S24_3BE, 1, 3, 9},
        {SND_PCM_FORMAT_FLOAT64_BE, 1, 2, 16}, {SND_PCM_FORMAT_IMA_ADPCM, 2, 3, 3},
    };
    for (const Copy &c : copies) {
        std::vector<u_char> src(size_t(c.bytes));
        // Gives 11, 22, 33 and so on. The longest block has 16 bytes, and the last wraps from
        // 0x110 to 0x10, so the values within a block stay distinct.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = u_char(0x11 * (i + 1));
        // One byte more than the copy needs, as a guard that must still be A5 afterwards.
        std::vector<u_char> dst(src.size() + 1, 0xA5);
        EXPECT_EQ(convert_buffer(c.format, c.format, c.channels, dst.data(), src.data(), c.count),
                  c.bytes)
            << name(c.format);
        EXPECT_EQ(std::vector<u_char>(dst.begin(), dst.end() - 1), src) << name(c.format);
        EXPECT_EQ(dst.back(), 0xA5) << name(c.format);
    }
}

// An empty block has to return 0 before the formats are looked at.
TEST(ConvertBuffer, EmptyBlockWritesNothingEvenForAnUnsupportedPair)
{
    const u_char src[4] = {1, 2, 3, 4};
    u_char dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(convert_buffer(SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S32_LE, 2, dst, src, 0), 0);
    // S8 has no reader, so with samples to convert this pair would end the program. Zero channels
    // make the block empty despite a count of 4.
    EXPECT_EQ(convert_buffer(SND_PCM_FORMAT_S8, SND_PCM_FORMAT_S16_LE, 0, dst, src, 4), 0);
    EXPECT_EQ(convert_buffer(SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_MU_LAW, 1, dst, src, 0), 0);
    EXPECT_THAT(dst, testing::Each(9));
}

struct Refusal {
    int in, out;
    const char *message;
};

// Messages are compared whole, line breaks and spelling included. A-Law to Mu-Law has neither a
// reader nor a writer and gets the input message, so the input format has to be checked first.
const Refusal refusals[] = {
    {SND_PCM_FORMAT_S8, SND_PCM_FORMAT_S16_LE, "Unsupported input format.\n"},
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S8,
     "Unsupported output format \"signed 8bit\".\nSorry.\n"},
    {SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_S16_LE, "This program does'nt support Mu-Law format.\n"},
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_MU_LAW,
     "Unsupported output format \"Mu-Law\".\nSorry.\n"},
    {SND_PCM_FORMAT_A_LAW, SND_PCM_FORMAT_MU_LAW, "Unsupported input format.\n"},
    {SND_PCM_FORMAT_DSD_U8, SND_PCM_FORMAT_S16_LE, "Unsupported input format.\n"},
    {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_DSD_U8,
     "Unsupported output format \"unknown\".\nSorry.\n"},
};

TEST(ConvertBuffer, RefusesPairsWithoutReaderOrWriter)
{
    const u_char src[8] = {};
    u_char dst[8];
    for (const Refusal &r : refusals) {
        // A refusal ends the program instead of returning an error, so the call goes through
        // ending_of, which yields the exit status and the reported text.
        const auto ending =
            testing_support::ending_of([&] { convert_buffer(r.in, r.out, 1, dst, src, 1); });
        EXPECT_EQ(ending.status, 1) << name(r.in) << " -> " << name(r.out);
        EXPECT_EQ(ending.report, r.message) << name(r.in) << " -> " << name(r.out);
    }
}

// Uses the same table as the test above, so a check made ahead of time and the conversion itself
// must refuse a pair with the same words.
TEST(RequireConversion, GivesTheRefusalOfConvertBuffer)
{
    for (const Refusal &r : refusals) {
        const auto ending = testing_support::ending_of([&r] { require_conversion(r.in, r.out); });
        EXPECT_EQ(ending.status, 1) << name(r.in) << " -> " << name(r.out);
        EXPECT_EQ(ending.report, r.message) << name(r.in) << " -> " << name(r.out);
    }
}

// There is nothing to compare: a refusal would end the program, so coming back from each call is
// the success.
TEST(RequireConversion, ReturnsForEqualOrConvertibleFormats)
{
    // Equal formats need neither reader nor writer. Mu-Law and S8 pass here although both are
    // refused when paired with S16_LE.
    require_conversion(SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_MU_LAW);
    require_conversion(SND_PCM_FORMAT_S8, SND_PCM_FORMAT_S8);
    for (int in : convertible_formats)
        for (int out : convertible_formats)
            require_conversion(in, out);
}

} // namespace
} // namespace tunkit
