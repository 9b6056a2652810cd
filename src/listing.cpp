// SPDX-License-Identifier: MIT
// The two reports of what can be opened: sound cards with their PCM devices
// and subdevices (-l), and the PCM names of the configuration (-L). Errors are
// reported and the listing goes on where it can.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report.h"
#include "state.h"
#include "tunkit.h"

namespace tunkit {

namespace {

// Walks two ALSA enumerations and prints them to standard output, both narrowed to the direction
// held in the shared `stream`. `device_list` nests three loops, card, device and subdevice, and
// refills the same two info blocks at each step, so whatever a later step needs is read out before
// the next query. `pcm_list` goes through a null-terminated hint array instead and opens no
// device. The two deleters here let the info blocks be released on whichever return `device_list`
// takes once it owns them.
struct CardInfoFree {
    void operator()(snd_ctl_card_info_t *p) const { snd_ctl_card_info_free(p); }
};
struct PcmInfoFree {
    void operator()(snd_pcm_info_t *p) const { snd_pcm_info_free(p); }
};

} // namespace

void device_list()
{
    snd_ctl_card_info_t *raw_info = nullptr;
    snd_pcm_info_t *raw_pcminfo = nullptr;
    if (snd_ctl_card_info_malloc(&raw_info) < 0 || snd_pcm_info_malloc(&raw_pcminfo) < 0) {
        error("not enough memory");
        return;
    }
    const std::unique_ptr<snd_ctl_card_info_t, CardInfoFree> info(raw_info);
    const std::unique_ptr<snd_pcm_info_t, PcmInfoFree> owned_pcminfo(raw_pcminfo);
    snd_pcm_info_t *pcminfo = raw_pcminfo;

    // -1 asks `snd_card_next` for the first card; the same value comes back after the last one and
    // ends the loop below.
    int card = -1;
    if (snd_card_next(&card) < 0 || card < 0) {
        error("no soundcards found...");
        return;
    }
    printf(_("**** List of %s Hardware Devices ****\n"), snd_pcm_stream_name(stream));
    while (card >= 0) {
        char name[32];
        snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t *ctl = nullptr;
        int err = snd_ctl_open(&ctl, name, 0);
        // A card that fails here is reported and passed over. The handle is closed only in the
        // branches where the open succeeded.
        if (err < 0) {
            error_plain("control open (%i): %s", card, snd_strerror(err));
        } else if ((err = snd_ctl_card_info(ctl, info.get())) < 0) {
            error_plain("control hardware info (%i): %s", card, snd_strerror(err));
            snd_ctl_close(ctl);
        } else {
            // The card's PCM devices of this direction, with their subdevices.
            int dev = -1;
            for (;;) {
                if (snd_ctl_pcm_next_device(ctl, &dev) < 0) {
                    error_plain("snd_ctl_pcm_next_device");
                    // A control interface that fails here would keep failing: leave the card.
                    break;
                }
                if (dev < 0)
                    break;
                // The info block is question and answer in one: device, subdevice and direction
                // must be set before `snd_ctl_pcm_info` fills in the rest.
                snd_pcm_info_set_device(pcminfo, static_cast<unsigned int>(dev));
                snd_pcm_info_set_subdevice(pcminfo, 0);
                snd_pcm_info_set_stream(pcminfo, stream);
                if ((err = snd_ctl_pcm_info(ctl, pcminfo)) < 0) {
                    // -ENOENT only means that the device lacks this direction, such as a
                    // playback-only device in a capture listing, so it is skipped silently.
                    if (err != -ENOENT)
                        error_plain("control digital audio info (%i): %s", card, snd_strerror(err));
                    continue;
                }
                printf(_("card %i: %s [%s], device %i: %s [%s]\n"), card,
                       snd_ctl_card_info_get_id(info.get()), snd_ctl_card_info_get_name(info.get()),
                       dev, snd_pcm_info_get_id(pcminfo), snd_pcm_info_get_name(pcminfo));
                // Kept in a variable because the subdevice queries below overwrite `pcminfo`.
                const unsigned int count = snd_pcm_info_get_subdevices_count(pcminfo);
                printf(_("  Subdevices: %i/%i\n"), snd_pcm_info_get_subdevices_avail(pcminfo),
                       count);
                // Only the subdevice number changes per query; a count of 2 asks for 0 and 1. One
                // failure doesn't stop the others.
                for (int idx = 0; idx < static_cast<int>(count); idx++) {
                    snd_pcm_info_set_subdevice(pcminfo, static_cast<unsigned int>(idx));
                    if ((err = snd_ctl_pcm_info(ctl, pcminfo)) < 0)
                        error_plain("control digital audio playback info (%i): %s", card,
                                    snd_strerror(err));
                    else
                        printf(_("  Subdevice #%i: %s\n"), idx,
                               snd_pcm_info_get_subdevice_name(pcminfo));
                }
            }
            snd_ctl_close(ctl);
        }
        // Reached after a failed card too, so the walk moves on; without a next number it has to
        // stop.
        if (snd_card_next(&card) < 0) {
            error_plain("snd_card_next");
            break;
        }
    }
}

void pcm_list()
{
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return;
    const char *filter = stream == SND_PCM_STREAM_CAPTURE ? "Input" : "Output";
    for (void **n = hints; *n; n++) {
        char *name = snd_device_name_get_hint(*n, "NAME");
        char *descr = snd_device_name_get_hint(*n, "DESC");
        char *io = snd_device_name_get_hint(*n, "IOID");
        // A hint without an IOID serves both directions and is listed for either.
        if (!io || strcmp(io, filter) == 0) {
            puts(name ? name : "");
            if (descr) {
                fputs("    ", stdout);
                // Each newline is followed by the indent, so "A\nB" prints as two lines, both
                // indented by four spaces.
                for (const char *p = descr; *p; p++) {
                    putchar(*p);
                    if (*p == '\n')
                        fputs("    ", stdout);
                }
                putchar('\n');
            }
        }
        // The hint strings belong to the caller, and `free` accepts the null of an absent one.
        free(name);
        free(descr);
        free(io);
    }
    snd_device_name_free_hint(hints);
}

} // namespace tunkit
