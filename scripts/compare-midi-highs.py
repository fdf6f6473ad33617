#!/usr/bin/python3
"""Finds which parts of a MIDI file carry its energy above 10 kHz, ours
against the reference (the measuring instrument of compare-midi.py): the
whole file and every MIDI channel and drum group of it alone (cut out as in
compare-midi-parts.py) are rendered both ways, over the whole song or a
window of it, and for each part two figures are printed against the whole
mix of the same renderer, all in dB and on the mono sum:

    level   the part's energy / the whole mix's energy
    highs   the part's energy above 10 kHz / the whole mix's energy

The highs of the parts add up (roughly) to the mix's energy above 10 kHz, so
the part whose "highs" lie furthest from the reference's, near the top of
the list, is the one that makes a song too bright or too dark.

Usage:
    scripts/compare-midi-highs.py [--work DIR] [--start S] [--end S] FILE.mid
"""
import argparse
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("compare_midi_parts", os.path.join(HERE, "compare-midi-parts.py"))
cp = importlib.util.module_from_spec(spec)
spec.loader.exec_module(cp)
cm = cp.cm


def total_and_high(stereo):
    import numpy as np
    mono = stereo.mean(axis=1).astype(np.float64)
    size = 1 << 15
    freqs = np.fft.rfftfreq(size, 1.0 / cm.RATE)
    total = high = 0.0
    for start in range(0, len(mono) - size, size):
        power = np.abs(np.fft.rfft(mono[start:start + size])) ** 2
        total += power.sum()
        high += power[freqs >= 10000.0].sum()
    return total, high


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input")
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--patches", default=os.path.join(HERE, "..", "song", "general"))
    parser.add_argument("--work", default="/tmp/compare-midi-highs")
    parser.add_argument("--start", type=float, default=0.0, help="start of the window, seconds")
    parser.add_argument("--end", type=float, default=0.0, help="end of the window, seconds (0: the song's end)")
    args = parser.parse_args()
    import numpy as np

    tool = os.path.join(args.bin, "songtool")
    for sub in ("ref", "ours", "mid"):
        os.makedirs(os.path.join(args.work, sub), exist_ok=True)
    name = os.path.splitext(os.path.basename(args.input))[0]
    parts, write = cp.split(open(args.input, "rb").read())
    families, groups = cp.patch_names(args.patches)

    def render_pair(tag, midi):
        ref_wav = os.path.join(args.work, "ref", tag + ".wav")
        if not os.path.exists(ref_wav):
            cm.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(cm.RATE), "-F", ref_wav, cm.SOUNDFONT, midi])
        image = os.path.join(args.work, "ours", tag + ".img")
        ours_wav = os.path.join(args.work, "ours", tag + ".wav")
        cm.run([tool, "import", midi, "--patches", args.patches, "-o", image])
        cm.run([tool, "render", image, "-o", ours_wav, "--seed", "1"] +
               (["-d", str(args.end)] if args.end > 0 else []))
        ours, ref = cm.read_wav(ours_wav), cm.read_wav(ref_wav)
        first = int(args.start * cm.RATE)
        last = min(len(ours), len(ref)) if args.end <= 0 else min(int(args.end * cm.RATE), len(ours), len(ref))
        return ours[first:last], ref[first:last]

    def db(x):
        return 10.0 * np.log10(max(x, 1e-30))

    whole_ours, whole_ref = render_pair(name, args.input)
    total_o, high_o = total_and_high(whole_ours)
    total_r, high_r = total_and_high(whole_ref)
    window = f"{args.start:g} s to " + (f"{args.end:g} s" if args.end > 0 else "the end")
    print(f"{name}, {window}: energy above 10 kHz ours {db(high_o / total_o):.1f} dB, "
          f"reference {db(high_r / total_r):.1f} dB, difference {db(high_o / total_o) - db(high_r / total_r):+.1f} dB")
    print(f"{'part':24} {'level':>6} {'ref':>6} {'highs':>6} {'ref':>6} {'diff':>6}")
    jobs = [(c, prog, None, None) for c, (prog, _) in sorted(parts.items())]
    if 9 in parts:
        jobs += [(9, None, group, keys) for group, keys in groups.items()]
    for c, prog, group, keys in jobs:
        tag = f"{name}-{c + 1}" + (f"-{group}" if group else "")
        midi = os.path.join(args.work, "mid", tag + ".mid")
        write(c, midi, keys)
        ours, ref = render_pair(tag, midi)
        n = min(len(ours), len(ref))
        if n < cm.RATE:
            continue
        to, ho = total_and_high(ours[:n])
        tr, hr = total_and_high(ref[:n])
        if db(to / total_o) < -60.0 and db(tr / total_r) < -60.0:
            continue  # a drum group the song does not play
        label = group or ("drums" if c == 9 else f"{families.get(prog or 0, '?')} {(prog or 0) + 1}")
        print(f"{c + 1:2} {label:21} {db(to / total_o):6.1f} {db(tr / total_r):6.1f} {db(ho / total_o):6.1f} "
              f"{db(hr / total_r):6.1f} {db(ho / total_o) - db(hr / total_r):+6.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
