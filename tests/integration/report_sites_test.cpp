// SPDX-License-Identifier: MIT
// Every error report names the function that found the error in its prefix
// "prog: function:line: ": the driver's own refusals are main's, the file
// readers' and writers' are those of their hooks, the device's set_params'.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

void put16(std::string &b, uint16_t v)
{
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8);
}

void put32(std::string &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

void put32be(std::string &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b += static_cast<char>((v >> shift) & 0xff);
}

// A RIFF WAVE start with a PCM 'fmt ' chunk; `tail` follows it.
std::string wave_with(uint16_t channels, const std::string &tail)
{
    std::string fmt;
    put16(fmt, 1);
    put16(fmt, channels);
    put32(fmt, 8000);
    put32(fmt, 8000u * channels);
    put16(fmt, channels);
    put16(fmt, 8);
    std::string b = "RIFF";
    put32(b, 100);
    b += "WAVEfmt ";
    put32(b, 16);
    return b + fmt + tail;
}

// An AU header that announces a header of 32 bytes, and ends after 24.
std::string au_cut_short()
{
    std::string b = ".snd";
    put32be(b, 32);         // header size
    put32be(b, 0xffffffff); // data size
    put32be(b, 2);          // 8-bit linear
    put32be(b, 8000);
    put32be(b, 1);
    return b;
}

// A VOC file whose first block has a type no VOC file holds.
std::string voc_with_block(uint8_t type)
{
    std::string b = "Creative Voice File\x1a";
    put16(b, 26);
    put16(b, 0x010a);
    put16(b, static_cast<uint16_t>(~0x010a + 0x1234));
    b += static_cast<char>(type);
    b += std::string("\x04\x00\x00", 3);
    b += std::string(4, '\x80');
    return b;
}

TEST(ReportSites, EachReportNamesTheFunctionThatFoundIt)
{
    TestDevice dev;
    PcmSpec pcm;
    pcm.formats = {"U8", "S8", "S16_LE"};
    pcm.channels_max = 2;
    dev.add(pcm);
    write_file(dev.path("empty.wav"), "");
    std::string data = "data";
    put32(data, 200);
    write_file(dev.path("tracks.wav"), wave_with(0, data + std::string(200, '\x80')));
    // A chunk before the data that is longer than what follows.
    std::string list = "LIST";
    put32(list, 1000);
    write_file(dev.path("cut.wav"), wave_with(1, list + std::string(200, ' ')));
    write_file(dev.path("cut.au"), au_cut_short());
    write_file(dev.path("block.voc"), voc_with_block(9));
    write_file(dev.path("take.raw"), std::string(8000, '\x80'));

    const struct {
        std::vector<std::string> args;
        const char *program;
        const char *function;
        const char *message;
        int status = 1;
    } cases[] = {
        {{"-t", "mp3"}, TUNKIT_TUNOUT, "main", "unrecognized file format mp3"},
        {{"-c", "0"}, TUNKIT_TUNOUT, "main", "value 0 for channels is invalid"},
        {{"-f", "nosuch"}, TUNKIT_TUNOUT, "main", "wrong extended format 'nosuch'"},
        {{"-f", "MPEG"}, TUNKIT_TUNOUT, "main", "sample format 'MPEG' has no fixed sample size"},
        {{"-r", "1"}, TUNKIT_TUNOUT, "main", "bad speed value 1000"},
        {{"-d", "99999999999"}, TUNKIT_TUNOUT, "main", "value 99999999999 for duration is invalid"},
        {{"-D", "no_such_pcm", "x"}, TUNKIT_TUNOUT, "main", "audio open error: "},
        {{"--process-id-file", dev.path("none/pid"), dev.path("take.raw")},
         TUNKIT_TUNOUT,
         "main",
         "Cannot create process ID file "},
        {{dev.path("empty.wav")}, TUNKIT_TUNOUT, "playback", "read error"},
        {{dev.path("cut.au")}, TUNKIT_TUNOUT, "test_au", "read error"},
        {{dev.path("tracks.wav")},
         TUNKIT_TUNOUT,
         "test_wavefile",
         "can't play WAVE-files with 0 tracks"},
        {{dev.path("cut.wav")},
         TUNKIT_TUNOUT,
         "test_wavefile_read",
         "read error (called from line "},
        {{dev.path("block.voc")},
         TUNKIT_TUNOUT,
         "voc_play",
         "unknown blocktype 9. terminate.",
         0}, // the next file is played
        {{"-t", "raw", "-c", "3", dev.path("take.raw")},
         TUNKIT_TUNOUT,
         "set_params",
         "Channels count non available"},
        {{"-I", "-t", "raw", "-c", "2", dev.path("take.raw"), dev.path("take.raw"),
          dev.path("take.raw")},
         TUNKIT_TUNOUT,
         "playbackv",
         "You need to specify 2 files"},
        {{"-I", "-t", "raw", "-c", "2", "-d", "1", dev.path("a"), dev.path("b"), dev.path("c")},
         TUNKIT_TUNIN,
         "capturev",
         "You need to specify 2 files"},
        {{"-f", "S8", "-d", "1", dev.path("s8.wav")},
         TUNKIT_TUNIN,
         "begin_wave",
         "Wave doesn't support S8 format..."},
        {{"-t", "au", "-f", "S16_LE", "-d", "1", dev.path("s16.au")},
         TUNKIT_TUNIN,
         "begin_au",
         "Sparc Audio doesn't support S16_LE format..."},
    };
    for (const auto &c : cases) {
        const std::string program = std::string(c.program) == TUNKIT_TUNIN ? "tunin" : "tunout";
        SCOPED_TRACE(program + " " + c.args.back() + ": " + c.message);
        const Result r = run(dev, c.args, {}, c.program);
        EXPECT_EQ(r.status, c.status);
        // The line may be anything; the function is the one the report belongs to.
        const std::regex prefix(program + ": " + c.function + ":[0-9]+: ");
        bool found = false;
        for (const std::string &line : lines_of(r.err)) {
            std::smatch m;
            if (std::regex_search(line, m, prefix) && m.position(0) == 0 &&
                line.compare(static_cast<size_t>(m.length(0)), std::string(c.message).size(),
                             c.message) == 0)
                found = true;
        }
        EXPECT_TRUE(found) << r.err;
    }
}

} // namespace
} // namespace tunkit::testing
