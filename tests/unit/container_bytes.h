// SPDX-License-Identifier: MIT
// Hand-made container files for the reader and writer tests: little- and
// big-endian fields, RIFF chunks, and the bytes of a file behind a
// descriptor the way playback hands it to a reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "state.h"

namespace tunkit::testbytes {

using Bytes = std::vector<u_char>;

inline void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<u_char>(v));
    b.push_back(static_cast<u_char>(v >> 8));
}

inline void put32(Bytes &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

inline void put32be(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<u_char>(v >> shift));
}

inline void put_text(Bytes &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes that differ from their neighbours, so a shift or a lost byte shows.
inline Bytes ramp(size_t n, unsigned seed = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<u_char>((i * 7 + seed + i / 251) & 0xff);
    return b;
}

// A RIFF chunk: name, length (the body's unless given) and body, padded to
// an even length.
inline Bytes chunk(const std::string &name, const Bytes &body, int64_t length = -1)
{
    Bytes b;
    put_text(b, name);
    put32(b, static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(body.size()) : length));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back(0);
    return b;
}

struct Fmt {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t block_align = 4;
    uint16_t bits = 16;
};

inline Bytes fmt_body(const Fmt &f)
{
    Bytes b;
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.rate * f.block_align);
    put16(b, f.block_align);
    put16(b, f.bits);
    return b;
}

// The standard tail that the PCM and IEEE float sub-format GUIDs share.
inline const Bytes guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline Bytes extensible_body(Fmt f, uint16_t sub_format, uint16_t valid_bits,
                             const Bytes &tail = guid_tail)
{
    f.tag = 0xFFFE;
    Bytes b = fmt_body(f);
    put16(b, 22);
    put16(b, valid_bits);
    put32(b, f.channels == 1 ? 4 : 3);
    put16(b, sub_format);
    return b + tail;
}

inline Bytes riff(const Bytes &chunks)
{
    Bytes b;
    put_text(b, "RIFF");
    put32(b, static_cast<uint32_t>(chunks.size() + 4));
    put_text(b, "WAVE");
    return b + chunks;
}

// The RF64 start with a ds64 chunk of `ds64_size` body bytes.
inline Bytes rf64(const Bytes &chunks, uint64_t data_size, uint32_t ds64_size = 28,
                  uint32_t marker = 0xFFFFFFFF)
{
    Bytes b;
    put_text(b, "RF64");
    put32(b, marker);
    put_text(b, "WAVE");
    put_text(b, "ds64");
    put32(b, ds64_size);
    Bytes body;
    put32(body, 0);
    put32(body, 0); // RIFF size, unused
    put32(body, static_cast<uint32_t>(data_size));
    put32(body, static_cast<uint32_t>(data_size >> 32));
    body.resize(ds64_size, 0);
    return b + body + chunks;
}

// A descriptor that delivers bytes from its start: a temporary file, or a
// pipe fed by a writer thread (so inputs larger than the pipe buffer work).
class Feed {
public:
    enum class Kind { file, pipe };

    Feed(const Bytes &bytes, Kind kind)
    {
        if (kind == Kind::file) {
            char name[] = "/tmp/tunkit-feed-XXXXXX";
            fd_ = mkstemp(name);
            EXPECT_GE(fd_, 0);
            unlink(name);
            EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            lseek(fd_, 0, SEEK_SET);
        } else {
            int p[2];
            EXPECT_EQ(pipe(p), 0);
            fd_ = p[0];
            writer_ = std::thread([bytes, out = p[1]] {
                size_t done = 0;
                while (done < bytes.size()) {
                    const ssize_t r = write(out, bytes.data() + done, bytes.size() - done);
                    if (r <= 0)
                        break;
                    done += static_cast<size_t>(r);
                }
                close(out);
            });
        }
    }
    ~Feed()
    {
        // A reader that gave up early (a refused header) leaves the writer
        // blocked or facing SIGPIPE: what it still writes is read away.
        if (writer_.joinable())
            rest();
        close(fd_);
        if (writer_.joinable())
            writer_.join();
    }
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    int fd() const { return fd_; }

    // Whatever the descriptor still delivers.
    Bytes rest() const
    {
        Bytes b;
        u_char piece[4096];
        ssize_t r;
        while ((r = read(fd_, piece, sizeof piece)) > 0)
            b.insert(b.end(), piece, piece + r);
        return b;
    }

private:
    int fd_ = -1;
    std::thread writer_;
};

// A temporary file that the writers write and the tests read back.
class TempFile {
public:
    explicit TempFile(const std::string &suffix)
    {
        std::string pattern = "/tmp/tunkit-out-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkstemps(name.data(), static_cast<int>(suffix.size()));
        EXPECT_GE(fd_, 0);
        path_ = name.data();
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return fd_; } // closed by the writers' end hooks
    const std::string &path() const { return path_; }

    Bytes contents() const
    {
        Bytes b;
        const int in = open(path_.c_str(), O_RDONLY);
        u_char piece[4096];
        ssize_t r;
        while ((r = read(in, piece, sizeof piece)) > 0)
            b.insert(b.end(), piece, piece + r);
        close(in);
        return b;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// A capture file type's hooks around `data`, as the capture calls them:
// begin with the planned size, the data, fdcount set to `written`, end.
struct Hooks {
    void (*begin)(int fd, uint32_t cnt);
    void (*end)(int fd);
};

inline void write_through(const Hooks &hooks, int fd, uint32_t planned, const Bytes &data,
                          off64_t written)
{
    hooks.begin(fd, planned);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    fdcount = written;
    hooks.end(fd);
}

// The file that the hooks leave in a temporary file.
inline Bytes written_file(const Hooks &hooks, TempFile &out, uint32_t planned, const Bytes &data)
{
    write_through(hooks, out.fd(), planned, data, static_cast<off64_t>(data.size()));
    return out.contents();
}

// What the hooks put on a pipe, where the header cannot be patched.
inline Bytes written_to_pipe(const Hooks &hooks, uint32_t planned, off64_t written)
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    write_through(hooks, p[1], planned, {}, written); // the end hook closes p[1]
    Bytes b;
    u_char piece[256];
    ssize_t r;
    while ((r = read(p[0], piece, sizeof piece)) > 0)
        b.insert(b.end(), piece, piece + r);
    close(p[0]);
    return b;
}

// The standard output of a command, for reading files back with sox,
// ffprobe, sndfile-info or python3.
inline std::string output_of(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, p)) > 0)
        out.append(piece, n);
    pclose(p);
    return out;
}

// Equal byte blocks; otherwise the sizes and the first difference, rather
// than two dumps of thousands of bytes.
inline testing::AssertionResult same_bytes(const Bytes &actual, const Bytes &expected)
{
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        i++;
    if (i == actual.size() && i == expected.size())
        return testing::AssertionSuccess();
    auto r = testing::AssertionFailure();
    r << actual.size() << " bytes where " << expected.size()
      << " were expected; first difference at " << i;
    if (i < actual.size() && i < expected.size())
        r << ": " << int{actual[i]} << " for " << int{expected[i]};
    return r;
}

inline Bytes to_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The sample bytes of a file as ffmpeg finds them, copied without decoding.
inline Bytes ffmpeg_data(const std::string &path)
{
    return to_bytes(
        output_of("ffmpeg -loglevel error -i '" + path + "' -map 0:a -c copy -f data -"));
}

// Empty when every tool is on PATH, else a reason for GTEST_SKIP that names
// the missing ones (a build chroot may have none of them).
inline std::string missing_tools(const std::vector<std::string> &tools)
{
    std::string missing;
    for (const std::string &tool : tools) {
        if (output_of("command -v '" + tool + "'").empty())
            missing += (missing.empty() ? "" : ", ") + tool;
    }
    return missing.empty() ? missing : "needs " + missing + ", not found on PATH";
}

} // namespace tunkit::testbytes
