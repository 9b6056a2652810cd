#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes chime.wav: one second of a two-tone chime, 8000 Hz, 16-bit stereo.

The left channel strikes first, the right one 50 ms later, so a listener (or
a look at the samples) can tell the channels apart.
"""
import math
import os
import struct
import wave

RATE = 8000
SECONDS = 1.0
TONES = ((880.0, 0.45), (1320.0, 0.25), (1760.0, 0.12))  # Hz, amplitude
DECAY = 4.0  # 1/s
RIGHT_DELAY = 0.05  # s


def chime(t):
    if t < 0:
        return 0.0
    return sum(a * math.sin(2 * math.pi * f * t) for f, a in TONES) * math.exp(-DECAY * t)


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chime.wav")
    frames = bytearray()
    for n in range(int(RATE * SECONDS)):
        t = n / RATE
        left, right = chime(t), chime(t - RIGHT_DELAY)
        frames += struct.pack("<hh", round(left * 32767), round(right * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
