// SPDX-License-Identifier: MIT
// Start-up faults: closed standard descriptors, numbers out of range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

using Args = std::vector<std::string>;

// Runs the program with some standard descriptors closed by the shell
// redirections in `closing` (such as "<&- >&- 2>&-"); the exit status.
int run_closed(const TestDevice &dev, const std::string &closing, const Args &args,
               const std::string &program = TUNKIT_TUNOUT)
{
    Args argv = {"sh", "-c", "exec \"$@\" " + closing, "sh", "env"};
    const std::vector<std::string> env = dev.env();
    argv.insert(argv.end(), env.begin(), env.end());
    std::istringstream emulator(TUNKIT_EMULATOR);
    for (std::string word; emulator >> word;)
        argv.push_back(word);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv).status;
}

uint32_t le32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// A capture whose messages (an overrun, the meter) would have gone to a
// closed descriptor: the file holds exactly the header and the data it
// announces.
TEST(ClosedDescriptors, CaptureFileHoldsOnlyItsData)
{
    struct Case {
        std::string closing;
        Args options;
    } const cases[] = {
        {">&- 2>&-", {}},
        {"2>&-", {}},
        {"<&- >&- 2>&-", {"-vv"}},
        {"<&- >&- 2>&-", {"-V", "mono"}},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        PcmSpec pcm_spec;
        pcm_spec.xrun_at = 3000;
        dev.add(pcm_spec);
        const std::string file = dev.path("x.wav");
        Args args = {"-D", "tunkit", "-f", "S16_LE", "-r", "8000", "-d", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        EXPECT_EQ(run_closed(dev, c.closing, args, TUNKIT_TUNIN), 0) << c.closing;
        const std::string bytes = read_file(file);
        ASSERT_GE(bytes.size(), 44U) << c.closing;
        EXPECT_EQ(le32(bytes, 40), 16000U) << c.closing;
        EXPECT_EQ(bytes.size(), 44U + 16000U) << c.closing;
        EXPECT_TRUE(bytes.substr(44) == pattern_bytes("S16_LE", 1, 0, 8000)) << c.closing;
    }
}

// Playback with standard error closed: the announcement is not played.
TEST(ClosedDescriptors, PlaybackSendsOnlyTheSamplesToTheDevice)
{
    for (const std::string closing : {"2>&-", "<&- >&- 2>&-"}) {
        TestDevice dev;
        dev.add(PcmSpec{});
        const std::string input = pattern_bytes("S16_LE", 1, 0, 4096);
        const std::string file = dev.path("in.raw");
        write_file(file, input);
        EXPECT_EQ(run_closed(dev, closing, {"-D", "tunkit", "-f", "S16_LE", "-vv", file}), 0)
            << closing;
        const std::string played = dev.output_of();
        ASSERT_GE(played.size(), input.size()) << closing;
        EXPECT_TRUE(played.substr(0, input.size()) == input) << closing;
        EXPECT_EQ(played.find_first_not_of('\0', input.size()), std::string::npos) << closing;
    }
}

// Every numeric option is checked whole, on every target, before it is
// narrowed to its setting; the refusal shows the value as given.
TEST(NumericOptions, ValuesBeyondTheirSettingAreRefusedAsGiven)
{
    TestDevice dev;
    const std::string raw = dev.path("in.raw");
    write_file(raw, std::string(8000, '\x80'));
    struct Case {
        Args args;
        const char *message;
    } const cases[] = {
        {{"-c", "4294967297"}, "value 4294967297 for channels is invalid"},
        {{"-c", "0x100000002"}, "value 0x100000002 for channels is invalid"},
        {{"-c", "99999999999999999999"}, "value 99999999999999999999 for channels is invalid"},
        {{"-r", "4294967296"}, "bad speed value 4294967296"},
        {{"-r", "4294975296"}, "bad speed value 4294975296"},
        {{"-r", "-9223372036854775807"}, "bad speed value -9223372036854775807"},
        {{"-r", "299"}, "bad speed value 299000"},
        {{"-d", "4294967297"}, "value 4294967297 for duration is invalid"},
        {{"-d", "2147483648"}, "value 2147483648 for duration is invalid"},
        {{"-d", "4294967296"}, "value 4294967296 for duration is invalid"},
        {{"-F", "4294967296"}, "value 4294967296 for period-time is invalid"},
        {{"-B", "-1"}, "value -1 for buffer-time is invalid"},
        {{"--period-size=-1"}, "value -1 for period-size is invalid"},
        {{"--buffer-size=18446744073709551617"},
         "value 18446744073709551617 for buffer-size is invalid"},
        {{"-A", "2147483648"}, "value 2147483648 for avail-min is invalid"},
        {{"-R", "-2147483649"}, "value -2147483649 for start-delay is invalid"},
        {{"-T", "4294967296"}, "value 4294967296 for stop-delay is invalid"},
        {{"--max-file-time=4294967297"}, "value 4294967297 for max-file-time is invalid"},
        {{"--test-coef=4294967304"}, "value 4294967304 for test-coef is invalid"},
    };
    for (const Case &c : cases) {
        Args args = {"-D", "null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(raw);
        const Result r = run(dev, args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
        EXPECT_TRUE(contains(r.err, std::string("tunout: main:"))) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args.back() << ": " << r.err;
    }
    // The largest values that fit are taken.
    for (const Args &fits : {Args{"-c", "32"}, Args{"-d", "2147483647"},
                             Args{"--test-coef=2147483647"}, Args{"-R", "-2147483648"}}) {
        Args args = {"-D", "null"};
        args.insert(args.end(), fits.begin(), fits.end());
        args.push_back(raw);
        const Result r = run(dev, args);
        EXPECT_EQ(r.status, 0) << fits.back() << ": " << r.err;
    }
}

// A value that is not one whole number is refused with the option's message
// before the device is opened (its name here names none), where the digits
// before the first other character used to be taken, or 0 without any.
TEST(NumericOptions, ValuesThatAreNotWhollyANumberAreRefused)
{
    TestDevice dev;
    const std::string raw = dev.path("in.raw");
    write_file(raw, std::string(8000, '\x80'));
    struct Option {
        const char *option;
        const char *message; // %s: the value
    } const options[] = {
        {"-c", "value %s for channels is invalid"},
        {"-r", "bad speed value %s"},
        {"-d", "value %s for duration is invalid"},
        {"-F", "value %s for period-time is invalid"},
        {"--period-size", "value %s for period-size is invalid"},
        {"-A", "value %s for avail-min is invalid"},
        {"-R", "value %s for start-delay is invalid"},
        {"-T", "value %s for stop-delay is invalid"},
        {"-B", "value %s for buffer-time is invalid"},
        {"--buffer-size", "value %s for buffer-size is invalid"},
        {"--max-file-time", "value %s for max-file-time is invalid"},
        {"--test-coef", "value %s for test-coef is invalid"},
    };
    const char *const not_numbers[] = {"x", "1.5", "2x", "", " 2", "2 ", "0x", "08", "-", "+"};
    for (const Option &o : options) {
        for (const char *value : not_numbers) {
            SCOPED_TRACE(std::string(o.option) + " '" + value + "'");
            std::string message = o.message;
            message.replace(message.find("%s"), 2, value);
            const Result r = run(dev, {"-D", "no_such_pcm", o.option, value, raw});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "tunout: main:")) << r.err;
            EXPECT_TRUE(contains(r.err, message)) << r.err;
            EXPECT_FALSE(contains(r.err, "audio open error")) << r.err;
        }
    }
    // The rate in kHz is a whole number too; times in seconds are not negative.
    for (const auto &[option, value, message] :
         {std::tuple{"-r", "44.1", "bad speed value 44.1"},
          std::tuple{"-d", "-1", "value -1 for duration is invalid"},
          std::tuple{"--max-file-time", "-5", "value -5 for max-file-time is invalid"}}) {
        SCOPED_TRACE(std::string(option) + " " + value);
        const Result r = run(dev, {"-D", "no_such_pcm", option, value, raw});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, message)) << r.err;
    }
    // A sign and the three bases are numbers as they were.
    for (const Args &number :
         {Args{"-d", "+1"}, Args{"-c", "0x2"}, Args{"-r", "+44100"}, Args{"--test-coef", "010"},
          Args{"-R", "-5"}, Args{"-A", "-1"}, Args{"--max-file-time", "0"}}) {
        Args args = {"-D", "null"};
        args.insert(args.end(), number.begin(), number.end());
        args.push_back(raw);
        const Result r = run(dev, args);
        EXPECT_EQ(r.status, 0) << number[0] << " " << number[1] << ": " << r.err;
    }
}

// Formats without a size per sample cannot be counted in chunks: they are
// refused at once, where the library would abort on them later.
TEST(FormatOption, FormatsWithoutASampleSizeAreRefused)
{
    TestDevice dev;
    for (const char *format : {"MPEG", "GSM", "SPECIAL", "G723_24"}) {
        for (const char *program : {TUNKIT_TUNOUT, TUNKIT_TUNIN}) {
            const Result r =
                run(dev, {"-D", "null", "-d", "1", "-f", format, "/dev/null"}, {}, program);
            EXPECT_EQ(r.status, 1) << program << " " << format << ": " << r.err;
            EXPECT_TRUE(contains(r.err, std::string("sample format '") + format +
                                            "' has no fixed sample size"))
                << r.err;
        }
    }
}

} // namespace
} // namespace tunkit::testing
