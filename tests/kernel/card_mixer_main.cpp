// SPDX-License-Identifier: MIT
// tunkit_card_mixer CARD: turns on every playback switch of the card's mixer
// and sets every playback volume to the top of its range. The emulated HD
// Audio and AC'97 cards start muted, and a stream played into a muted card
// arrives as silence. QEMU scales the samples by each volume's place in its
// range, whatever the driver calls that place in dB: AC'97's PCM control at
// its 0 dB leaves 190/255 of the amplitude, USB audio's volume at its 0 dB
// step 240/255; only the top of the range passes the samples as they are.
// Prints one line per control it set.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct MixerClose {
    void operator()(snd_mixer_t *m) const { snd_mixer_close(m); }
};

int fail(const char *what, int err)
{
    std::fprintf(stderr, "tunkit_card_mixer: %s: %s\n", what, snd_strerror(err));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tunkit_card_mixer CARD\n");
        return 2;
    }
    const std::string name = std::string("hw:CARD=") + argv[1];
    snd_mixer_t *raw = nullptr;
    int err = snd_mixer_open(&raw, 0);
    if (err < 0)
        return fail("open", err);
    const std::unique_ptr<snd_mixer_t, MixerClose> mixer(raw);
    if ((err = snd_mixer_attach(raw, name.c_str())) < 0)
        return fail(name.c_str(), err);
    if ((err = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0)
        return fail("register", err);
    if ((err = snd_mixer_load(raw)) < 0)
        return fail("load", err);
    for (snd_mixer_elem_t *e = snd_mixer_first_elem(raw); e != nullptr;
         e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e))
            continue;
        std::string line = snd_mixer_selem_get_name(e);
        if (snd_mixer_selem_has_playback_switch(e)) {
            if ((err = snd_mixer_selem_set_playback_switch_all(e, 1)) < 0)
                return fail(line.c_str(), err);
            line += ": on";
        }
        if (snd_mixer_selem_has_playback_volume(e)) {
            long min = 0, max = 0;
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            if ((err = snd_mixer_selem_set_playback_volume_all(e, max)) < 0)
                return fail(line.c_str(), err);
            line += ", " + std::to_string(max) + " of " + std::to_string(min) + ".." +
                    std::to_string(max);
            long db = 0;
            if (snd_mixer_selem_get_playback_dB(e, SND_MIXER_SCHN_FRONT_LEFT, &db) == 0)
                line += " (" + std::to_string(db / 100) + "." +
                        std::to_string(std::labs(db % 100) / 10) + " dB)";
        }
        if (line != snd_mixer_selem_get_name(e))
            std::printf("%s\n", line.c_str());
    }
    return 0;
}
