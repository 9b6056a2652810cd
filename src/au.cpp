// SPDX-License-Identifier: MIT
// Sparc Audio (AU): a 24-byte big-endian header before the sample data.
// Three encodings are handled: 8-bit µ-law, 8-bit and 16-bit linear.
#include <byteswap.h>

#include <cerrno>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

constexpr uint32_t au_min_header = sizeof(AuHeader);
constexpr uint32_t au_max_header = header_area;

} // namespace

// Each refusal comes before fd is read and before found is filled, so a false return leaves both
// as they were for the next format's test. Once the header is accepted, a short annotation is
// fatal instead.
bool test_au(int fd, u_char *buffer, HeaderStream &found)
{
    const auto raw = load<AuHeader>(std::span<const u_char>(buffer, sizeof(AuHeader)));
    if (raw.magic != AU_MAGIC)
        return false;
    const uint32_t hdr_size = bswap_32(raw.hdr_size);
    // The lower bound keeps the subtraction of the header's 24 bytes below from wrapping; the
    // upper one keeps the annotation inside the header area that buffer must provide.
    if (hdr_size > au_max_header || hdr_size < au_min_header)
        return false;
    const uint32_t encoding = bswap_32(raw.encoding);
    if (encoding != AU_FMT_ULAW && encoding != AU_FMT_LIN8 && encoding != AU_FMT_LIN16)
        return false;
    const uint32_t rate = bswap_32(raw.sample_rate);
    if (rate < 2000 || rate > 256000)
        return false;
    const uint32_t channels = bswap_32(raw.channels);
    if (channels < 1 || channels > 128)
        return false;

    // U8 stands for the 8-bit linear case; the other two encodings replace it.
    found = {SND_PCM_FORMAT_U8, channels, rate, bswap_32(raw.data_size)};
    switch (encoding) {
    case AU_FMT_ULAW:
        found.format = SND_PCM_FORMAT_MU_LAW;
        tell_format_change(found.format, N_("Warning: format is changed to MU_LAW\n"));
        break;
    case AU_FMT_LIN8:
        tell_format_change(found.format, N_("Warning: format is changed to U8\n"));
        break;
    case AU_FMT_LIN16:
        found.format = SND_PCM_FORMAT_S16_BE;
        tell_format_change(found.format, N_("Warning: format is changed to S16_BE\n"));
        break;
    }

    // The annotation between the header and the samples is read and ignored.
    const size_t rest = hdr_size - sizeof(AuHeader);
    // A file that ends early sets no errno, so a stale value must not be reported as the cause.
    // With a header size of 32, 8 bytes must follow here; with 24, none.
    errno = 0;
    if (safe_read(fd, buffer + sizeof(AuHeader), rest) != static_cast<ssize_t>(rest))
        fatal_read_error(errno);
    return true;
}

// Runs only the format choice of begin_au, so an unsupported format is fatal before the capture
// creates any output.
void check_au()
{
    begin_au(check_only, 0);
}

void begin_au(int fd, uint32_t cnt)
{
    // Needs no initial value: each supported format sets it, and the default case does not return.
    uint32_t encoding;
    switch (hwparams.format) {
    case SND_PCM_FORMAT_S16_BE:
        encoding = AU_FMT_LIN16;
        break;
    case SND_PCM_FORMAT_MU_LAW:
        encoding = AU_FMT_ULAW;
        break;
    case SND_PCM_FORMAT_U8:
        encoding = AU_FMT_LIN8;
        break;
    default:
        fatal("Sparc Audio doesn't support %s format...", snd_pcm_format_name(hwparams.format));
    }
    if (fd == check_only)
        return;
    // The magic goes out as it is, just as test_au compares it; the other fields are swapped to
    // big-endian. The size from cnt stands until patch_au replaces it.
    const AuHeader ah{AU_MAGIC,           bswap_32(au_min_header), bswap_32(cnt),
                      bswap_32(encoding), bswap_32(hwparams.rate), bswap_32(hwparams.channels)};
    write_record(fd, &ah, sizeof(ah));
}

void patch_au(int fd)
{
    // A count of 4 GiB or more does not fit the 32-bit field and is written as all ones, which
    // read the same in either byte order.
    const uint32_t data_size =
        fdcount < off64_t{0x100000000} ? bswap_32(static_cast<uint32_t>(fdcount)) : 0xFFFFFFFF;
    // The size field sits at offset 8, after the magic and the header size of 4 bytes each.
    write_patch_at(fd, &data_size, sizeof(data_size), 8);
}

void end_au(int fd)
{
    // Standard output and an unseekable output keep the size the header was
    // begun with.
    if (header_patchable(fd))
        patch_au(fd);
    close_unless_stdout(fd);
}

} // namespace tunkit
