// SPDX-License-Identifier: MIT
// Capture through snd-usb-audio: a USB audio gadget (usb_f_uac2 on the
// dummy_hcd controller, set up through configfs) is a USB sound card to the
// guest, and its other end, the gadget's own ALSA card, is in the guest too.
// What the program plays into the gadget's card, the guest's USB audio card
// captures: the program records it there, bit for bit.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "loopback.h"
#include "test_device.h"

namespace tunkit::testing {
namespace {

using namespace std::chrono_literals;

const std::string gadget_dir = "/sys/kernel/config/usb_gadget/tunkit";
// The gadget's own card, and the USB audio card the guest makes of it,
// named after the gadget's product string.
const std::string gadget_card = "UAC2Gadget";
const std::string usb_card = "TunkitGadget";

void put(const std::string &path, const std::string &value)
{
    std::ofstream out(path);
    out << value << "\n";
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + value + " into " + path + ": " +
                                 std::strerror(errno));
}

// Sets the gadget up once: 48 kHz, S16, stereo both ways. Returns why it
// cannot be, or nothing.
std::string gadget_missing()
{
    static const std::string why = []() -> std::string {
        if (std::getenv("TUNKIT_GUEST_CARDS") == nullptr)
            return "this guest has no USB gadget (the x86_64 guest of boot-guest may have one)";
        for (const char *module : {"dummy_hcd", "usb_f_uac2"})
            if (!std::filesystem::exists(std::string("/sys/module/") + module))
                return std::string("this kernel has no ") + module;
        if (!std::filesystem::exists("/sys/kernel/config/usb_gadget") &&
            ::mount("none", "/sys/kernel/config", "configfs", 0, nullptr) != 0)
            return "cannot mount configfs";
        try {
            std::filesystem::create_directories(gadget_dir + "/strings/0x409");
            put(gadget_dir + "/idVendor", "0x1d6b");
            put(gadget_dir + "/idProduct", "0x0101");
            put(gadget_dir + "/strings/0x409/manufacturer", "tunkit");
            put(gadget_dir + "/strings/0x409/product", usb_card);
            put(gadget_dir + "/strings/0x409/serialnumber", "1");
            const std::string function = gadget_dir + "/functions/uac2.0";
            std::filesystem::create_directories(function);
            for (const char *side : {"c", "p"}) {
                put(function + "/" + side + "_srate", "48000");
                put(function + "/" + side + "_ssize", "2");
                put(function + "/" + side + "_chmask", "3");
            }
            std::filesystem::create_directories(gadget_dir + "/configs/c.1");
            std::filesystem::create_symlink(function, gadget_dir + "/configs/c.1/uac2.0");
            std::string udc;
            for (const auto &e : std::filesystem::directory_iterator("/sys/class/udc"))
                udc = e.path().filename().string();
            if (udc.empty())
                return "dummy_hcd made no gadget controller";
            std::ofstream bind(gadget_dir + "/UDC");
            bind << udc << "\n";
            bind.close();
            // USB audio streams are isochronous, and Linux 6.1's dummy_hcd
            // is built without its isochronous endpoints: there the
            // function finds no endpoint and the bind fails.
            if (!bind)
                return "the UAC2 function does not bind to " + udc + " (" + std::strerror(errno) +
                       "): a dummy_hcd without isochronous endpoints, as in Linux 6.1, has none "
                       "for its streams (see afunc_bind in the console)";
        } catch (const std::exception &e) {
            return std::string("cannot set the gadget up: ") + e.what();
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!(have_card(gadget_card) && have_card(usb_card)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        if (!have_card(gadget_card) || !have_card(usb_card)) {
            std::ifstream cards("/proc/asound/cards");
            return "the gadget's cards did not appear; the guest's cards:\n" +
                   std::string(std::istreambuf_iterator<char>(cards), {});
        }
        return {};
    }();
    return why;
}

// The program records two seconds from the guest's USB audio card while it
// plays a second of sound into the gadget's card: the take holds the sound
// bit for bit, with silence around it.
TEST(UsbGadget, CaptureIsBitExact)
{
    const std::string why = gadget_missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    TestDevice dev;
    const std::string played = signal_bytes("S16_LE", 2, 48000);
    write_file(dev.path("play.raw"), played + std::string(12000 * 4, '\0'));
    const std::string take = dev.path("take.raw");
    Process recorder(dev,
                     {"-q", "-D", "hw:CARD=" + usb_card, "-t", "raw", "-f", "S16_LE", "-c", "2",
                      "-r", "48000", "-d", "3", take},
                     TUNKIT_TUNIN);
    ASSERT_TRUE(wait_running(usb_card + "/pcm0c/sub0"));
    const Result player = run(dev, {"-q", "-D", "hw:CARD=" + gadget_card, "-t", "raw", "-f",
                                    "S16_LE", "-c", "2", "-r", "48000", dev.path("play.raw")});
    EXPECT_EQ(player.status, 0) << player.err;
    const Result recorded = recorder.wait();
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::string got = read_file(take);
    EXPECT_EQ(got.size(), 3U * 48000 * 4);
    const Arrival a = arrival(got, played, "S16_LE", 2);
    std::cout << describe(a) << "\n";
    EXPECT_EQ(a.matched_frames, a.played_frames) << describe(a);
    EXPECT_TRUE(a.rest_silent) << describe(a);
}

} // namespace
} // namespace tunkit::testing
