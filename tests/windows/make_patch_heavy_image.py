#!/usr/bin/env python3
"""Writes a song image that drives every part of the synthesizer at once.

Sixteen channels, each with its own patch whose bytes are drawn at random
(every oscillator, filter, distortion, envelope, LFO and channel effect
setting), several modulation entries per patch, notes, pitch bends and all
seven controllers on every channel, random global effect settings and speech
texts for channel 16. A fixed generator makes the same image on every run.
The determinism check renders it on Linux and on Windows and compares.

    make_patch_heavy_image.py OUTPUT.img
"""
import struct
import sys


class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def below(self, n):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) % n


rng = Lcg(20261212)
TICKS_PER_BEAT = 96
SONG_BEATS = 28


def planes(records, widths):
    """Lays records of byte tuples out column by column."""
    out = bytearray()
    for plane in range(widths):
        out += bytes(r[plane] for r in records)
    return bytes(out)


def timed(events):
    """(tick, values...) sorted -> records with 24-bit deltas and delta-coded values."""
    records = []
    last_tick = 0
    running = [0] * (len(events[0]) - 1) if events else []
    for ev in sorted(events, key=lambda e: e[0]):
        tick, values = ev[0], ev[1:]
        delta = tick - last_tick
        last_tick = tick
        coded = []
        for i, v in enumerate(values):
            coded.append((v - running[i]) & 0xFF)
            running[i] = v
        records.append((delta & 0xFF, (delta >> 8) & 0xFF, (delta >> 16) & 0xFF, *coded))
    return records


def event_list(events, values):
    records = timed(events)
    return struct.pack('<I', len(records)) + planes(records, 3 + values)


def channel_block(channel):
    end = TICKS_PER_BEAT * SONG_BEATS
    notes = []
    tick = rng.below(TICKS_PER_BEAT)
    while tick < end - TICKS_PER_BEAT:
        key = 36 + rng.below(48)
        length = 12 + rng.below(3 * TICKS_PER_BEAT)
        notes.append((tick, key, 1 + rng.below(127)))
        notes.append((min(tick + length, end), key, 0))
        tick += 8 + rng.below(TICKS_PER_BEAT * 2)
    block = event_list(notes, 2)
    block += event_list([(0, channel), (1, channel)], 1)  # program = channel
    bends = [(rng.below(end), rng.below(128), rng.below(128)) for _ in range(6)]
    block += event_list(bends, 2)
    for controller in range(1, 8):
        if controller == 4 and channel == 15:
            values = [(0, 1), (end // 2, 2)]  # speech text choice
        else:
            values = [(rng.below(end), rng.below(128)) for _ in range(4)]
        block += event_list(values, 1)
    return block


def patch(channel):
    b = [rng.below(128) for _ in range(89)]
    b[59] = 40 + rng.below(50)  # channel volume: loud enough, never all clipped
    b[88] = 1 + rng.below(8)  # polyphony 0 lies outside the format
    mods = []
    for _ in range(2 + rng.below(6)):
        mods += [rng.below(13), rng.below(128), rng.below(92)]
    return bytes(b) + bytes([len(mods) // 3]) + bytes(mods)


def patch_bank():
    patches = [patch(c) for c in range(16)]
    table = bytearray()
    offset = 4 * len(patches)
    for p in patches:
        table += struct.pack('<I', offset)
        offset += len(p)
    return bytes(table) + b''.join(patches)


def speech_block():
    texts = [b'!', b'hhax!low_!wer_ld!ay!sih_ng!dhax!sao_ng!', b'ter_n!ih_t!ax_p!fiy_l!dhax!saw_nd!']
    content = bytearray(struct.pack('<I', len(texts)))
    at = 4 + 4 * len(texts)
    for t in texts:
        content += struct.pack('<I', at)
        at += len(t) + 1
    for t in texts:
        content += t + b'\0'
    return struct.pack('<I', len(content)) + bytes(content)


def image():
    out = struct.pack('<III', TICKS_PER_BEAT, TICKS_PER_BEAT * SONG_BEATS, 2)
    # Two tempo records: the change in the middle exercises the tempo path.
    change = TICKS_PER_BEAT * 8
    out += bytes([0, change & 0xFF, 0, (change >> 8) & 0xFF, 0, 0])
    out += struct.pack('<II', 500000, 400000) + bytes([4, 3, 4, 4, 8, 8])
    for channel in range(16):
        out += channel_block(channel)
    globals22 = bytes(rng.below(128) for _ in range(22))
    out += struct.pack('<I', len(globals22)) + globals22
    bank = patch_bank()
    out += struct.pack('<I', len(bank)) + bank
    out += speech_block()
    return out


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], 'wb') as f:
        f.write(image())
