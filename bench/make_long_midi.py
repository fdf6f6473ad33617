#!/usr/bin/env python3
"""Writes a long standard MIDI file for the import benchmark.

Four minutes at 120 beats per minute on ten channels, the way a typical
arrangement looks: drums on channel 10, bass, piano chords, a string pad, a
lead melody, an arpeggio, brass stabs, an organ, a counter melody and a
choir, with program changes, volume and modulation controllers and pitch
bends. A fixed generator makes the same file on every run.

    make_long_midi.py OUTPUT.mid
"""
import struct
import sys

TPB = 480
BARS = 120  # 4 minutes at 120 bpm in 4/4


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % n


rng = Lcg(1313)
PROGRESSION = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]  # Am F C G


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    data = bytearray()
    now = 0
    for tick, message in sorted(events, key=lambda e: (e[0], 0 if (e[1][0] & 0xF0) == 0x80 else 1)):
        data += vlq(tick - now) + bytes(message)
        now = tick
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def note(events, ch, tick, length, key, vel):
    events.append((tick, [0x90 | ch, key, vel]))
    events.append((tick + length, [0x80 | ch, key, 0]))


def setup(events, ch, program, volume):
    events.append((0, [0xC0 | ch, program]))
    events.append((0, [0xB0 | ch, 7, volume]))


bar = 4 * TPB
tracks = []

tempo = [(0, [0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])]  # 500000 us per beat
tracks.append(track(tempo))

# drums
ev = []
for b in range(BARS):
    for s in range(16):
        t = b * bar + s * TPB // 4
        if s % 4 == 0:
            note(ev, 9, t, 60, 36, 110)
        if s % 8 == 4:
            note(ev, 9, t, 60, 38, 100)
        if s % 2 == 0 or rng.below(3) == 0:
            note(ev, 9, t, 30, 42, 60 + rng.below(40))
    if b % 8 == 7:
        note(ev, 9, b * bar, bar, 49, 100)
tracks.append(track(ev))

parts = [  # channel, program, volume
    (0, 33, 110),  # bass
    (1, 0, 90),    # piano
    (2, 48, 80),   # strings
    (3, 80, 95),   # lead
    (4, 81, 70),   # arpeggio
    (5, 61, 85),   # brass
    (6, 16, 70),   # organ
    (7, 73, 80),   # counter melody
    (8, 52, 75),   # choir
]
for ch, program, volume in parts:
    ev = []
    setup(ev, ch, program, volume)
    for b in range(BARS):
        chord = PROGRESSION[(b // 2) % 4]
        t0 = b * bar
        if ch == 0:
            for s in range(8):
                note(ev, ch, t0 + s * TPB // 2, TPB // 2 - 20, chord[0] - 24 + (12 if s % 4 == 2 else 0), 100)
        elif ch == 1:
            for s in range(4):
                for k in chord:
                    note(ev, ch, t0 + s * TPB, TPB - 40, k, 70 + rng.below(30))
        elif ch in (2, 6, 8):
            for k in chord:
                note(ev, ch, t0, bar - 10, k + (12 if ch == 8 else 0), 80)
            ev.append((t0, [0xB0 | ch, 1, rng.below(128)]))
        elif ch == 4:
            for s in range(16):
                note(ev, ch, t0 + s * TPB // 4, TPB // 4 - 10, chord[s % 3] + 12, 70 + rng.below(20))
        elif ch == 5:
            if b % 2 == 1:
                for k in chord:
                    note(ev, ch, t0 + TPB * 3 // 2, TPB // 2, k + 12, 100)
        else:  # lead and counter melody
            s = 0
            while s < 8:
                length = (1 + rng.below(3)) * TPB // 2
                key = chord[rng.below(3)] + (12 if ch == 3 else 0) + [0, 2, -2, 0][rng.below(4)]
                note(ev, ch, t0 + s * TPB // 2, length - 20, key, 80 + rng.below(40))
                s += length // (TPB // 2)
            if b % 4 == 0:
                bend = 8192 + rng.below(2048)
                ev.append((t0 + TPB, [0xE0 | ch, bend & 0x7F, bend >> 7]))
                ev.append((t0 + 2 * TPB, [0xE0 | ch, 0, 64]))
    tracks.append(track(ev))

with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPB))
    for t in tracks:
        f.write(t)
