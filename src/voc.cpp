// SPDX-License-Identifier: MIT
// Creative Labs VOC: the header test, the player that walks the block chain
// itself (reconfiguring the device whenever a block changes the rate or the
// channel count), and the header writer of capture. Samples are unsigned
// 8-bit throughout.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>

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

// The input of one VOC file after its header, buffered so that a block
// header and the fixed part of its type are held whole, as far as the input
// has them.
class VocInput {
public:
    VocInput(int fd, const char *name, Block buf)
        : fd_(fd), name_(name), buf_(std::move(buf)), data_(buf_.get())
    {
    }

    // Refills when fewer than voc_refill_mark bytes are held; false at the
    // end of the input. A read error with nothing held ends the program.
    bool refill();

    // What is held, from the next byte not yet consumed on.
    std::span<u_char> held() const { return {data_, in_buffer_}; }

    // Consumes the first n bytes held and hands them out.
    std::span<u_char> take(size_t n)
    {
        const std::span<u_char> taken(data_, n);
        data_ += n;
        in_buffer_ -= n;
        return taken;
    }

    // The file offset of the next byte not yet consumed; nothing when the
    // input cannot tell it.
    std::optional<off64_t> position() const
    {
        const off64_t at = lseek64(fd_, 0, SEEK_CUR);
        if (at < 0)
            return std::nullopt;
        return at - static_cast<off64_t>(in_buffer_);
    }

    // Goes back to `offset`, which position() told, and drops what is held;
    // false when the input cannot seek, which leaves it as it was.
    bool seek(off64_t offset)
    {
        if (lseek64(fd_, offset, SEEK_SET) != offset)
            return false;
        data_ = buf_.get();
        in_buffer_ = 0;
        return true;
    }

private:
    int fd_;
    const char *name_;
    Block buf_;
    u_char *data_;         // the next byte not yet consumed, in buf_
    size_t in_buffer_ = 0; // bytes from data_ to the end of those read
};

bool VocInput::refill()
{
    if (in_buffer_ >= voc_refill_mark)
        return true;
    std::memmove(buf_.get(), data_, in_buffer_);
    data_ = buf_.get();
    const size_t want = std::clamp<size_t>(chunk_bytes, voc_refill_mark, voc_buffer_size);
    if (in_buffer_ < want) {
        const ssize_t got = safe_read(fd_, buf_.get() + in_buffer_, want - in_buffer_);
        if (got > 0) {
            in_buffer_ += static_cast<size_t>(got);
        } else if (in_buffer_ == 0) {
            if (got < 0) {
                end_meter_line();
                perror(name_);
                throw ProgramExit{1};
            }
            return false;
        }
    }
    return true;
}

// What the player meets on its way through the block chain that voc_play
// reports or acts on.
enum class VocEvent {
    more,         // (within the player) go on with the next step
    end,          // the data has ended: a terminator, or the end of the input
    packed,       // packed voice data: the file stops
    unknown,      // a block type this player does not know: the file stops
    unseekable,   // a loop on an input that cannot seek plays once
    write_failed, // standard error took fewer bytes of a text block than given
};

// Walks the block chain of one VOC file after its header: the current block
// and the loop in progress.
class VocPlayer {
public:
    VocPlayer(int input, const char *name, Block buf)
        : input_(input, name, std::move(buf)), limit_(timelimit)
    {
    }

    // Plays up to the next thing to report or the end of the data.
    VocEvent next()
    {
        VocEvent event = VocEvent::more;
        while (event == VocEvent::more)
            event = !input_.refill()  ? VocEvent::end
                    : nextblock_ == 0 ? start_block()
                                      : write_body();
        return event;
    }

    // The type of the block that came last.
    int block_type() const { return type_; }

private:
    using Handler = VocEvent (VocPlayer::*)(std::span<const u_char> part);
    struct BlockKind {
        size_t fixed;   // bytes of the body before its samples or text
        Handler handle; // acts on those bytes
    };
    // Indexed by the block type; a type beyond it is unknown.
    static const BlockKind block_kinds[];
    static const BlockKind unknown_kind;

    static const BlockKind &kind_of(uint8_t type);

    VocEvent start_block();
    VocEvent write_body();

    VocEvent terminator(std::span<const u_char>) { return VocEvent::end; }
    VocEvent voice_data(std::span<const u_char> part);
    VocEvent voice_continuation(std::span<const u_char>)
    {
        body_ = Body::samples;
        return VocEvent::more;
    }
    VocEvent silence(std::span<const u_char> part);
    VocEvent marker(std::span<const u_char>) { return VocEvent::more; }
    VocEvent text(std::span<const u_char>)
    {
        body_ = Body::text;
        return VocEvent::more;
    }
    VocEvent repeat_start(std::span<const u_char> part);
    VocEvent repeat_end(std::span<const u_char> part);
    VocEvent extended(std::span<const u_char> part);
    VocEvent unknown(std::span<const u_char>) { return VocEvent::unknown; }

    VocInput input_;
    int type_ = VOC_TERMINATOR;   // of the current block
    uint32_t nextblock_ = 0;      // body bytes of the current block not yet consumed
    Body body_ = Body::skipped;   // what those bytes are
    bool was_extended_ = false;   // the last extended block sets the next voice data
    unsigned ext_rate_ = 0;       // set by the last extended block
    unsigned ext_channels_ = 1;   // set by the last extended block
    uint16_t repeat_ = 0;         // loop passes still to go
    off64_t filepos_ = 0;         // start of the loop body, -1 when unseekable
    uint32_t loop_nextblock_ = 0; // what of the repeat-start block follows filepos_
    uint64_t played_in_loop_ = 0; // sample bytes played since the loop (re)started
    PlayLimit limit_;
};

const VocPlayer::BlockKind VocPlayer::block_kinds[] = {
    {0, &VocPlayer::terminator},                    // VOC_TERMINATOR
    {sizeof(VocVoiceData), &VocPlayer::voice_data}, // VOC_VOICE_DATA
    {0, &VocPlayer::voice_continuation},            // VOC_VOICE_CONT
    {3, &VocPlayer::silence},                       // VOC_SILENCE: length (u16), time constant
    {2, &VocPlayer::marker},                        // VOC_MARKER: marker number (u16)
    {0, &VocPlayer::text},                          // VOC_ASCII
    {2, &VocPlayer::repeat_start},                  // VOC_REPEAT: repeat count (u16)
    {0, &VocPlayer::repeat_end},                    // VOC_END_REPEAT
    {sizeof(VocExtBlock), &VocPlayer::extended},    // VOC_EXTENDED
};
const VocPlayer::BlockKind VocPlayer::unknown_kind = {0, &VocPlayer::unknown};

const VocPlayer::BlockKind &VocPlayer::kind_of(uint8_t type)
{
    return type < std::size(block_kinds) ? block_kinds[type] : unknown_kind;
}

// Takes the block header and the fixed part and acts on them.
VocEvent VocPlayer::start_block()
{
    const std::span<const u_char> held = input_.held();
    if (held.size() < sizeof(VocBlockType))
        return VocEvent::end;
    const auto bp = load<VocBlockType>(held);
    const BlockKind &kind = kind_of(bp.type);
    if (held.size() < sizeof(VocBlockType) + kind.fixed)
        return VocEvent::end;
    const auto part = input_.take(sizeof(VocBlockType) + kind.fixed).subspan(sizeof(VocBlockType));
    const uint32_t length =
        bp.datalen | (uint32_t{bp.datalen_m} << 8) | (uint32_t{bp.datalen_h} << 16);
    nextblock_ = length > kind.fixed ? length - static_cast<uint32_t>(kind.fixed) : 0;
    if (body_ == Body::text && !quiet_mode)
        fputc('\n', stderr);
    body_ = Body::skipped;
    type_ = bp.type;
    return (this->*kind.handle)(part);
}

VocEvent VocPlayer::voice_data(std::span<const u_char> part)
{
    unsigned rate = ext_rate_, channels = ext_channels_;
    if (!was_extended_) {
        const auto vd = load<VocVoiceData>(part);
        if (vd.pack != 0)
            return VocEvent::packed;
        rate = voc_rate(vd.tc);
        channels = 1;
    }
    was_extended_ = false;
    voc_reconfigure(rate, channels, limit_);
    body_ = Body::samples;
    return VocEvent::more;
}

VocEvent VocPlayer::silence(std::span<const u_char> part)
{
    if (limit_.allowed() == 0)
        return VocEvent::end;
    voc_reconfigure(voc_rate(load<uint8_t>(part, 2)), hwparams.channels, limit_);
    const auto length =
        static_cast<unsigned>(std::min<uint64_t>(load<uint16_t>(part, 0), limit_.allowed()));
    voc_write_silence(length);
    limit_.played(length);
    played_in_loop_ += length;
    return VocEvent::more;
}

VocEvent VocPlayer::repeat_start(std::span<const u_char> part)
{
    repeat_ = load<uint16_t>(part);
    if (filepos_ < 0) {
        repeat_ = 0;
        return VocEvent::more;
    }
    const std::optional<off64_t> at = input_.position();
    if (!at) {
        filepos_ = -1;
        repeat_ = 0;
        return VocEvent::unseekable;
    }
    filepos_ = *at;
    loop_nextblock_ = nextblock_;
    played_in_loop_ = 0;
    return VocEvent::more;
}

VocEvent VocPlayer::repeat_end(std::span<const u_char>)
{
    // An endless loop whose body plays nothing would spin for ever.
    if (repeat_ == voc_endless && played_in_loop_ == 0)
        repeat_ = 0;
    if (repeat_ == 0)
        return VocEvent::more;
    if (!input_.seek(filepos_)) {
        repeat_ = 0;
        return VocEvent::unseekable;
    }
    if (repeat_ != voc_endless)
        --repeat_;
    nextblock_ = loop_nextblock_;
    played_in_loop_ = 0;
    return VocEvent::more;
}

VocEvent VocPlayer::extended(std::span<const u_char> part)
{
    const auto eb = load<VocExtBlock>(part);
    if (eb.pack != 0)
        return VocEvent::packed;
    ext_rate_ = 256000000u / (65536u - eb.tc);
    ext_channels_ = eb.mode == 1 ? 2 : 1;
    if (ext_channels_ == 2)
        ext_rate_ >>= 1;
    was_extended_ = true;
    return VocEvent::more;
}

// Passes on what is held of the block body; the end when the play limit is
// reached.
VocEvent VocPlayer::write_body()
{
    size_t n = std::min<size_t>(input_.held().size(), nextblock_);
    if (body_ == Body::samples) {
        const uint64_t allowed = limit_.allowed();
        if (allowed == 0)
            return VocEvent::end;
        n = static_cast<size_t>(std::min<uint64_t>(n, allowed));
    }
    const std::span<u_char> bytes = input_.take(n);
    nextblock_ -= static_cast<uint32_t>(n);
    switch (body_) {
    case Body::text:
        if (!quiet_mode && write_or_stop(STDERR_FILENO, bytes.data(), n) != static_cast<ssize_t>(n))
            return VocEvent::write_failed;
        break;
    case Body::samples:
        voc_pcm_write(bytes.data(), n);
        limit_.played(n);
        played_in_loop_ += n;
        break;
    case Body::skipped:
        break;
    }
    return VocEvent::more;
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
        errno = 0;
        if (safe_read(fd, buf.get(), piece) != static_cast<ssize_t>(piece))
            fatal_read_error(errno);
        ofs -= static_cast<int>(piece);
    }

    hwparams.format = SND_PCM_FORMAT_U8;
    hwparams.channels = 1;
    hwparams.rate = 8000;
    set_params();

    VocPlayer player(fd, name, std::move(buf));
    for (bool playing = true; playing;) {
        switch (player.next()) {
        case VocEvent::unseekable:
            error("can't play loops; %s isn't seekable\n", name);
            break;
        case VocEvent::write_failed:
            fatal("write error");
        case VocEvent::packed:
            error("can't play packed .voc files");
            playing = false;
            break;
        case VocEvent::unknown:
            error("unknown blocktype %d. terminate.", player.block_type());
            playing = false;
            break;
        case VocEvent::more:
        case VocEvent::end:
            playing = false;
            break;
        }
    }
    // Whatever ended the file, what came before it is played.
    voc_finish();
}

// pcm_write moves the whole chunk or does not come back (a failure ends the
// program, a stop request leaves through it), so every byte is taken.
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
            pcm_write(audiobuf, chunk_size);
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
        voc_pcm_write(buf.get(), piece);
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
    pcm_write(audiobuf, chunk_size);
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

void patch_voc(int fd)
{
    const auto length = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(fdcount) + 2, voc_max_length));
    const off64_t at = hwparams.channels > 1 ? 34 : 26;
    const VocBlockType bt{VOC_VOICE_DATA, static_cast<uint8_t>(length),
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16)};
    write_patch_at(fd, &bt, sizeof(bt), at);
}

void end_voc(int fd)
{
    // A terminator that cannot be written (a full disk, a file-size limit)
    // is reported once the length is completed: the file then ends after the
    // voice data, which readers take as its end too.
    const u_char terminator = VOC_TERMINATOR;
    const bool terminated = write_or_stop(fd, &terminator, 1) == 1;
    const int why = errno;
    // Standard output and an unseekable output keep the length the header
    // was begun with.
    if (header_patchable(fd))
        patch_voc(fd);
    close_unless_stdout(fd);
    if (!terminated)
        fatal("write error: %s", strerror(why));
}

} // namespace tunkit
