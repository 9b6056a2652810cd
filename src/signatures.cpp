// SPDX-License-Identifier: MIT
// The sound formats that the own readers do not hold, recognised from their
// first bytes. A file that begins like one of them is decoded or refused, never
// played as raw samples; data that begins like none of them is raw.

#include <cstring>
#include <source_location>
#include <span>

#include "formats.h"
#include "report.h"

namespace tunkit {

namespace {

bool has(std::span<const u_char> head, size_t offset, const char *bytes, size_t length)
{
    return offset + length <= head.size() && std::memcmp(head.data() + offset, bytes, length) == 0;
}

template <size_t N> bool has(std::span<const u_char> head, size_t offset, const char (&bytes)[N])
{
    return has(head, offset, bytes, N - 1);
}

// The frame header of MPEG audio layer I to III: a frame sync of 11 bits
// followed by a version, a layer, a bit rate and a sample rate that are not
// the reserved or the free values. ADTS (AAC) shares the sync but has the
// layer 0.
bool mpeg_frame(std::span<const u_char> head)
{
    if (head.size() < 3 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return false;
    const unsigned version = (head[1] >> 3) & 3, layer = (head[1] >> 1) & 3;
    const unsigned bitrate = head[2] >> 4, rate = (head[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 0 && bitrate != 15 && rate != 3;
}

bool adts_frame(std::span<const u_char> head)
{
    return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
}

// The first GUID of a Sony Wave64 file: "riff" and then its fixed tail.
constexpr char w64_riff[] = "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";

struct Signature {
    bool (*matches)(std::span<const u_char> head);
    KnownFormat format;
};

constexpr bool decoded = true;  // libsndfile reads it
constexpr bool refused = false; // nothing here decodes it

constexpr Signature signatures[] = {
    {[](auto h) { return has(h, 0, "fLaC"); }, {N_("FLAC"), decoded}},
    {[](auto h) { return has(h, 0, "OggS"); }, {N_("Ogg"), decoded}},
    {[](auto h) { return has(h, 0, "ID3") || mpeg_frame(h); }, {N_("MPEG audio"), decoded}},
    {[](auto h) { return has(h, 0, "FORM") && (has(h, 8, "AIFF") || has(h, 8, "AIFC")); },
     {N_("AIFF"), decoded}},
    {[](auto h) { return has(h, 0, "FORM") && has(h, 8, "8SVX"); }, {N_("IFF 8SVX"), decoded}},
    {[](auto h) { return has(h, 0, w64_riff, sizeof w64_riff - 1); }, {N_("Wave64"), decoded}},
    {[](auto h) { return has(h, 0, "caff"); }, {N_("CAF"), decoded}},
    {[](auto h) { return has(h, 0, "NIST_1A"); }, {N_("NIST SPHERE"), decoded}},
    // What the own readers declined of these: a codec they do not decode.
    {[](auto h) { return has(h, 0, "RIFF") && has(h, 8, "WAVE"); }, {N_("WAVE"), decoded}},
    {[](auto h) { return has(h, 0, ".snd"); }, {N_("Sparc Audio"), decoded}},

    {adts_frame, {N_("AAC (ADTS)"), refused}},
    {[](auto h) { return has(h, 0, "ADIF"); }, {N_("AAC (ADIF)"), refused}},
    {[](auto h) { return has(h, 4, "ftyp"); }, {N_("MP4/M4A"), refused}},
    {[](auto h) { return has(h, 0, "\x1A\x45\xDF\xA3"); }, {N_("Matroska/WebM"), refused}},
    {[](auto h) { return has(h, 0, "MThd"); }, {N_("MIDI"), refused}},
    {[](auto h) { return has(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); },
     {N_("Windows Media (ASF)"), refused}},
    {[](auto h) { return has(h, 0, "wvpk"); }, {N_("WavPack"), refused}},
    {[](auto h) { return has(h, 0, "MAC "); }, {N_("Monkey's Audio"), refused}},
    {[](auto h) { return has(h, 0, "#!AMR"); }, {N_("AMR"), refused}},
    {[](auto h) { return has(h, 0, "DSD "); }, {N_("DSD (DSF)"), refused}},
    {[](auto h) { return has(h, 0, "FRM8"); }, {N_("DSD (DSDIFF)"), refused}},
};

} // namespace

const KnownFormat *known_format(std::span<const u_char> head)
{
    for (const Signature &s : signatures)
        if (s.matches(head))
            return &s.format;
    return nullptr;
}

void refuse_undecodable(const char *name, const KnownFormat &format, const char *reason,
                        std::source_location where)
{
    if (reason)
        fatal(Site(N_("'%s' is %s, which nothing here decodes (%s): decode it first, for "
                      "example with ffmpeg -i FILE -f wav - | tunout -"),
                   where),
              name, _(format.name), reason);
    fatal(Site(N_("'%s' is %s, which nothing here decodes: decode it first, for example with "
                  "ffmpeg -i FILE -f wav - | tunout -"),
               where),
          name, _(format.name));
}

bool wave_codec_declined(std::span<const u_char> head)
{
    // Only a fmt chunk right after the RIFF header is looked at: the one of
    // nearly every writer. Elsewhere the WAVE reader itself finds the codec.
    if (!has(head, 0, "RIFF") || !has(head, 8, "WAVE") || !has(head, 12, "fmt ") ||
        head.size() < 20 + sizeof(WaveFmtBody))
        return false;
    const auto body = load<WaveFmtBody>(head, 20);
    uint16_t tag = body.format;
    if (tag == WAV_FMT_EXTENSIBLE) {
        if (head.size() < 20 + sizeof(WaveFmtExtensibleBody))
            return false;
        tag = load<WaveFmtExtensibleBody>(head, 20).guid_format;
    }
    // 64-bit float is no sample width of the WAVE reader.
    return (tag != WAV_FMT_PCM && tag != WAV_FMT_IEEE_FLOAT) ||
           (tag == WAV_FMT_IEEE_FLOAT && body.bit_p_spl == 64);
}

} // namespace tunkit
