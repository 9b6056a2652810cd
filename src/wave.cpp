// SPDX-License-Identifier: MIT
// RIFF WAVE and RF64: the header reader of file playback and the header
// writer of capture. The reader consumes its input strictly in order, so it
// works on pipes; chunks it does not use are read and thrown away.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <source_location>
#include <span>
#include <vector>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// The tail that the standard sub-format GUIDs for PCM and IEEE float share.
constexpr std::array<uint8_t, 14> wave_guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Unused chunks are discarded in pieces of at most this many bytes, so a
// bogus chunk length costs reading time, never memory.
constexpr size_t wave_discard_piece = 64 * 1024;

constexpr uint32_t wave_max_length = 0x7FFFFFFF;

// A chunk is held whole before it is used or thrown away; one longer than
// this once made even cannot be, and is refused before any of it is read.
constexpr uint64_t wave_max_chunk = 0xFFFFFFFF;

bool same_code(std::span<const u_char> bytes, size_t offset, const char (&code)[5])
{
    return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, code, 4) == 0;
}

// Chunk bodies are followed by a pad byte when their length is odd.
uint64_t padded(uint64_t len)
{
    return len == UINT64_MAX ? len : len + (len & 1);
}

} // namespace

void tell_format_change(snd_pcm_format_t format, const char *warning)
{
    if (hwparams.format != SND_PCM_FORMAT_U8 && hwparams.format != format)
        fputs(_(warning), stderr);
}

size_t test_wavefile_read(int fd, u_char *buffer, size_t *size, size_t reqsize, int line)
{
    if (*size >= reqsize)
        return *size;
    const size_t missing = reqsize - *size;
    errno = 0;
    if (safe_read(fd, buffer + *size, missing) != static_cast<ssize_t>(missing)) {
        // The input ended, or the system refused the read and says why.
        if (errno == 0)
            fatal("read error (called from line %i)", line);
        fatal("read error (called from line %i): %s", line, strerror(errno));
    }
    *size = reqsize;
    return *size;
}

namespace {

// Reads a RIFF chunk list strictly in order: first the bytes already read
// with the header area, then the input. The not yet parsed bytes are held at
// the front of a growable buffer. A chunk too large to be held is reported
// for `owner`, the reader that uses the list.
class RiffReader {
public:
    RiffReader(int input, std::span<const u_char> read_ahead, std::source_location owner)
        : fd_(input), size_(read_ahead.size()), owner_(owner)
    {
        grow(size_);
        std::copy(read_ahead.begin(), read_ahead.end(), buffer_.begin());
    }

    // The bytes held, the next one first.
    std::span<const u_char> held() const { return {buffer_.data(), size_}; }

    // Makes the first `want` bytes held, reading what is missing; a short
    // input is fatal, reported with the line of `where`.
    std::span<const u_char> fill(size_t want,
                                 std::source_location where = std::source_location::current())
    {
        grow(want);
        test_wavefile_read(fd_, buffer_.data(), &size_, want, static_cast<int>(where.line()));
        return held();
    }

    void drop(size_t count)
    {
        std::copy(buffer_.begin() + static_cast<ptrdiff_t>(count),
                  buffer_.begin() + static_cast<ptrdiff_t>(size_), buffer_.begin());
        size_ -= count;
    }

    // Takes the next chunk header.
    WaveChunkHeader next_chunk(std::source_location where = std::source_location::current())
    {
        const auto chunk = load<WaveChunkHeader>(fill(sizeof(WaveChunkHeader), where));
        drop(sizeof(WaveChunkHeader));
        return chunk;
    }

    // Refuses a chunk body that could not be held at once.
    void holdable(uint64_t len) const
    {
        if (len > wave_max_chunk)
            fatal(Site(N_("not enough memory"), owner_));
    }

    // Reads and throws away `len` bytes, in pieces.
    void discard(uint64_t len, std::source_location where = std::source_location::current())
    {
        holdable(len);
        while (len > 0) {
            const auto piece = static_cast<size_t>(std::min<uint64_t>(len, wave_discard_piece));
            fill(piece, where);
            drop(piece);
            len -= piece;
        }
    }

private:
    void grow(size_t want)
    {
        if (buffer_.size() >= want)
            return;
        try {
            buffer_.resize(want);
        } catch (const std::bad_alloc &) {
            fatal(Site(N_("not enough memory"), owner_));
        }
    }

    int fd_;
    std::vector<u_char> buffer_;
    size_t size_; // bytes held
    std::source_location owner_;
};

// Skips the chunks before `fmt ` (a `data` chunk included); returns the
// length of its body, made even.
uint64_t find_fmt(RiffReader &riff)
{
    for (;;) {
        const WaveChunkHeader chunk = riff.next_chunk();
        const uint64_t len = padded(chunk.length);
        if (chunk.type == WAV_FMT)
            return len;
        riff.discard(len);
    }
}

// The format tag of a `fmt ` body of `len` bytes: that of the sub-format for
// the extensible form. Refusals are reported for `where`.
uint16_t fmt_tag(std::span<const u_char> body, uint64_t len, std::source_location where)
{
    const auto fmt = load<WaveFmtBody>(body);
    uint16_t format = fmt.format;
    if (format == WAV_FMT_EXTENSIBLE) {
        if (len < sizeof(WaveFmtExtensibleBody))
            fatal(Site(N_("unknown length of extensible 'fmt ' chunk (read %llu, should be %u at "
                          "least)"),
                       where),
                  static_cast<unsigned long long>(len),
                  static_cast<unsigned>(sizeof(WaveFmtExtensibleBody)));
        const auto ext = load<WaveFmtExtensibleBody>(body);
        if (!std::equal(wave_guid_tail.begin(), wave_guid_tail.end(), ext.guid_tag))
            fatal(Site(N_("wrong format tag in extensible 'fmt ' chunk"), where));
        format = ext.guid_format;
    }
    if (format != WAV_FMT_PCM && format != WAV_FMT_IEEE_FLOAT)
        fatal(
            Site(N_("can't play WAVE-file format 0x%04x which is not PCM or FLOAT encoded"), where),
            static_cast<unsigned>(format));
    return format;
}

// The sample format from the bits per sample (and the bytes per sample for
// 24 bits); the tag tells float from integer at 32 bits. A change from the
// format in force is told.
snd_pcm_format_t file_sample_format(const WaveFmtBody &fmt, uint16_t tag,
                                    std::source_location where)
{
    switch (fmt.bit_p_spl) {
    case 8:
        tell_format_change(SND_PCM_FORMAT_U8, N_("Warning: format is changed to U8\n"));
        return SND_PCM_FORMAT_U8;
    case 16:
        tell_format_change(SND_PCM_FORMAT_S16_LE, N_("Warning: format is changed to S16_LE\n"));
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        if (fmt.byte_p_spl / fmt.channels == 3) {
            tell_format_change(SND_PCM_FORMAT_S24_3LE,
                               N_("Warning: format is changed to S24_3LE\n"));
            return SND_PCM_FORMAT_S24_3LE;
        }
        if (fmt.byte_p_spl / fmt.channels == 4) {
            tell_format_change(SND_PCM_FORMAT_S24_LE, N_("Warning: format is changed to S24_LE\n"));
            return SND_PCM_FORMAT_S24_LE;
        }
        fatal(Site(N_(" can't play WAVE-files with sample %d bits in %d bytes wide (%d channels)"),
                   where),
              static_cast<int>(fmt.bit_p_spl), static_cast<int>(fmt.byte_p_spl),
              static_cast<int>(fmt.channels));
    case 32:
        return tag == WAV_FMT_IEEE_FLOAT ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S32_LE;
    default:
        fatal(Site(N_(" can't play WAVE-files with sample %d bits wide"), where),
              static_cast<int>(fmt.bit_p_spl));
    }
}

// Reads the `fmt ` body of `len` bytes into `found`. Refusals are reported
// for `where`.
void take_fmt(RiffReader &riff, uint64_t len, std::source_location where, HeaderStream &found)
{
    riff.holdable(len);
    if (len < sizeof(WaveFmtBody))
        fatal(Site(N_("unknown length of 'fmt ' chunk (read %llu, should be %u at least)"), where),
              static_cast<unsigned long long>(len), static_cast<unsigned>(sizeof(WaveFmtBody)));
    // Only the first 40 bytes of the body mean anything to us; the rest of an
    // oversized body is thrown away like any unused chunk.
    const auto kept = static_cast<size_t>(std::min<uint64_t>(len, sizeof(WaveFmtExtensibleBody)));
    const std::span<const u_char> body = riff.fill(kept);
    const auto fmt = load<WaveFmtBody>(body);
    const uint16_t tag = fmt_tag(body, len, where);
    if (fmt.channels < 1)
        fatal(Site(N_("can't play WAVE-files with %d tracks"), where),
              static_cast<int>(fmt.channels));
    found.channels = fmt.channels;
    found.format = file_sample_format(fmt, tag, where);
    found.rate = fmt.sample_fq;
    riff.drop(kept);
    riff.discard(len - kept);
}

// Skips the chunks up to `data` and takes its length into `found`; the
// sample bytes already held go to the start of `_buffer`, their count is the
// result. A length of 0xFFFFFFFF stands for dataChunkSize, the length of an
// RF64 file's ds64 chunk, when that is not 0; a length beyond what a WAVE
// file holds gives no bound.
ssize_t take_data(RiffReader &riff, u_char *_buffer, uint64_t dataChunkSize, HeaderStream &found)
{
    for (;;) {
        const WaveChunkHeader chunk = riff.next_chunk();
        uint64_t len = chunk.length;
        if (chunk.length == 0xFFFFFFFF && dataChunkSize != 0)
            len = dataChunkSize;
        if (chunk.type == WAV_DATA) {
            found.data_bytes = len < wave_max_length - 1 ? static_cast<off64_t>(len) : INT64_MAX;
            const std::span<const u_char> samples = riff.held();
            std::copy(samples.begin(), samples.end(), _buffer);
            return static_cast<ssize_t>(samples.size());
        }
        riff.discard(padded(len));
    }
}

} // namespace

// The whole ds64 chunk lies in the bytes already read: nothing more is read.
ssize_t test_wave64file(int fd, u_char *_buffer, size_t *size, uint64_t &dataChunkSize)
{
    const std::span<const u_char> head(_buffer, *size);
    if (head.size() < 36)
        return -1;
    const auto riff_size = load<uint32_t>(head, 4);
    if (riff_size != 0xFFFFFFFF) {
        fprintf(stderr, "check1 %lx\n", static_cast<unsigned long>(riff_size));
        return -1;
    }
    if (!same_code(head, 8, "WAVE")) {
        fputs("check2\n", stderr);
        return -1;
    }
    RiffReader riff(fd, head.subspan(sizeof(WaveHeader)), std::source_location::current());
    if (!same_code(riff.held(), 0, "ds64")) {
        fputs("check3\n", stderr);
        return -1;
    }
    const WaveChunkHeader ds64 = riff.next_chunk();
    if (ds64.length > 108 || ds64.length > riff.held().size()) {
        fputs("check4\n", stderr);
        return -1;
    }
    const std::span<const u_char> body = riff.held();
    dataChunkSize = load<uint32_t>(body, 8) | (uint64_t{load<uint32_t>(body, 12)} << 32);
    // Take the chunk out, so that the next chunk begins at offset 12 as it
    // does after a 32-bit header.
    riff.drop(ds64.length);
    const std::span<const u_char> rest = riff.held();
    std::copy(rest.begin(), rest.end(), _buffer + sizeof(WaveHeader));
    *size = sizeof(WaveHeader) + rest.size();
    return static_cast<ssize_t>(*size);
}

ssize_t test_wavefile(int fd, u_char *_buffer, size_t size, HeaderStream &found)
{
    uint64_t dataChunkSize = 0;
    if (size < sizeof(WaveHeader))
        return -1;
    const std::span<const u_char> head(_buffer, size);
    const auto magic = load<uint32_t>(head, 0);
    if (magic == WAV_RF64) {
        if (test_wave64file(fd, _buffer, &size, dataChunkSize) < 0)
            return -1;
    } else if (magic != WAV_RIFF || load<uint32_t>(head, 8) != WAV_WAVE) {
        return -1;
    }
    const std::source_location here = std::source_location::current();
    RiffReader riff(fd, std::span<const u_char>(_buffer, size).subspan(sizeof(WaveHeader)), here);
    take_fmt(riff, find_fmt(riff), here, found);
    return take_data(riff, _buffer, dataChunkSize, found);
}

void check_wave()
{
    begin_wave(check_only, 0);
}

void begin_wave(int fd, uint32_t cnt)
{
    uint16_t bits;
    switch (hwparams.format) {
    case SND_PCM_FORMAT_U8:
        bits = 8;
        break;
    case SND_PCM_FORMAT_S16_LE:
        bits = 16;
        break;
    case SND_PCM_FORMAT_S24_3LE:
        bits = 24;
        break;
    // 24 valid bits in a 32-bit container are misread as packed 24-bit data
    // (or as a different frame count) by common readers, the extensible form
    // too; layout_wave moves the samples to the top of plain 32-bit words.
    case SND_PCM_FORMAT_S24_LE:
    case SND_PCM_FORMAT_S32_LE:
    case SND_PCM_FORMAT_FLOAT_LE:
        bits = 32;
        break;
    default:
        fatal("Wave doesn't support %s format...", snd_pcm_format_name(hwparams.format));
    }
    if (fd == check_only)
        return;
    const WaveHeader h{WAV_RIFF, cnt + 36, WAV_WAVE};
    const WaveChunkHeader cf{WAV_FMT, sizeof(WaveFmtBody)};
    WaveFmtBody f{};
    f.format = hwparams.format == SND_PCM_FORMAT_FLOAT_LE ? WAV_FMT_IEEE_FLOAT : WAV_FMT_PCM;
    f.channels = static_cast<uint16_t>(hwparams.channels);
    f.sample_fq = hwparams.rate;
    f.byte_p_spl = static_cast<uint16_t>(
        hwparams.channels * static_cast<unsigned>(snd_pcm_format_physical_width(hwparams.format)) /
        8);
    f.byte_p_sec = f.byte_p_spl * hwparams.rate;
    f.bit_p_spl = bits;
    const WaveChunkHeader cd{WAV_DATA, cnt};

    write_record(fd, &h, sizeof(h));
    write_record(fd, &cf, sizeof(cf));
    write_record(fd, &f, sizeof(f));
    write_record(fd, &cd, sizeof(cd));
}

void layout_wave(u_char *data, size_t bytes)
{
    if (hwparams.format != SND_PCM_FORMAT_S24_LE)
        return;
    for (size_t k = 0; k + 4 <= bytes; k += 4) {
        uint32_t word;
        std::memcpy(&word, data + k, 4);
        word <<= 8;
        std::memcpy(data + k, &word, 4);
    }
}

namespace {

// Puts the RIFF and data lengths of fdcount data bytes, followed by `pad`
// bytes, into the header in place.
void write_wave_lengths(int fd, off64_t pad)
{
    const auto capped = [](off64_t n) {
        return n > off64_t{wave_max_length} ? wave_max_length : static_cast<uint32_t>(n);
    };
    const uint32_t riff_length = capped(fdcount + pad + 36);
    const WaveChunkHeader cd{WAV_DATA, capped(fdcount)};
    write_patch_at(fd, &riff_length, sizeof(riff_length), 4);
    write_patch_at(fd, &cd, sizeof(cd), 36);
}

} // namespace

void patch_wave(int fd)
{
    // The file grows on: an odd data chunk gets its pad byte at the end.
    write_wave_lengths(fd, 0);
}

void end_wave(int fd)
{
    // Standard output and an unseekable output keep the lengths the header
    // was begun with.
    if (header_patchable(fd)) {
        // An odd data chunk is followed by a pad byte. Where the file cannot
        // take it (a file-size limit) the last frame goes instead, which
        // leaves an even chunk: a frame of an odd number of bytes is one of
        // one channel.
        constexpr off64_t data_start = 44;
        off64_t pad = 0;
        if (fdcount % 2) {
            const u_char zero = 0;
            const auto frame = static_cast<off64_t>(hwparams.channels) *
                               snd_pcm_format_physical_width(hwparams.format) / 8;
            if (pwrite64(fd, &zero, 1, data_start + fdcount) == 1)
                pad = 1;
            else if (ftruncate64(fd, data_start + fdcount - frame) == 0)
                fdcount -= frame;
        }
        write_wave_lengths(fd, pad);
    }
    close_unless_stdout(fd);
}

} // namespace tunkit
