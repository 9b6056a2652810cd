// SPDX-License-Identifier: MIT
// Creative Labs VOC: the header test, the player that walks the block chain
// itself (reconfiguring the device whenever a block changes the rate or the
// channel count), and the header writer of capture. Samples are unsigned
// 8-bit throughout.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

constexpr size_t voc_buffer_size = 64 * 1024;
// The buffer is refilled when fewer bytes than this are held, and always to
// at least this many, so a block header and its fixed part are held whole.
constexpr size_t voc_refill_mark = 32;
constexpr uint16_t voc_endless = 0xFFFF;
constexpr uint32_t voc_max_length = 0xFFFFFF;

enum VocBlock : uint8_t {
    VOC_TERMINATOR = 0,
    VOC_VOICE_DATA = 1,
    VOC_VOICE_CONT = 2,
    VOC_SILENCE = 3,
    VOC_MARKER = 4,
    VOC_ASCII = 5,
    VOC_REPEAT = 6,
    VOC_END_REPEAT = 7,
    VOC_EXTENDED = 8,
};

// Bytes of a block body that come before its samples or text.
constexpr size_t voc_fixed_part(uint8_t type)
{
    switch (type) {
    case VOC_VOICE_DATA:
        return sizeof(VocVoiceData);
    case VOC_SILENCE:
        return 3; // length (u16), time constant (byte)
    case VOC_MARKER:
    case VOC_REPEAT:
        return 2; // marker number or repeat count (u16)
    case VOC_EXTENDED:
        return sizeof(VocExtBlock);
    default:
        return 0;
    }
}

// Rate of a voice-data or silence time constant; 256 - tc is at least 1.
constexpr unsigned voc_rate(uint8_t tc)
{
    return 1000000u / (256u - tc);
}

// Time constant of a rate, kept to 8 bits as the field is.
constexpr uint8_t voc_tc(unsigned rate)
{
    return rate == 0 ? 0 : static_cast<uint8_t>(256u - 1000000u / rate);
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<u_char[], FreeDeleter>;

// What the rest of a block body is.
enum class Body { samples, text, skipped };

// How much more of the file may be played. The time limit of -d is kept in
// time, across the changes of rate and channel count within the file (whole
// seconds played, plus bytes into the current second at the parameters in
// force): the byte count that playback derived from it before the file's
// parameters were known would be wrong for them. Without a time limit the
// byte limit of the transfer holds.
class PlayLimit {
public:
    explicit PlayLimit(int seconds) : seconds_(seconds) {}

    // Bytes that may still be played at the parameters in force.
    uint64_t allowed() const
    {
        if (seconds_ <= 0)
            return pbrec_count > 0 ? static_cast<uint64_t>(pbrec_count) - played_ : 0;
        const uint64_t per_second = bytes_per_second();
        if (used_seconds_ >= static_cast<uint64_t>(seconds_))
            return 0;
        return (static_cast<uint64_t>(seconds_) - used_seconds_) * per_second - into_second_;
    }

    void played(uint64_t bytes)
    {
        played_ += bytes;
        into_second_ += bytes;
        const uint64_t per_second = bytes_per_second();
        used_seconds_ += into_second_ / per_second;
        into_second_ %= per_second;
    }

    // The parameters change from those of `before`: carry the part second over.
    void rescale(uint64_t before) { into_second_ = into_second_ * bytes_per_second() / before; }

    static uint64_t bytes_per_second()
    {
        return std::max<uint64_t>(1, uint64_t{hwparams.rate} * hwparams.channels);
    }

private:
    int seconds_;
    uint64_t played_ = 0;
    uint64_t used_seconds_ = 0;
    uint64_t into_second_ = 0;
};

// Plays out what waits in audiobuf and what the device has queued.
void voc_finish()
{
    voc_pcm_flush();
    drain_playback();
}

// Sets the device up for new parameters once everything before has been
// played at the old ones, so nothing is lost or played at the wrong rate.
void voc_reconfigure(unsigned rate, unsigned channels, PlayLimit &limit)
{
    if (rate == hwparams.rate && channels == hwparams.channels)
        return;
    voc_finish();
    const uint64_t before = PlayLimit::bytes_per_second();
    hwparams.rate = rate;
    hwparams.channels = channels;
    limit.rescale(before);
    set_params();
}

} // namespace

int test_vocfile(void *buffer)
{
    const auto vp =
        load<VocHeader>(std::span<const u_char>(static_cast<u_char *>(buffer), sizeof(VocHeader)));
    if (std::memcmp(vp.magic, VOC_MAGIC_STRING, sizeof(vp.magic)) != 0)
        return -1;
    if (int{vp.version} + int{vp.coded_ver} != 0x1233)
        return -1;
    if (vp.headerlen < sizeof(VocHeader))
        return -1;
    return vp.headerlen - static_cast<int>(sizeof(VocHeader));
}

void voc_play(int fd, int ofs, char *name)
{
    Block buf(static_cast<u_char *>(std::malloc(voc_buffer_size)));
    if (!buf)
        fatal("malloc error");
    buffer_pos = 0;
    if (!quiet_mode)
        fprintf(stderr, _("Playing Creative Labs Channel file '%s'...\n"), name);

    // Header bytes beyond the fixed header are read and thrown away.
    while (ofs > 0) {
        const size_t piece = std::min<size_t>(static_cast<size_t>(ofs), voc_buffer_size);
        if (safe_read(fd, buf.get(), piece) != static_cast<ssize_t>(piece))
            fatal("read error");
        ofs -= static_cast<int>(piece);
    }

    hwparams.format = SND_PCM_FORMAT_U8;
    hwparams.channels = 1;
    hwparams.rate = 8000;
    set_params();

    PlayLimit limit(timelimit);
    u_char *data = buf.get();
    size_t in_buffer = 0;
    uint32_t nextblock = 0;    // body bytes of the current block not yet consumed
    Body body = Body::skipped; // what those bytes are
    bool was_extended = false;
    unsigned ext_rate = 0, ext_channels = 1; // set by the last extended block
    uint16_t repeat = 0;
    off64_t filepos = 0;         // start of the loop body, -1 when unseekable
    uint32_t loop_nextblock = 0; // what of the repeat-start block follows filepos
    uint64_t played_in_loop = 0; // sample bytes played since the loop (re)started

    // Keeps at least a block header and its fixed part in `buf`, as far as
    // the input has them; false at the end of the input.
    const auto refill = [&] {
        if (in_buffer >= voc_refill_mark)
            return true;
        std::memmove(buf.get(), data, in_buffer);
        data = buf.get();
        const size_t want = std::clamp<size_t>(chunk_bytes, voc_refill_mark, voc_buffer_size);
        if (in_buffer < want) {
            const ssize_t got = safe_read(fd, buf.get() + in_buffer, want - in_buffer);
            if (got > 0) {
                in_buffer += static_cast<size_t>(got);
            } else if (in_buffer == 0) {
                if (got < 0) {
                    perror(name);
                    throw ProgramExit{1};
                }
                return false;
            }
        }
        return true;
    };

    // Takes the block header and the fixed part and acts on them; false when
    // the file ends here.
    const auto start_block = [&] {
        if (in_buffer < sizeof(VocBlockType))
            return false;
        const auto bp = load<VocBlockType>(std::span<const u_char>(data, in_buffer));
        const size_t fixed = voc_fixed_part(bp.type);
        if (in_buffer < sizeof(VocBlockType) + fixed)
            return false;
        data += sizeof(VocBlockType);
        in_buffer -= sizeof(VocBlockType);
        const std::span<const u_char> part(data, fixed);
        data += fixed;
        in_buffer -= fixed;
        const uint32_t length =
            bp.datalen | (uint32_t{bp.datalen_m} << 8) | (uint32_t{bp.datalen_h} << 16);
        nextblock = length > fixed ? length - static_cast<uint32_t>(fixed) : 0;
        if (body == Body::text && !quiet_mode)
            fputc('\n', stderr);
        body = Body::skipped;

        switch (bp.type) {
        case VOC_TERMINATOR:
            return false;
        case VOC_VOICE_DATA: {
            unsigned rate = ext_rate, channels = ext_channels;
            if (!was_extended) {
                const auto vd = load<VocVoiceData>(part);
                if (vd.pack != 0) {
                    error("can't play packed .voc files");
                    return false;
                }
                rate = voc_rate(vd.tc);
                channels = 1;
            }
            was_extended = false;
            voc_reconfigure(rate, channels, limit);
            body = Body::samples;
            break;
        }
        case VOC_VOICE_CONT:
            body = Body::samples;
            break;
        case VOC_SILENCE: {
            if (limit.allowed() == 0)
                return false;
            voc_reconfigure(voc_rate(load<uint8_t>(part, 2)), hwparams.channels, limit);
            const auto silence =
                static_cast<unsigned>(std::min<uint64_t>(load<uint16_t>(part, 0), limit.allowed()));
            voc_write_silence(silence);
            limit.played(silence);
            played_in_loop += silence;
            break;
        }
        case VOC_MARKER:
            break;
        case VOC_ASCII:
            body = Body::text;
            break;
        case VOC_REPEAT:
            repeat = load<uint16_t>(part);
            if (filepos < 0) {
                repeat = 0;
                break;
            }
            filepos = lseek64(fd, 0, SEEK_CUR);
            if (filepos < 0) {
                error("can't play loops; %s isn't seekable\n", name);
                repeat = 0;
                break;
            }
            filepos -= static_cast<off64_t>(in_buffer);
            loop_nextblock = nextblock;
            played_in_loop = 0;
            break;
        case VOC_END_REPEAT:
            // An endless loop whose body plays nothing would spin for ever.
            if (repeat == voc_endless && played_in_loop == 0)
                repeat = 0;
            if (repeat == 0)
                break;
            if (lseek64(fd, filepos, SEEK_SET) != filepos) {
                error("can't play loops; %s isn't seekable\n", name);
                repeat = 0;
                break;
            }
            if (repeat != voc_endless)
                --repeat;
            in_buffer = 0;
            nextblock = loop_nextblock;
            played_in_loop = 0;
            break;
        case VOC_EXTENDED: {
            const auto eb = load<VocExtBlock>(part);
            if (eb.pack != 0) {
                error("can't play packed .voc files");
                return false;
            }
            ext_rate = 256000000u / (65536u - eb.tc);
            ext_channels = eb.mode == 1 ? 2 : 1;
            if (ext_channels == 2)
                ext_rate >>= 1;
            was_extended = true;
            break;
        }
        default:
            error("unknown blocktype %d. terminate.", static_cast<int>(bp.type));
            return false;
        }
        return true;
    };

    // Passes on what is held of the block body; false when the play limit
    // is reached.
    const auto write_body = [&] {
        size_t n = std::min<size_t>(in_buffer, nextblock);
        switch (body) {
        case Body::text:
            if (!quiet_mode && write_or_stop(2, data, n) != static_cast<ssize_t>(n))
                fatal("write error");
            break;
        case Body::samples: {
            const uint64_t allowed = limit.allowed();
            if (allowed == 0)
                return false;
            n = static_cast<size_t>(std::min<uint64_t>(n, allowed));
            if (voc_pcm_write(data, n) != static_cast<ssize_t>(n))
                fatal("write error");
            limit.played(n);
            played_in_loop += n;
            break;
        }
        case Body::skipped:
            break;
        }
        data += n;
        in_buffer -= n;
        nextblock -= static_cast<uint32_t>(n);
        return true;
    };

    while (refill() && (nextblock == 0 ? start_block() : write_body())) {
    }
    // Whatever ended the file, what came before it is played.
    voc_finish();
}

ssize_t voc_pcm_write(u_char *data, size_t count)
{
    const size_t total = count;
    while (count > 0) {
        const size_t piece = std::min(count, chunk_bytes - buffer_pos);
        std::memcpy(audiobuf + buffer_pos, data, piece);
        data += piece;
        count -= piece;
        buffer_pos += piece;
        if (buffer_pos == chunk_bytes) {
            const ssize_t r = pcm_write(audiobuf, chunk_size);
            if (r != static_cast<ssize_t>(chunk_size))
                return r;
            buffer_pos = 0;
        }
    }
    return static_cast<ssize_t>(total);
}

void voc_write_silence(unsigned x)
{
    Block buf(static_cast<u_char *>(std::malloc(chunk_bytes)));
    if (!buf) {
        error("can't allocate buffer for silence");
        return;
    }
    snd_pcm_format_set_silence(hwparams.format, buf.get(),
                               static_cast<unsigned>(chunk_size * hwparams.channels));
    while (x > 0) {
        const size_t piece = std::min<size_t>(x, chunk_size);
        if (voc_pcm_write(buf.get(), piece) != static_cast<ssize_t>(piece))
            fatal("write error");
        x -= static_cast<unsigned>(piece);
    }
}

void voc_pcm_flush()
{
    if (buffer_pos == 0)
        return;
    const auto samples = static_cast<unsigned>((chunk_bytes - buffer_pos) * 8 / bits_per_sample);
    if (snd_pcm_format_set_silence(hwparams.format, audiobuf + buffer_pos, samples) < 0)
        fputs(_("voc_pcm_flush - silence error"), stderr);
    if (pcm_write(audiobuf, chunk_size) != static_cast<ssize_t>(chunk_size))
        error("voc_pcm_flush error");
    buffer_pos = 0;
}

void check_voc()
{
    // The time constant of a voice-data block, 256 - 1000000 / rate, fits
    // its byte from 3892 Hz (0) to 1000000 Hz (255); the extended block of
    // stereo holds that range too.
    constexpr unsigned min_rate = 1000000 / 257 + 1;
    constexpr unsigned max_rate = 1000000;
    if (hwparams.format != SND_PCM_FORMAT_U8)
        fatal("VOC cannot hold %s samples, only U8", snd_pcm_format_name(hwparams.format));
    if (hwparams.channels > 2)
        fatal("VOC cannot hold %u channels, only 1 or 2", hwparams.channels);
    if (hwparams.rate < min_rate || hwparams.rate > max_rate)
        fatal("VOC cannot hold a rate of %u Hz, only %u to %u Hz", hwparams.rate, min_rate,
              max_rate);
}

void begin_voc(int fd, uint32_t cnt)
{
    VocHeader vh{};
    std::memcpy(vh.magic, VOC_MAGIC_STRING, sizeof(vh.magic));
    vh.headerlen = sizeof(VocHeader);
    vh.version = VOC_ACTUAL_VERSION;
    vh.coded_ver = 0x1233 - VOC_ACTUAL_VERSION;
    write_record(fd, &vh, sizeof(vh));

    if (hwparams.channels > 1) {
        const VocBlockType bt{VOC_EXTENDED, sizeof(VocExtBlock), 0, 0};
        const uint64_t twice_rate = 2 * uint64_t{hwparams.rate};
        const VocExtBlock eb{
            static_cast<uint16_t>(twice_rate == 0 ? 0 : 65536 - 256000000 / twice_rate), 0, 1};
        write_record(fd, &bt, sizeof(bt));
        write_record(fd, &eb, sizeof(eb));
    }
    const auto length = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{cnt} + sizeof(VocVoiceData), voc_max_length));
    const VocBlockType bt{VOC_VOICE_DATA, static_cast<uint8_t>(length),
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16)};
    write_record(fd, &bt, sizeof(bt));
    const VocVoiceData vd{voc_tc(hwparams.rate), 0};
    write_record(fd, &vd, sizeof(vd));
}

void end_voc(int fd)
{
    // A terminator that cannot be written (a full disk, a file-size limit)
    // is reported once the length is completed: the file then ends after the
    // voice data, which readers take as its end too.
    const u_char terminator = VOC_TERMINATOR;
    const bool terminated = write_or_stop(fd, &terminator, 1) == 1;
    const int why = errno;
    const auto length = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(fdcount) + 2, voc_max_length));
    const off64_t at = hwparams.channels > 1 ? 34 : 26;
    // Standard output and an unseekable output keep the length the header
    // was begun with.
    if (header_patchable(fd) && lseek64(fd, at, SEEK_SET) == at) {
        const VocBlockType bt{VOC_VOICE_DATA, static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16)};
        write_patch(fd, &bt, sizeof(bt));
    }
    if (fd != 1)
        close(fd);
    if (!terminated)
        fatal("write error: %s", strerror(why));
}

} // namespace tunkit
