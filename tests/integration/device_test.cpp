// SPDX-License-Identifier: MIT
// The test device itself, driven through alsa-lib in this process: what the
// other integration tests rely on when they run the program against it.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_device.h"

namespace tunkit::testing {
namespace {

// Streams known bytes through a test PCM device with alsa-lib's own calls, then compares what the
// device stored, delivered and logged with what was sent or expected. A typical test adds a device
// spec to a TestDevice, opens it through Pcm, which points this process's ALSA configuration at
// that device, and lets move_all push or pull the data chunk by chunk through transfer. Tests that
// use Pcm close it before they read the output file or the end of the event log. The environment
// and alsa-lib's global configuration are shared by the whole process, so each open refreshes them
// first.
constexpr unsigned channels = 2;
// Two bytes per 16-bit sample, so 4 for stereo. ALSA counts in frames while the strings here count
// in bytes, and this factor converts between them.
constexpr unsigned frame_bytes = 2 * channels; // S16_LE

// Points this process's ALSA at the device's configuration.
void use_config(const TestDevice &dev)
{
    // Each entry has the form NAME=value. Splitting at the first '=' keeps any later '=' in the
    // value.
    for (const auto &entry : dev.env()) {
        auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // alsa-lib caches the parsed configuration globally. Dropping it makes the next open read the
    // files named by the variables just set, not those of an earlier test's device.
    snd_config_update_free_global();
}

// An open, configured test PCM: S16_LE stereo at 8000 Hz.
class Pcm {
public:
    // A constructor cannot return an error, so a failed open records a test failure and leaves the
    // handle null. Callers must check get() with ASSERT_NE before they use it.
    Pcm(const TestDevice &dev, snd_pcm_stream_t stream, snd_pcm_access_t access,
        const char *name = "tunkit")
    {
        use_config(dev);
        int err = snd_pcm_open(&pcm_, name, stream, 0);
        if (err < 0) {
            ADD_FAILURE() << "open " << name << ": " << snd_strerror(err);
            pcm_ = nullptr;
            return;
        }
        // The last two arguments turn soft resampling off and ask for a latency of 100000
        // microseconds, which is 800 frames at 8000 Hz. The buffer actually granted may differ, so
        // it is read back below.
        err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, access, channels, 8000, 0, 100000);
        EXPECT_EQ(err, 0) << snd_strerror(err);
        snd_pcm_uframes_t period;
        snd_pcm_get_params(pcm_, &buffer_, &period);
    }
    ~Pcm() { close(); }
    Pcm(const Pcm &) = delete;
    Pcm &operator=(const Pcm &) = delete;

    // May be called early, when a test needs the stream finished before it inspects the device.
    // The handle is then null, so the destructor does not close it a second time.
    void close()
    {
        if (pcm_ != nullptr)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
        snd_config_update_free_global();
    }
    snd_pcm_t *get() const { return pcm_; }
    snd_pcm_uframes_t buffer() const { return buffer_; }

private:
    snd_pcm_t *pcm_ = nullptr;
    snd_pcm_uframes_t buffer_ = 0;
};

bool is_mmap(snd_pcm_access_t a)
{
    return a == SND_PCM_ACCESS_MMAP_INTERLEAVED || a == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
}
bool is_interleaved(snd_pcm_access_t a)
{
    return a == SND_PCM_ACCESS_RW_INTERLEAVED || a == SND_PCM_ACCESS_MMAP_INTERLEAVED;
}

// One transfer of `frames` interleaved frames at `data`, in the access type's own call.
snd_pcm_sframes_t transfer(snd_pcm_t *pcm, snd_pcm_access_t access, snd_pcm_stream_t stream,
                           char *data, snd_pcm_uframes_t frames)
{
    // Returns what ALSA returns: the frames moved, possibly fewer than asked for, or a negative
    // error code.
    bool play = stream == SND_PCM_STREAM_PLAYBACK;
    if (is_interleaved(access)) {
        if (is_mmap(access))
            return play ? snd_pcm_mmap_writei(pcm, data, frames)
                        : snd_pcm_mmap_readi(pcm, data, frames);
        return play ? snd_pcm_writei(pcm, data, frames) : snd_pcm_readi(pcm, data, frames);
    }
    // Non-interleaved: one buffer per channel, gathered from / scattered to `data`.
    std::vector<std::string> planes(channels, std::string(frames * 2, '\0'));
    // Frame f of channel c sits at byte f * 4 + c * 2 in the interleaved data and at f * 2 in its
    // plane. Frame 3 of channel 1, for instance, goes from byte 14 to byte 6.
    if (play)
        for (snd_pcm_uframes_t f = 0; f < frames; ++f)
            for (unsigned c = 0; c < channels; ++c)
                planes[c].replace(f * 2, 2, data + f * frame_bytes + c * 2, 2);
    // One pointer per channel, written out for two channels; a change to the channel count must
    // change this list too.
    void *bufs[channels] = {planes[0].data(), planes[1].data()};
    snd_pcm_sframes_t n;
    if (is_mmap(access))
        n = play ? snd_pcm_mmap_writen(pcm, bufs, frames) : snd_pcm_mmap_readn(pcm, bufs, frames);
    else
        n = play ? snd_pcm_writen(pcm, bufs, frames) : snd_pcm_readn(pcm, bufs, frames);
    // Just the n frames received are scattered back. The index is signed, so a negative n skips
    // the loop and leaves the caller's data untouched.
    if (!play)
        for (snd_pcm_sframes_t f = 0; f < n; ++f)
            for (unsigned c = 0; c < channels; ++c)
                planes[c].copy(data + f * frame_bytes + c * 2, 2, f * 2);
    return n;
}

// Moves all of `data` in chunks, recovering from injected xruns and suspends
// the way a careful application does: repeat the transfer after prepare or
// resume. Returns the errors met, in order.
std::vector<int> move_all(snd_pcm_t *pcm, snd_pcm_access_t access, snd_pcm_stream_t stream,
                          std::string &data, snd_pcm_uframes_t chunk)
{
    // Bytes beyond the last whole frame are not moved. With 5000 frames and a chunk of 333, full
    // transfers make 15 chunks, or 4995 frames, and a last one of 5.
    std::vector<int> errors;
    snd_pcm_uframes_t total = data.size() / frame_bytes, done = 0;
    while (done < total) {
        snd_pcm_uframes_t n = std::min(chunk, total - done);
        snd_pcm_sframes_t r = transfer(pcm, access, stream, data.data() + done * frame_bytes, n);
        // The position does not advance on an interruption, so the next pass repeats the same
        // frames. Skipping them would lose data, and the exact comparisons in the tests would
        // fail.
        if (r == -EPIPE || r == -ESTRPIPE) {
            errors.push_back(static_cast<int>(r));
            // The state must agree with the error code, because each state has its own way out:
            // prepare after an xrun, resume after a suspend.
            snd_pcm_state_t expected = r == -EPIPE ? SND_PCM_STATE_XRUN : SND_PCM_STATE_SUSPENDED;
            EXPECT_EQ(snd_pcm_state(pcm), expected);
            EXPECT_EQ(r == -EPIPE ? snd_pcm_prepare(pcm) : snd_pcm_resume(pcm), 0);
            continue;
        }
        if (r < 0) {
            ADD_FAILURE() << "transfer: " << snd_strerror(static_cast<int>(r));
            break;
        }
        // Advances by what was really moved, so a short transfer is continued from where it
        // stopped.
        done += static_cast<snd_pcm_uframes_t>(r);
    }
    // Draining waits until the queued frames have been played, and it also gets a stream going
    // that was too short to reach its start threshold. Without it, closing could discard the tail
    // of the data. Capture has nothing queued that the caller still wants.
    if (stream == SND_PCM_STREAM_PLAYBACK) {
        EXPECT_EQ(snd_pcm_drain(pcm), 0);
    }
    return errors;
}

// Whether the event log of the device holds `line`.
::testing::AssertionResult logged(const TestDevice &dev, const std::string &line)
{
    // The whole line must match, not a part of it. On failure the full log is printed with the
    // message.
    std::vector<std::string> events = dev.events_of();
    if (std::find(events.begin(), events.end(), line) != events.end())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no \"" << line << "\" in " << ::testing::PrintToString(events);
}

// Distinct bytes, so a lost, repeated or misplaced frame shows.
std::string sample_data(size_t frames)
{
    std::string s(frames * frame_bytes, '\0');
    // i * 7 alone would repeat every 256 bytes, which is 64 frames, and hide a shift by that
    // distance. The i / 251 term breaks the period: byte 0 is 0 but byte 256 is 1.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// The parameter is the access type, so each test below runs once for each of the four ways of
// moving frames.
class AccessTest : public ::testing::TestWithParam<snd_pcm_access_t> {};

TEST_P(AccessTest, PlaybackFramesLandInOutputExactly)
{
    TestDevice dev;
    dev.add({});
    std::string data = sample_data(5000);
    {
        Pcm pcm(dev, SND_PCM_STREAM_PLAYBACK, GetParam());
        ASSERT_NE(pcm.get(), nullptr);
        // move_all takes its data by non-const reference because capture writes into it; a copy
        // keeps the reference data apart.
        std::string copy = data;
        EXPECT_TRUE(move_all(pcm.get(), GetParam(), SND_PCM_STREAM_PLAYBACK, copy, 333).empty());
    }
    EXPECT_EQ(dev.output_of(), data);
    // The inner scope has closed the PCM by now, so "close" is the last event and the frame total
    // is the one before it.
    EXPECT_EQ(dev.events_of().end()[-2], "frames 5000");
}

TEST_P(AccessTest, CaptureDeliversTheRamp)
{
    TestDevice dev;
    dev.add({});
    std::string data(5000 * frame_bytes, '\0');
    {
        Pcm pcm(dev, SND_PCM_STREAM_CAPTURE, GetParam());
        ASSERT_NE(pcm.get(), nullptr);
        EXPECT_TRUE(move_all(pcm.get(), GetParam(), SND_PCM_STREAM_CAPTURE, data, 333).empty());
    }
    // The ramp is expected from frame 0 with no gap, across all the 333-frame reads.
    EXPECT_EQ(data, pattern_bytes("S16_LE", channels, 0, 5000));
    EXPECT_EQ(dev.events_of().end()[-2], "frames 5000");
}

// The access type's ALSA name, such as RW_INTERLEAVED, becomes the test's suffix; it has just
// letters and underscores, which googletest accepts.
INSTANTIATE_TEST_SUITE_P(
    Device, AccessTest,
    ::testing::Values(SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_RW_NONINTERLEAVED,
                      SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED),
    [](const auto &instance) { return std::string(snd_pcm_access_name(instance.param)); });

// Paced by the clock: the same frames as the infinitely fast device, in both
// directions (about 0.2 s each). A loaded machine may cause a real xrun here,
// which loses nothing either; the test asserts no timing.
TEST(Device, RealtimeStreamsMoveTheSameFrames)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.realtime = true;
    dev.add(pcm_spec);
    std::string played = sample_data(1600), captured(1600 * frame_bytes, '\0');
    for (snd_pcm_stream_t stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
        Pcm pcm(dev, stream, SND_PCM_ACCESS_MMAP_INTERLEAVED);
        ASSERT_NE(pcm.get(), nullptr);
        std::string &data = stream == SND_PCM_STREAM_PLAYBACK ? played : captured;
        // The returned errors are ignored on purpose, since a real xrun is allowed here and
        // move_all recovers from it.
        move_all(pcm.get(), SND_PCM_ACCESS_MMAP_INTERLEAVED, stream, data, 300);
    }
    // Read after the capture stream has run as well, so this also checks that capturing left the
    // played output intact.
    EXPECT_EQ(dev.output_of(), sample_data(1600));
    EXPECT_EQ(captured, pattern_bytes("S16_LE", channels, 0, 1600));
}

TEST(Device, CaptureReadsTheInputFileThenSilence)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.input = dev.path("in.raw");
    std::string input = sample_data(700);
    write_file(pcm_spec.input, input);
    dev.add(pcm_spec);
    // Filled with a non-zero byte so that the 300 frames after the 700 from the file count as
    // silence only if the device really wrote zeros.
    std::string data(1000 * frame_bytes, '\x55');
    {
        Pcm pcm(dev, SND_PCM_STREAM_CAPTURE, SND_PCM_ACCESS_RW_INTERLEAVED);
        ASSERT_NE(pcm.get(), nullptr);
        move_all(pcm.get(), SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_STREAM_CAPTURE, data, 256);
    }
    EXPECT_EQ(data, input + std::string(300 * frame_bytes, '\0'));
}

// An injected xrun or suspend interrupts the stream once; after recovery the
// frames go on with none lost or repeated, in both directions.
struct Injection {
    const char *name;
    snd_pcm_stream_t stream;
    // True for a suspend, false for an xrun.
    bool suspend;
};

class InjectionTest : public ::testing::TestWithParam<Injection> {};

TEST_P(InjectionTest, InterruptsOnceAndLosesNothing)
{
    const Injection &p = GetParam();
    TestDevice dev;
    // The conditional below selects the field itself, so one of the two positions becomes 1500 and
    // the other keeps its default. As 1500 is not a multiple of the 400-frame chunk, the
    // interruption falls inside the fourth chunk, frames 1200 to 1599, rather than on a boundary.
    PcmSpec pcm_spec;
    (p.suspend ? pcm_spec.suspend_at : pcm_spec.xrun_at) = 1500;
    dev.add(pcm_spec);
    std::string data = p.stream == SND_PCM_STREAM_PLAYBACK ? sample_data(4000)
                                                           : std::string(4000 * frame_bytes, '\0');
    std::string original = data;
    {
        Pcm pcm(dev, p.stream, SND_PCM_ACCESS_RW_INTERLEAVED);
        ASSERT_NE(pcm.get(), nullptr);
        std::vector<int> errors =
            move_all(pcm.get(), SND_PCM_ACCESS_RW_INTERLEAVED, p.stream, data, 400);
        // Exactly one error of the right kind: a second entry would mean that the injection fired
        // again after recovery.
        EXPECT_EQ(errors, std::vector<int>{p.suspend ? -ESTRPIPE : -EPIPE});
    }
    if (p.stream == SND_PCM_STREAM_PLAYBACK) {
        EXPECT_EQ(dev.output_of(), original);
    } else {
        EXPECT_EQ(data, pattern_bytes("S16_LE", channels, 0, 4000));
    }
    EXPECT_TRUE(logged(dev, p.suspend ? "suspend frames=1500" : "xrun frames=1500"));
    EXPECT_TRUE(logged(dev, "frames 4000"));
}

INSTANTIATE_TEST_SUITE_P(
    Device, InjectionTest,
    ::testing::Values(Injection{"PlaybackXrun", SND_PCM_STREAM_PLAYBACK, false},
                      Injection{"CaptureXrun", SND_PCM_STREAM_CAPTURE, false},
                      Injection{"PlaybackSuspend", SND_PCM_STREAM_PLAYBACK, true},
                      Injection{"CaptureSuspend", SND_PCM_STREAM_CAPTURE, true}),
    [](const auto &instance) { return std::string(instance.param.name); });

// A playback xrun due before the stream starts (at a full buffer) comes right
// after the start; the status then says XRUN, with the start as its trigger
// time (the ioplug layer sets that time only at start and stop).
TEST(Device, PlaybackXrunWaitsForTheStart)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.xrun_at = 100;
    dev.add(pcm_spec);
    Pcm pcm(dev, SND_PCM_STREAM_PLAYBACK, SND_PCM_ACCESS_RW_INTERLEAVED);
    ASSERT_NE(pcm.get(), nullptr);
    // Twice the buffer, so the writes cannot all fit before the stream has to start.
    std::string data = sample_data(2 * pcm.buffer());
    snd_pcm_sframes_t r = 0;
    // After an error the loop's increment still adds the negative r to done and wraps it, but r is
    // tested first, so that value is never used.
    for (size_t done = 0; r >= 0 && done < data.size() / frame_bytes;
         done += static_cast<size_t>(r))
        r = snd_pcm_writei(pcm.get(), data.data() + done * frame_bytes,
                           data.size() / frame_bytes - done);
    ASSERT_EQ(r, -EPIPE);
    snd_pcm_status_t *status;
    snd_pcm_status_alloca(&status);
    ASSERT_EQ(snd_pcm_status(pcm.get(), status), 0);
    EXPECT_EQ(snd_pcm_status_get_state(status), SND_PCM_STATE_XRUN);
    snd_htimestamp_t trigger;
    snd_pcm_status_get_trigger_htstamp(status, &trigger);
    EXPECT_TRUE(trigger.tv_sec != 0 || trigger.tv_nsec != 0);
    // The log gives the position where the xrun happened, a full buffer, and not the 100 frames at
    // which it fell due.
    EXPECT_TRUE(logged(dev, "xrun frames=" + std::to_string(pcm.buffer())));
}

// Suspended before the start, a stream resumes to PREPARED and starts as usual.
TEST(Device, SuspendBeforeTheStartResumesPrepared)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.suspend_at = 100;
    dev.add(pcm_spec);
    Pcm pcm(dev, SND_PCM_STREAM_PLAYBACK, SND_PCM_ACCESS_RW_INTERLEAVED);
    ASSERT_NE(pcm.get(), nullptr);
    std::string data = sample_data(300);
    // The write stops short at the suspend position and reports the 100 frames it took. The error
    // comes with the next call, which takes nothing, so the same 200 frames are sent again after
    // the resume.
    EXPECT_EQ(snd_pcm_writei(pcm.get(), data.data(), 300), 100);
    EXPECT_EQ(snd_pcm_writei(pcm.get(), data.data() + 100 * frame_bytes, 200), -ESTRPIPE);
    EXPECT_EQ(snd_pcm_resume(pcm.get()), 0);
    EXPECT_EQ(snd_pcm_state(pcm.get()), SND_PCM_STATE_PREPARED);
    EXPECT_EQ(snd_pcm_writei(pcm.get(), data.data() + 100 * frame_bytes, 200), 200);
    EXPECT_EQ(snd_pcm_drain(pcm.get()), 0);
    // Closed by hand because the output is read while pcm is still in scope.
    pcm.close();
    EXPECT_EQ(dev.output_of(), data);
}

// The ramp's definition, pinned by hand: the 16-bit pattern in the top 16
// significant bits (n mod 256 for 8-bit formats), floats as pattern / 32768.
TEST(Device, RampSamplesAsDefined)
{
    // Signed formats sign-extend the pattern and unsigned ones do not: 0x8000 gives ff as the top
    // byte of S24_LE but 00 in U24_LE. The sample number wraps at 16 bits, so 0x18001 becomes
    // 0x8001. As a float, 0x4000 is 16384 / 32768 = 0.5, and 0xc000 is -16384 / 32768 = -0.5.
    struct Case {
        const char *format;
        long long sample; // sample number n (one channel: the frame)
        // Values with zero bytes are built with an explicit length, since a plain literal would
        // end at the first zero.
        std::string bytes;
    } const cases[] = {
        {"S16_LE", 0x1234, "\x34\x12"},
        {"S16_BE", 0x1234, "\x12\x34"},
        {"U16_LE", 0x18001, "\x01\x80"},
        {"S32_LE", 1, std::string("\0\0\x01\0", 4)},
        {"S24_LE", 0x8000, std::string("\0\0\x80\xff", 4)},
        {"U24_LE", 0x8000, std::string("\0\0\x80\0", 4)},
        {"S24_3BE", 0x1234, std::string("\x12\x34\0", 3)},
        {"S20_3LE", 0xffff, std::string("\xf0\xff\xff", 3)}, // -1, sign-extended
        {"U8", 0x1ff, "\xff"},
        {"FLOAT_LE", 0x4000, std::string("\0\0\0\x3f", 4)},
        {"FLOAT64_LE", 0xc000, std::string("\0\0\0\0\0\0\xe0\xbf", 8)},
        {"MU_LAW", 0x105, "\x05"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pattern_bytes(c.format, 1, c.sample, 1), c.bytes) << c.format;
}

TEST(Device, RefusesFormatsOutsideItsList)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.formats = {"S32_LE", "FLOAT64_LE"};
    dev.add(pcm_spec);
    PcmSpec none;
    none.name = "none";
    // An empty list leaves no usable format at all, so this device has no valid hardware
    // configuration.
    none.formats = {};
    dev.add(none);
    use_config(dev);
    for (const char *name : {"tunkit", "none"}) {
        snd_pcm_t *pcm;
        // Opened directly and not through Pcm, whose set-up asks for S16_LE, a format neither
        // device offers. Opening must still succeed; the refusal comes with the hardware
        // parameters.
        ASSERT_EQ(snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0), 0) << name;
        snd_pcm_hw_params_t *params;
        snd_pcm_hw_params_alloca(&params);
        bool listed = std::string(name) == "tunkit";
        EXPECT_EQ(snd_pcm_hw_params_any(pcm, params) >= 0, listed) << name;
        if (listed) {
            // The format test returns 0 for a supported format and a negative code for any other.
            EXPECT_LT(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S16_LE), 0);
            EXPECT_EQ(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S32_LE), 0);
            EXPECT_EQ(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_FLOAT64_LE), 0);
        }
        snd_pcm_close(pcm);
    }
    snd_config_update_free_global();
}

TEST(Device, EventLogRecordsTheSetUp)
{
    TestDevice dev;
    dev.add({});
    {
        Pcm pcm(dev, SND_PCM_STREAM_PLAYBACK, SND_PCM_ACCESS_RW_INTERLEAVED);
        ASSERT_NE(pcm.get(), nullptr);
        std::string data = sample_data(100);
        move_all(pcm.get(), SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_STREAM_PLAYBACK, data, 100);
    }
    std::vector<std::string> events = dev.events_of();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "open stream=PLAYBACK");
    auto hw = std::find_if(events.begin(), events.end(),
                           [](const std::string &e) { return e.starts_with("hw_params "); });
    // Stops the test here if there is no such line, because the check below dereferences the
    // iterator.
    ASSERT_NE(hw, events.end());
    // The prefix ends at "period=" because the sizes after it depend on what ALSA negotiated.
    EXPECT_TRUE(hw->starts_with(
        "hw_params format=S16_LE channels=2 rate=8000 access=RW_INTERLEAVED period="))
        << *hw;
    // Checks presence but not order; just the first and last events have a fixed place.
    for (const char *e : {"prepare", "start", "drain", "stop", "frames 100", "close"})
        EXPECT_TRUE(logged(dev, e));
    EXPECT_EQ(events.back(), "close");
}

TEST(Device, HintListsTheDeviceWithItsDescription)
{
    TestDevice dev;
    PcmSpec pcm_spec;
    pcm_spec.description = "bench device\nsecond line";
    dev.add(pcm_spec);
    // No Pcm is created here, so the configuration has to be set by hand before the hints are
    // listed, and released again at the end.
    use_config(dev);
    void **hints;
    ASSERT_EQ(snd_device_name_hint(-1, "pcm", &hints), 0);
    bool found = false;
    // The hint array ends with a null pointer.
    for (void **h = hints; *h != nullptr; ++h) {
        // Both strings are allocated for the caller and may be null, hence the check before the
        // comparison and the free calls, which accept null.
        char *name = snd_device_name_get_hint(*h, "NAME");
        char *desc = snd_device_name_get_hint(*h, "DESC");
        if (name != nullptr && std::string(name) == "tunkit") {
            found = true;
            EXPECT_STREQ(desc, "bench device\nsecond line");
        }
        free(name);
        free(desc);
    }
    snd_device_name_free_hint(hints);
    snd_config_update_free_global();
    // Without this check, a list that lacks the device would pass, as the description is compared
    // only on a match.
    EXPECT_TRUE(found);
}

TEST(Device, DefaultIsTheFirstDevice)
{
    TestDevice dev;
    dev.add({});
    {
        Pcm pcm(dev, SND_PCM_STREAM_PLAYBACK, SND_PCM_ACCESS_RW_INTERLEAVED, "default");
        ASSERT_NE(pcm.get(), nullptr);
        std::string data = sample_data(10);
        move_all(pcm.get(), SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_STREAM_PLAYBACK, data, 10);
    }
    // The frames were played to "default", yet they must turn up in the output of the device that
    // was added.
    EXPECT_EQ(dev.output_of(), sample_data(10));
}

} // namespace
} // namespace tunkit::testing
