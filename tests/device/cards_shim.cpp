// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD) into the program by the listing tests: stands in
// front of the ALSA library's card and control calls with four sound cards
// whose control interfaces fail in every way the card listing reports.
//
//   card 0   the control interface cannot be opened (-ENODEV)
//   card 1   the card cannot be described (-EIO)
//   card 2   PCM devices 0, 1 and 2: device 0 cannot be described (-EIO),
//            device 1 has two subdevices of which the first cannot be
//            described (-EBUSY), device 2 has no PCM of the direction
//            (-ENOENT)
//   card 3   the next PCM device cannot be found (-EIO)
//   after card 3 the next card cannot be found (-ENXIO)
//
// The card and PCM information records are the library's own; only their
// subdevice counts are answered here.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>

namespace {

// The fake control handles: one per card, told apart by address.
char handles[4];

int card_of(snd_ctl_t *ctl)
{
    return static_cast<int>(reinterpret_cast<char *>(ctl) - handles);
}

int subdevice_calls = 0; // snd_ctl_pcm_info calls for card 2, device 1

} // namespace

extern "C" int snd_card_next(int *card)
{
    if (*card >= 3)
        return -ENXIO;
    ++*card;
    return 0;
}

extern "C" int snd_ctl_open(snd_ctl_t **ctl, const char *name, int)
{
    int card = -1;
    if (sscanf(name, "hw:%d", &card) != 1 || card < 0 || card > 3)
        return -ENOENT;
    if (card == 0)
        return -ENODEV;
    *ctl = reinterpret_cast<snd_ctl_t *>(&handles[card]);
    return 0;
}

extern "C" int snd_ctl_close(snd_ctl_t *)
{
    return 0;
}

extern "C" int snd_ctl_card_info(snd_ctl_t *ctl, snd_ctl_card_info_t *)
{
    return card_of(ctl) == 1 ? -EIO : 0;
}

extern "C" int snd_ctl_pcm_next_device(snd_ctl_t *ctl, int *device)
{
    if (card_of(ctl) == 3)
        return -EIO;
    *device = *device < 2 ? *device + 1 : -1;
    return 0;
}

extern "C" int snd_ctl_pcm_info(snd_ctl_t *, snd_pcm_info_t *info)
{
    switch (snd_pcm_info_get_device(info)) {
    case 0:
        return -EIO;
    case 1:
        // The device itself, then subdevice 0 (refused), then subdevice 1.
        return ++subdevice_calls == 2 ? -EBUSY : 0;
    default:
        return -ENOENT;
    }
}

extern "C" unsigned int snd_pcm_info_get_subdevices_count(const snd_pcm_info_t *)
{
    return 2;
}

extern "C" unsigned int snd_pcm_info_get_subdevices_avail(const snd_pcm_info_t *)
{
    return 1;
}
