#!/usr/bin/python3
"""Measures single sounds of the general patch set against the General MIDI
SoundFont reference of compare-midi.py: for every item a short MIDI file is
written (pNN: program NN, 0-127, playing six notes from key 48 to 72 at
velocity 100; kNN: drum key NN on channel 10, eight hits), imported and
rendered, and rendered by the reference player.

Usage:
    scripts/calibrate-general.py [--patches song/general] [--work DIR] p0 p33 k36 k38 ...

Per item:
    level   our loudness minus the reference's, in dB, less the median of
            that difference over the pNN items (so 0 is "as loud, against
            the other programs, as in the reference")
    bands   share of the energy below 100 Hz, 100-250, 250-1k, 1k-4k,
            4k-10k and above 10 kHz, in dB: ours, then the reference's
    peak    the strongest frequency above 30 Hz: ours, reference
    width   side/mid energy: ours, reference
"""
import argparse
import importlib.util
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("compare_midi", os.path.join(HERE, "compare-midi.py"))
cm = importlib.util.module_from_spec(spec)
spec.loader.exec_module(cm)

BANDS = [(0, 100), (100, 250), (250, 1000), (1000, 4000), (4000, 10000), (10000, 22050)]


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(events, path):
    """events: (tick, message bytes); 480 ticks per beat at 120 beats per minute."""
    body, last = b"\x00\xff\x51\x03\x07\xa1\x20", 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        body += vlq(tick - last) + message
        last = tick
    body += vlq(480) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\x01\xe0" + b"MTrk" +
                len(body).to_bytes(4, "big") + body)


def events_for(item):
    if item.startswith("k"):
        key = int(item[1:])
        return [e for i in range(8) for e in ((i * 480, bytes([0x99, key, 100])), (i * 480 + 120, bytes([0x89, key, 0])))]
    program = int(item[1:])
    events, tick = [(0, bytes([0xC0, program]))], 0
    for key in (48, 55, 60, 64, 67, 72):
        events += [(tick, bytes([0x90, key, 100])), (tick + 700, bytes([0x80, key, 0]))]
        tick += 960
    return events


def bands(stereo):
    import numpy as np
    mono = stereo.mean(axis=1).astype(np.float64)
    size = 1 << 14
    freqs = np.fft.rfftfreq(size, 1.0 / cm.RATE)
    power = np.zeros(len(freqs))
    for start in range(0, max(1, len(mono) - size), size // 2):
        seg = mono[start:start + size]
        seg = np.pad(seg, (0, size - len(seg)))
        power += np.abs(np.fft.rfft(seg * np.hanning(size))) ** 2
    total = power.sum() + 1e-30
    shares = [10 * np.log10(power[(freqs >= lo) & (freqs < hi)].sum() / total + 1e-12) for lo, hi in BANDS]
    return shares, float(freqs[np.argmax(power * (freqs > 30))])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("items", nargs="+")
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--patches", default=os.path.join(HERE, "..", "song", "general"))
    parser.add_argument("--work", default="/tmp/calibrate-general")
    args = parser.parse_args()
    import numpy as np

    os.makedirs(args.work, exist_ok=True)
    tool = os.path.join(args.bin, "songtool")
    rows = []
    for item in args.items:
        if item[:1] not in ("p", "k") or not item[1:].isdigit() or int(item[1:]) > 127:
            parser.error(f"{item}: give pNN (program 0-127) or kNN (drum key 0-127)")
        mid = os.path.join(args.work, item + ".mid")
        write_midi(events_for(item), mid)
        ref_wav = os.path.join(args.work, item + "-ref.wav")
        if not os.path.exists(ref_wav):
            cm.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(cm.RATE), "-F", ref_wav, cm.SOUNDFONT, mid])
        image = os.path.join(args.work, item + ".img")
        ours_wav = os.path.join(args.work, item + "-ours.wav")
        cm.run([tool, "import", mid, "--patches", args.patches, "-o", image])
        cm.run([tool, "render", image, "-o", ours_wav, "--seed", "1"])
        ours, ref = cm.read_wav(ours_wav), cm.read_wav(ref_wav)
        n = min(len(ours), len(ref))
        ours, ref = ours[:n].astype(np.float64), ref[:n].astype(np.float64)
        level = 10 * np.log10(np.mean(ours ** 2) / max(np.mean(ref ** 2), 1e-20))
        rows.append((item, level, bands(ours), bands(ref), cm.width(ours), cm.width(ref)))
    programs = [r[1] for r in rows if r[0].startswith("p")]
    offset = float(np.median(programs)) if programs else 0.0
    print(f"level: ours minus reference, less {offset:.1f} dB (the median over the programs)")
    print(f"{'item':5} {'level':>6}  {'bands <100 .. >10k (ours)':35} | {'(reference)':35} {'peak':>12} {'width':>12}")
    for item, level, (ob, op), (rb, rp), w, wr in rows:
        print(f"{item:5} {level - offset:6.1f}  {' '.join(f'{x:5.1f}' for x in ob)} | "
              f"{' '.join(f'{x:5.1f}' for x in rb)} {op:6.0f}/{rp:<6.0f} {w:5.3f}/{wr:<5.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
