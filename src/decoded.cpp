// SPDX-License-Identifier: MIT
// The decoding row: FLAC, Ogg, MPEG audio, AIFF, Wave64, CAF and the WAVE and
// AU codecs the own readers decline, decoded by libsndfile; and the FLAC
// capture file type, encoded by it. The library reads
// through virtual I/O: first the header area already read, then the rest of
// the input, so standard input and pipes work as files do. The decoded
// samples take the path of every other file: set_params, the conversion to
// the device format, pcm_write, the drain.

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "formats.h"
#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

// The input as libsndfile sees it, counted from the first byte of the header
// area. A file is read where the library asks. A pipe is read once, in
// order: while the library opens it, every byte read is kept, so that it
// may seek back within them; after that only forward seeks work, by reading
// and dropping. The callbacks never throw; a stop request makes them end
// the input, and the caller carries it out.
class DecoderInput {
public:
    DecoderInput(int input, std::span<const u_char> head) : fd_(input)
    {
        struct stat st;
        const off64_t at = lseek64(input, 0, SEEK_CUR);
        if (fstat(input, &st) == 0 && S_ISREG(st.st_mode) && at >= 0) {
            seekable_ = true;
            base_ = at - static_cast<off64_t>(head.size());
            length_ = st.st_size - base_;
        } else {
            held_.assign(head.begin(), head.end());
        }
    }

    // The library asked for a place a pipe could not give.
    bool seek_refused() const { return seek_refused_; }
    // One of them lay before the bytes kept: the library reads on from
    // elsewhere than it believes, though it may not notice.
    bool place_lost() const { return place_lost_; }

    // The library has opened the input: the bytes behind its position are
    // no longer wanted.
    void opened()
    {
        keep_ = false;
        if (!seekable_ && pos_ > held_start_) {
            const auto behind = static_cast<size_t>(
                std::min<sf_count_t>(pos_ - held_start_, static_cast<sf_count_t>(held_.size())));
            held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(behind));
            held_start_ += static_cast<sf_count_t>(behind);
        }
    }

    static SF_VIRTUAL_IO *io()
    {
        static SF_VIRTUAL_IO calls = {
            .get_filelen = [](void *self) { return as(self).length(); },
            .seek = [](sf_count_t offset, int whence,
                       void *self) { return as(self).seek(offset, whence); },
            .read = [](void *to, sf_count_t count,
                       void *self) { return as(self).read(static_cast<u_char *>(to), count); },
            .write = [](const void *, sf_count_t, void *) { return sf_count_t{0}; },
            .tell = [](void *self) { return as(self).pos_; },
        };
        return &calls;
    }

private:
    // Most bytes a pipe keeps while the library opens it.
    static constexpr size_t max_held = 16 << 20;

    static DecoderInput &as(void *self) { return *static_cast<DecoderInput *>(self); }

    sf_count_t length() const
    {
        // The length of a pipe is unknown: it is taken to be all that could come.
        return seekable_ ? length_ : INT64_MAX;
    }

    sf_count_t seek(sf_count_t offset, int whence)
    {
        sf_count_t to = offset;
        if (whence == SEEK_CUR)
            to += pos_;
        else if (whence == SEEK_END && seekable_)
            to += length_;
        else if (whence == SEEK_END)
            to = -1;
        if (to < 0 || (!seekable_ && to < held_start_)) {
            seek_refused_ = !seekable_;
            place_lost_ = place_lost_ || (!seekable_ && to >= 0);
            return -1;
        }
        pos_ = to;
        return pos_;
    }

    sf_count_t read(u_char *to, sf_count_t count)
    {
        try {
            return seekable_ ? read_file(to, count) : read_pipe(to, count);
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            return 0;
        }
    }

    sf_count_t read_file(u_char *to, sf_count_t count)
    {
        if (lseek64(fd_, base_ + pos_, SEEK_SET) < 0)
            return 0;
        const sf_count_t got = read_input(to, count);
        pos_ += got;
        return got;
    }

    sf_count_t read_pipe(u_char *to, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count) {
            const sf_count_t end = held_start_ + static_cast<sf_count_t>(held_.size());
            if (pos_ < end) { // from the bytes kept
                const sf_count_t n = std::min(count - done, end - pos_);
                std::memcpy(to + done, held_.data() + (pos_ - held_start_), static_cast<size_t>(n));
                done += n;
                pos_ += n;
                continue;
            }
            if (!keep_)
                held_.clear(), held_start_ = end;
            if (!keep_ && pos_ == end) { // straight from the pipe
                const sf_count_t got = read_input(to + done, count - done);
                done += got;
                pos_ += got;
                held_start_ = pos_;
                break;
            }
            // Read on to the position asked for, keeping the bytes while
            // the library opens the input and dropping them after.
            u_char piece[16384];
            const sf_count_t want = std::min<sf_count_t>(pos_ > end ? pos_ - end : count - done,
                                                         static_cast<sf_count_t>(sizeof piece));
            const sf_count_t got = read_input(piece, want);
            if (got <= 0)
                break;
            if (keep_) {
                held_.insert(held_.end(), piece, piece + got);
                keep_ = held_.size() < max_held; // further back than this it cannot go
            } else {
                held_start_ += got;
            }
        }
        return done;
    }

    // Up to count bytes from the descriptor, fewer at its end, on an error
    // or when a stop was asked for.
    sf_count_t read_input(u_char *to, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count && !stop_signal) {
            const ssize_t r = ::read(fd_, to + done, static_cast<size_t>(count - done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        return done;
    }

    int fd_;
    bool seekable_ = false;
    bool seek_refused_ = false;
    bool place_lost_ = false;
    bool keep_ = true;
    off64_t base_ = 0;         // file offset of the first byte of the header area
    sf_count_t length_ = 0;    // bytes from there to the end of a file
    sf_count_t pos_ = 0;       // where the library reads next
    std::vector<u_char> held_; // pipe: the bytes kept, from held_start_ on
    sf_count_t held_start_ = 0;
};

namespace {

struct SndfileClose {
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

// How the decoded frames are read: the file's own integer width where it
// has one, float for float data and for the lossy codecs, so nothing of
// what the file holds is lost on the way to the device.
struct Decoding {
    snd_pcm_format_t format;
    sf_count_t (*read)(SNDFILE *file, u_char *to, sf_count_t frames);
};

// The samples at a place of audiobuf, which is allocated for samples of any
// type; a chunk there begins at a whole frame.
template <typename T> T *samples_at(u_char *at)
{
    return static_cast<T *>(static_cast<void *>(at));
}

sf_count_t read_short(SNDFILE *file, u_char *to, sf_count_t frames)
{
    return sf_readf_short(file, samples_at<short>(to), frames);
}
sf_count_t read_int(SNDFILE *file, u_char *to, sf_count_t frames)
{
    return sf_readf_int(file, samples_at<int>(to), frames);
}
sf_count_t read_float(SNDFILE *file, u_char *to, sf_count_t frames)
{
    return sf_readf_float(file, samples_at<float>(to), frames);
}
sf_count_t read_double(SNDFILE *file, u_char *to, sf_count_t frames)
{
    return sf_readf_double(file, samples_at<double>(to), frames);
}

Decoding decoding_of(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return {SND_PCM_FORMAT_S16_LE, read_short};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        // 24-bit samples arrive in the top bits of 32.
        return {SND_PCM_FORMAT_S32_LE, read_int};
    case SF_FORMAT_DOUBLE:
        return {SND_PCM_FORMAT_FLOAT64_LE, read_double};
    default: // float, Vorbis, Opus, MPEG layers I to III
        return {SND_PCM_FORMAT_FLOAT_LE, read_float};
    }
}

// The name of the type in the "Playing" line.
const char *type_name(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
        return N_("FLAC");
    case SF_FORMAT_OGG:
        return subtype == SF_FORMAT_VORBIS ? N_("Ogg Vorbis")
               : subtype == SF_FORMAT_OPUS ? N_("Ogg Opus")
                                           : N_("Ogg FLAC");
    case SF_FORMAT_MPEG:
        return subtype == SF_FORMAT_MPEG_LAYER_III ? N_("MP3") : N_("MPEG audio");
    case SF_FORMAT_AIFF:
        return N_("AIFF");
    case SF_FORMAT_W64:
        return N_("Wave64");
    case SF_FORMAT_CAF:
        return N_("CAF");
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return N_("WAVE");
    case SF_FORMAT_AU:
        return N_("Sparc Audio");
    case SF_FORMAT_SVX:
        return N_("IFF 8SVX");
    case SF_FORMAT_NIST:
        return N_("NIST SPHERE");
    default:
        return N_("decoded audio");
    }
}

} // namespace

std::optional<HeaderStream> read_decoded(int fd, u_char *buffer, size_t size, char *name)
{
    const KnownFormat *known = known_format({buffer, size});
    if (!known)
        return std::nullopt;
    if (!known->decodable)
        refuse_undecodable(name, *known);

    auto input = std::make_unique<DecoderInput>(fd, std::span<const u_char>(buffer, size));
    SF_INFO info{};
    Sndfile file{sf_open_virtual(DecoderInput::io(), SFM_READ, &info, input.get())};
    stop_if_signalled();
    // AIFF, CAF and Wave64 read on past long sound data and then go back to
    // it; they open all the same, and would play nothing.
    if (!file || input->place_lost()) {
        if (input->seek_refused())
            fatal("'%s' is %s, which cannot be decoded from a pipe (its decoder must seek): "
                  "play it from a file, or decode it first, for example with "
                  "ffmpeg -i FILE -f wav - | tunout -",
                  name, _(known->name));
        refuse_undecodable(name, *known, sf_strerror(nullptr));
    }
    input->opened();

    decoder.file = file.release();
    decoder.input = input.release();
    decoder.format = info.format;
    return HeaderStream{decoding_of(info.format).format,
                        static_cast<unsigned>(info.channels),
                        static_cast<unsigned>(info.samplerate),
                        INT64_MAX,
                        0,
                        0,
                        type_name(info.format)};
}

void close_decoder()
{
    if (decoder.file)
        sf_close(decoder.file);
    delete decoder.input;
    decoder = DecoderState{};
}

void play_decoded(int, const HeaderStream &stream, char *name)
{
    // The decoder is closed however the file ends, a stop included.
    const struct Closing {
        ~Closing() { close_decoder(); }
    } closing;
    SNDFILE *const file = decoder.file;
    const Decoding decoding = decoding_of(decoder.format);
    announce(_(stream.what), name);
    set_params();

    // The byte limit of a -d in whole frames.
    const off64_t frame_bytes = static_cast<off64_t>(bits_per_frame / 8);
    off64_t frames_left = pbrec_count / frame_bytes;
    while (frames_left > 0) {
        const sf_count_t want = std::min<off64_t>(frames_left, static_cast<off64_t>(chunk_size));
        const sf_count_t got = decoding.read(file, audiobuf, want);
        stop_if_signalled();
        if (got > 0) {
            fdcount += got * frame_bytes;
            frames_left -= got;
            pcm_write(audiobuf, static_cast<size_t>(got));
        }
        if (got < want) {
            // A stream that breaks off plays up to the break, and the run
            // goes on with the next file.
            if (sf_error(file) != SF_ERR_NO_ERROR)
                error("decoding '%s' failed: %s", name, sf_strerror(file));
            break;
        }
    }
    drain_playback();
}

namespace {

// A write the output took only in part (a full disk, a file-size limit):
// the encoder hands over each frame in one write, so the file is cut back
// to the end of the frame before, and nothing is written after it. The
// file then ends in whole frames, which every reader plays to their end;
// its stream information keeps the "length unknown" it was begun with.
// A pipe keeps what it took.
void cut_encoded(sf_count_t taken)
{
    const int why = errno;
    encoder.cut = true;
    struct stat st;
    if (header_patchable(encoder.out) && fstat(encoder.out, &st) == 0 && S_ISREG(st.st_mode)) {
        const off64_t at = lseek64(encoder.out, 0, SEEK_CUR);
        if (at >= taken && ftruncate64(encoder.out, at - taken) == 0)
            lseek64(encoder.out, at - taken, SEEK_SET);
    }
    errno = why;
}

// The encoder writes the stream's metadata first and then each audio
// frame in a write of its own, which begins with the frame sync code.
bool is_frame(const u_char *bytes)
{
    return bytes[0] == 0xFF && (bytes[1] & 0xFE) == 0xF8;
}

// The encoder writes through these: to a file where it is, with the stream
// information completed at the end; to a pipe or standard output in order,
// the stream information keeping what the encoder knew at the start.
// Standard output is never written back to, even as a seekable file: it may
// hold a series of streams, and the first one is not the current one's. The
// callbacks never throw; a stop request is carried out by the capture loop.
SF_VIRTUAL_IO *encoder_io()
{
    static SF_VIRTUAL_IO calls = {
        .get_filelen = [](void *) -> sf_count_t {
            struct stat st;
            return header_patchable(encoder.out) && fstat(encoder.out, &st) == 0 &&
                           S_ISREG(st.st_mode)
                       ? st.st_size
                       : encoder.written;
        },
        .seek = [](sf_count_t offset, int whence, void *) -> sf_count_t {
            return header_patchable(encoder.out) ? lseek64(encoder.out, offset, whence) : -1;
        },
        .read = [](void *to, sf_count_t count, void *) -> sf_count_t {
            const ssize_t r = ::read(encoder.out, to, static_cast<size_t>(count));
            return r > 0 ? r : 0;
        },
        .write = [](const void *from, sf_count_t count, void *) -> sf_count_t {
            if (encoder.cut)
                return 0;
            sf_count_t done = 0;
            while (done < count) {
                const ssize_t w = ::write(encoder.out, static_cast<const u_char *>(from) + done,
                                          static_cast<size_t>(count - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;
                done += w;
            }
            // The metadata blocks came before the first frame.
            if (count >= 2 && is_frame(static_cast<const u_char *>(from)))
                encoder.header_whole = true;
            encoder.written += done;
            if (done < count)
                cut_encoded(done);
            return done;
        },
        .tell = [](void *) -> sf_count_t {
            const off64_t at =
                header_patchable(encoder.out) ? lseek64(encoder.out, 0, SEEK_CUR) : -1;
            return at >= 0 ? at : encoder.written;
        },
    };
    return &calls;
}

// 24-bit samples go to the encoder as 32-bit ones with the 24 bits on top,
// through this many samples at a time.
constexpr size_t encoder_piece = 2048;

// A 24-bit sample, S24_3LE or S24_LE (whose fourth byte only repeats the
// sign), in the top bits of 32.
int32_t top24(const u_char *sample)
{
    const uint32_t low = sample[0] | (uint32_t{sample[1]} << 8) | (uint32_t{sample[2]} << 16);
    return static_cast<int32_t>(low << 8);
}

} // namespace

void check_flac()
{
    switch (hwparams.format) {
    case SND_PCM_FORMAT_S16_LE:
    case SND_PCM_FORMAT_S24_LE:
    case SND_PCM_FORMAT_S24_3LE:
        break;
    default:
        fatal("FLAC records 16- or 24-bit samples (S16_LE, S24_LE, S24_3LE), not %s",
              snd_pcm_format_name(hwparams.format));
    }
    if (hwparams.channels > 8)
        fatal("FLAC records at most 8 channels, not %u", hwparams.channels);
}

void begin_flac(int fd, uint32_t)
{
    finish_flac(fd); // the stream before it on standard output
    SF_INFO info{};
    info.samplerate = static_cast<int>(hwparams.rate);
    info.channels = static_cast<int>(hwparams.channels);
    info.format = SF_FORMAT_FLAC |
                  (hwparams.format == SND_PCM_FORMAT_S16_LE ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    encoder.out = fd;
    encoder.written = 0;
    encoder.cut = false;
    encoder.header_whole = false;
    encoder.file = sf_open_virtual(encoder_io(), SFM_WRITE, &info, nullptr);
    if (!encoder.file)
        fatal("FLAC encoder: %s", sf_strerror(nullptr));
}

bool write_flac(int, const u_char *data, size_t count, off64_t &counted)
{
    SNDFILE *file = encoder.file;
    const size_t sample_bytes =
        static_cast<size_t>(snd_pcm_format_physical_width(hwparams.format)) / 8;
    const size_t samples = count / sample_bytes;
    errno = EIO; // the reason left when the encoder fails without a system error
    if (hwparams.format == SND_PCM_FORMAT_S16_LE) {
        const auto *shorts = static_cast<const short *>(static_cast<const void *>(data));
        if (sf_write_short(file, shorts, static_cast<sf_count_t>(samples)) !=
            static_cast<sf_count_t>(samples))
            return false;
        counted += static_cast<off64_t>(count);
        return true;
    }
    int32_t piece[encoder_piece];
    for (size_t at = 0; at < samples;) {
        const size_t n = std::min(encoder_piece, samples - at);
        for (size_t i = 0; i < n; i++)
            piece[i] = top24(data + (at + i) * sample_bytes);
        if (sf_write_int(file, piece, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            return false;
        at += n;
        counted += static_cast<off64_t>(n * sample_bytes);
    }
    return true;
}

void finish_flac(int)
{
    if (encoder.file)
        sf_close(encoder.file);
    encoder.file = nullptr;
}

void end_flac(int fd)
{
    finish_flac(fd);
    close_unless_stdout(fd);
}

} // namespace tunkit
