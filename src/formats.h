// SPDX-License-Identifier: MIT
// The records of the sound file containers and the operations of each
// container: RIFF WAVE and RF64 (wave.cpp), Sparc Audio (au.cpp) and
// Creative Labs VOC (voc.cpp). WAVE and VOC records are read and written as
// they lie in memory on the little-endian host; AU fields are big-endian.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>
#include <span>
#include <type_traits>

#include "report.h"
#include "tunkit.h"

namespace tunkit {

// Typed access to a record or field at an offset of a byte block. The offsets
// are the caller's; a record that would reach past the block is a fault of
// this program, never of the file, so it stops at once.
template <typename T> T load(std::span<const u_char> bytes, size_t offset = 0)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        std::abort();
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Writes one header record of a capture file, going on after a partial
// write. A failure is fatal, reported for the caller (the place `where`) with
// the system's reason: a full disk or a file-size limit says so.
inline void write_record(int fd, const void *bytes, size_t count,
                         std::source_location where = std::source_location::current())
{
    errno = EIO; // the reason left for a write that takes nothing
    if (write_or_stop(fd, bytes, count) != static_cast<ssize_t>(count))
        fatal(Site(N_("write error: %s"), where), strerror(errno));
}

// Whether the header at the start of fd may be completed in place. Standard
// output never is, even where it is a seekable file: it may hold a series of
// headers (one per file budget or SIGUSR1), and the first one is not the
// current file's.
inline bool header_patchable(int fd)
{
    return fd != STDOUT_FILENO;
}

// Writes a header patch at offset `at`, leaving the file position where the
// data goes on. Its success changes nothing: the bytes it overwrites already
// exist, and on an output that cannot seek (a pipe, a FIFO) it fails and
// leaves the header as it was begun.
inline void write_patch_at(int fd, const void *bytes, size_t count, off64_t at)
{
    [[maybe_unused]] const ssize_t written = pwrite64(fd, bytes, count, at);
}

// The last step of an end hook: the file is closed, but standard output stays
// open for what the stream carries next (the header of the next file).
inline void close_unless_stdout(int out)
{
    if (out != STDOUT_FILENO)
        close(out);
}

// The descriptor a writer's start hook is given by its type's check hook (no
// descriptor at all, not even the -1 of a closed one): the hook refuses a
// stream its type cannot hold, with its own report, and writes nothing. The
// check runs before any file is removed, emptied or created, so a refused
// capture leaves the disk as it was.
inline constexpr int check_only = -2;

// ---------- RIFF WAVE ----------

// Four-character codes as little-endian 32-bit values.
inline constexpr uint32_t WAV_RIFF = 0x46464952; // "RIFF"
inline constexpr uint32_t WAV_WAVE = 0x45564157; // "WAVE"
inline constexpr uint32_t WAV_FMT = 0x20746d66;  // "fmt "
inline constexpr uint32_t WAV_DATA = 0x61746164; // "data"
inline constexpr uint32_t WAV_RF64 = 0x34364652; // "RF64"

inline constexpr uint16_t WAV_FMT_PCM = 0x0001;
inline constexpr uint16_t WAV_FMT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAV_FMT_EXTENSIBLE = 0xfffe;

struct WaveHeader {
    uint32_t magic;  // "RIFF"
    uint32_t length; // bytes after this field
    uint32_t type;   // "WAVE"
};

struct WaveChunkHeader {
    uint32_t type;   // four-character chunk name
    uint32_t length; // body bytes; an odd body is followed by a pad byte
};

struct WaveFmtBody {
    uint16_t format; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    uint16_t channels;
    uint32_t sample_fq;  // frames per second
    uint32_t byte_p_sec; // bytes per second
    uint16_t byte_p_spl; // bytes per frame (block align)
    uint16_t bit_p_spl;  // bits per sample
};

struct WaveFmtExtensibleBody {
    WaveFmtBody format; // format.format = 0xFFFE
    uint16_t ext_size;
    uint16_t bit_p_spl; // valid bits per sample
    uint32_t channel_mask;
    uint16_t guid_format; // the real format tag
    uint8_t guid_tag[14]; // the rest of the sub-format GUID
};

static_assert(sizeof(WaveHeader) == 12);
static_assert(sizeof(WaveChunkHeader) == 8);
static_assert(sizeof(WaveFmtBody) == 16);
static_assert(sizeof(WaveFmtExtensibleBody) == 40);

// ---------- Sparc Audio (AU) ----------

inline constexpr uint32_t AU_MAGIC = 0x646e732e; // ".snd" read as little-endian
inline constexpr uint32_t AU_FMT_ULAW = 1;
inline constexpr uint32_t AU_FMT_LIN8 = 2;
inline constexpr uint32_t AU_FMT_LIN16 = 3;

struct AuHeader { // every field big-endian
    uint32_t magic;
    uint32_t hdr_size; // offset of the sample data
    uint32_t data_size;
    uint32_t encoding;
    uint32_t sample_rate;
    uint32_t channels;
};
static_assert(sizeof(AuHeader) == 24);

// ---------- Creative Labs VOC ----------

inline constexpr char VOC_MAGIC_STRING[] = "Creative Voice File\x1A";
inline constexpr int VOC_ACTUAL_VERSION = 0x010A;

struct VocHeader {
    uint8_t magic[20];  // VOC_MAGIC_STRING without its terminator
    uint16_t headerlen; // offset of the first block
    uint16_t version;
    uint16_t coded_ver; // version + coded_ver = 0x1233
};

struct VocBlockType {
    uint8_t type;
    uint8_t datalen;   // body length, bits 0-7
    uint8_t datalen_m; // bits 8-15
    uint8_t datalen_h; // bits 16-23
};

struct VocVoiceData {
    uint8_t tc;   // time constant
    uint8_t pack; // 0 = unpacked 8-bit samples
};

struct VocExtBlock {
    uint16_t tc;
    uint8_t pack;
    uint8_t mode; // 1 = stereo
};

static_assert(sizeof(VocHeader) == 26);
static_assert(sizeof(VocBlockType) == 4);
static_assert(sizeof(VocVoiceData) == 2);
static_assert(sizeof(VocExtBlock) == 4);

// ---------- Operations ----------

// The sample format of the file being read replaces the one in force. The
// user hears of it only when they had asked for another format than the
// default U8 and the file's. Shared by the WAVE and AU readers.
void tell_format_change(snd_pcm_format_t format, const char *warning);

// wave.cpp
// The sample bytes after the `data` chunk header that are already read (now
// at the start of _buffer), -1 when the file is not WAVE; `found` is then the
// stream the header describes.
ssize_t test_wavefile(int fd, u_char *_buffer, size_t size, HeaderStream &found);
// Takes the ds64 chunk of an RF64 header out of the buffered bytes; the data
// length it gives goes to dataChunkSize.
ssize_t test_wave64file(int fd, u_char *_buffer, size_t *size, uint64_t &dataChunkSize);
size_t test_wavefile_read(int fd, u_char *buffer, size_t *size, size_t reqsize, int line);
// Refuses a capture whose sample format WAVE cannot hold.
void check_wave();
void begin_wave(int fd, uint32_t cnt);
void end_wave(int fd);
// Puts the RIFF and data lengths of fdcount data bytes into the header in place.
void patch_wave(int fd);
// 24 bits in 4 bytes are written as 32-bit samples with the 24 bits on top,
// the layout every common reader takes right.
void layout_wave(u_char *data, size_t bytes);

// au.cpp
// Whether the first 24 bytes in buffer begin an AU file; if so, `found` is
// the stream it holds, and the rest of the header is read from fd into buffer.
bool test_au(int fd, u_char *buffer, HeaderStream &found);
// Refuses a capture whose sample format AU cannot hold.
void check_au();
void begin_au(int fd, uint32_t cnt);
void end_au(int fd);
// Puts the data size of fdcount bytes into the header in place.
void patch_au(int fd);

// voc.cpp
int test_vocfile(void *buffer);
void voc_play(int fd, int ofs, char *name);
ssize_t voc_pcm_write(u_char *data, size_t count);
void voc_write_silence(unsigned x);
void voc_pcm_flush();
// Refuses a capture whose samples, channels or rate VOC cannot express.
void check_voc();
void begin_voc(int fd, uint32_t cnt);
void end_voc(int fd);
// Puts the length of fdcount data bytes into the voice-data block in place.
void patch_voc(int fd);

// signatures.cpp
// A sound format none of the own readers holds, as its first bytes name it.
struct KnownFormat {
    const char *name; // for messages, through the catalogue
    bool decodable;   // libsndfile may decode it; otherwise nothing here does
};
// The format the header area `head` begins with, nullptr when it is none
// of them (the data is then raw).
const KnownFormat *known_format(std::span<const u_char> head);
// A RIFF WAVE header area whose fmt chunk names a codec the WAVE reader
// does not decode: the file is left to the decoding row.
bool wave_codec_declined(std::span<const u_char> head);
// Ends the program for a file of a format nothing here decodes, telling how
// to play it; `reason` is the decoder's, when one tried.
// The report names the function at `where`.
[[noreturn]] void refuse_undecodable(const char *name, const KnownFormat &format,
                                     const char *reason = nullptr,
                                     std::source_location where = std::source_location::current());

// decoded.cpp (libsndfile), or undecoded.cpp in a build without it
// Whether the header area begins a known format; if so, opens its decoder
// and returns the stream it decodes to, or refuses the file, saying how to
// play it.
std::optional<HeaderStream> read_decoded(int fd, u_char *buffer, size_t size, char *name);
// Plays what the decoder read_decoded opened decodes, and closes it.
void play_decoded(int fd, const HeaderStream &stream, char *name);
// Closes the decoder read_decoded opened, if one is open.
void close_decoder();
// FLAC capture: 16- and 24-bit samples; a build without libsndfile refuses it.
void check_flac();
void begin_flac(int fd, uint32_t cnt);
bool write_flac(int fd, const u_char *data, size_t count, off64_t &counted);
void finish_flac(int fd);
void end_flac(int fd);

} // namespace tunkit
