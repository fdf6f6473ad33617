#!/usr/bin/python3
"""Compares MIDI files part by part: every MIDI channel with notes is cut out
into a file of its own (tempo and meta events kept), rendered through
`songtool import` + `songtool render` and through the General MIDI SoundFont
player (the measuring instrument of compare-midi.py), and compared.

Usage:
    scripts/compare-midi-parts.py [--work DIR] FILE.mid|FOLDER ...

Figures per part:
    prog    the part's first program (1-128; "drums" for channel 10)
    chroma  as in compare-midi.py, on the part alone
    level   the part's loudness in the mix against the reference's, in dB:
            (part / whole song) ours minus (part / whole song) reference
    oct     the octave shift (-2..2) that best lines up the two parts'
            semitone spectra (0 when the pitch sits where it should)
    hf      energy above 10 kHz as a share of the part's energy, ours minus
            the reference's, in dB
At the end the parts are summed up per patch of the general set.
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

def patch_names(patches):
    """{program: patch name} and {patch name: set of drum keys} of the general set."""
    import tomllib

    def numbers(items):
        out = set()
        for item in items if isinstance(items, list) else [items]:
            if isinstance(item, str):
                lo, _, hi = item.partition("-")
                out.update(range(int(lo), int(hi or lo) + 1))
            else:
                out.add(int(item))
        return out

    programs, groups = {}, {}
    for name in sorted(os.listdir(patches)):
        if not name.endswith(".toml") or name == "globals.toml":
            continue
        with open(os.path.join(patches, name), "rb") as f:
            table = tomllib.load(f)
        patch = table.get("name", name[:-5])
        for program in numbers(table.get("programs", [])):
            programs[program] = patch
        if "drum_keys" in table:
            groups[patch] = numbers(table["drum_keys"])
    return programs, groups


def chunks(data):
    pos = 14
    while pos + 8 <= len(data):
        end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        yield data[pos:pos + 4], pos + 8, min(end, len(data))
        pos = end


def wvlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def split(data):
    """Returns {channel: (first program, note count)} and a function that
    writes the file with one channel's messages only."""
    tracks = []  # list of [(abs tick, bytes, channel or None)]
    info = {}
    for kind, start, end in chunks(data):
        if kind != b"MTrk":
            continue
        events, p, tick, status = [], start, 0, 0
        while p < end:
            delta, p = cm.vlq(data, p)
            tick += delta
            first = data[p]
            if first == 0xFF:
                length, q = cm.vlq(data, p + 2)
                events.append((tick, data[p:q + length], None))
                p = q + length
                continue
            if first in (0xF0, 0xF7):
                length, q = cm.vlq(data, p + 1)
                p = q + length
                continue
            if first & 0x80:
                status = first
                p += 1
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            body = bytes([status]) + data[p:p + size]
            p += size
            c = status & 0x0F
            events.append((tick, body, c))
            prog, notes = info.get(c, (None, 0))
            if status & 0xF0 == 0xC0 and prog is None:
                prog = body[1]
            if status & 0xF0 == 0x90 and body[2] > 0:
                notes += 1
            info[c] = (prog, notes)
        tracks.append(events)

    def write(channel, path, keys=None):
        out = bytearray(data[:14])
        for events in tracks:
            body, last = bytearray(), 0
            for tick, raw, c in events:
                if c is not None and c != channel:
                    continue
                if keys is not None and raw[0] & 0xE0 == 0x80 and raw[1] not in keys:
                    continue
                if raw[:2] == b"\xff\x2f":
                    continue
                body += wvlq(tick - last) + raw
                last = tick
            end_tick = events[-1][0] if events else 0
            body += wvlq(max(0, end_tick - last)) + b"\xff\x2f\x00"
            out += b"MTrk" + len(body).to_bytes(4, "big") + body
        with open(path, "wb") as f:
            f.write(out)

    return {c: v for c, v in info.items() if v[1] > 0}, write


def semitone_profile(mono):
    """Energy per semitone from MIDI key 24 to 108, summed over the part."""
    import numpy as np
    size = 8192
    freqs = np.fft.rfftfreq(size, 1.0 / cm.RATE)
    use = (freqs >= 30.0) & (freqs <= 8400.0)
    key = np.round(69 + 12 * np.log2(freqs[use] / 440.0)).astype(int) - 24
    ok = (key >= 0) & (key < 85)
    window = np.hanning(size).astype(np.float32)
    total = np.zeros(85)
    for start in range(0, max(0, len(mono) - size), size // 2):
        power = np.abs(np.fft.rfft(mono[start:start + size] * window))[use] ** 2
        total += np.bincount(key[ok], weights=power[ok], minlength=85)
    return total


def octave_shift(ours, ref):
    import numpy as np
    a = np.log10(semitone_profile(ours) + 1e-9)
    b = np.log10(semitone_profile(ref) + 1e-9)
    best, score = 0, -2.0
    for shift in (-2, -1, 0, 1, 2):
        s = 12 * shift
        x = a[max(0, s):len(a) + min(0, s)]
        y = b[max(0, -s):len(b) + min(0, -s)]
        if len(x) > 10 and x.std() > 0 and y.std() > 0:
            c = float(np.corrcoef(x, y)[0, 1])
            if c > score + 0.02 or (shift == 0 and c > score - 0.02):
                best, score = shift, c
    return best


def energy(stereo):
    import numpy as np
    return float(np.mean(stereo.astype(np.float64) ** 2)) + 1e-20


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="+")
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--patches", default=os.path.join(HERE, "..", "song", "general"))
    parser.add_argument("--work", default="/tmp/compare-midi-parts")
    parser.add_argument("--seconds", type=float, default=60.0, help="seconds of each part to compare")
    args = parser.parse_args()
    import numpy as np

    files = []
    for item in args.inputs:
        if os.path.isdir(item):
            files += [os.path.join(item, n) for n in os.listdir(item) if n.lower().endswith((".mid", ".midi"))]
        else:
            files.append(item)
    files.sort(key=os.path.basename)
    tool = os.path.join(args.bin, "songtool")
    for sub in ("ref", "ours", "mid"):
        os.makedirs(os.path.join(args.work, sub), exist_ok=True)
    n = int(args.seconds * cm.RATE)
    families, groups = patch_names(args.patches)
    rows = []
    print(f"{'file':24} {'ch':>2} {'prog':>5} {'family':8} {'notes':>5} {'chroma':>6} {'level':>6} {'oct':>3} {'hf':>6}")
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        data = open(path, "rb").read()
        parts, write = split(data)

        def render_pair(tag, midi):
            ref_wav = os.path.join(args.work, "ref", tag + ".wav")
            if not os.path.exists(ref_wav):
                cm.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(cm.RATE), "-F", ref_wav, cm.SOUNDFONT,
                        midi])
            image = os.path.join(args.work, "ours", tag + ".img")
            ours_wav = os.path.join(args.work, "ours", tag + ".wav")
            cm.run([tool, "import", midi, "--patches", args.patches, "-o", image])
            cm.run([tool, "render", image, "-o", ours_wav, "--seed", "1", "-d", str(args.seconds)])
            return cm.read_wav(ours_wav)[:n], cm.read_wav(ref_wav)[:n]

        whole_ours, whole_ref = render_pair(name, path)
        jobs = [(c, prog, notes, None, None) for c, (prog, notes) in sorted(parts.items())]
        if 9 in parts:
            jobs += [(9, None, 0, group, keys) for group, keys in groups.items()]
        for c, prog, notes, group, keys in jobs:
            tag = f"{name}-{c + 1}" + (f"-{group}" if group else "")
            midi = os.path.join(args.work, "mid", tag + ".mid")
            write(c, midi, keys)
            ours, ref = render_pair(tag, midi)
            m = min(len(ours), len(ref))
            if m < cm.RATE:
                continue
            ours, ref = ours[:m], ref[:m]
            fig = cm.compare(ours, ref)
            level = 10 * np.log10(energy(ours) / energy(whole_ours)) - 10 * np.log10(energy(ref) / energy(whole_ref))
            shift = octave_shift(ours.mean(axis=1), ref.mean(axis=1)) if c != 9 else 0
            fam = group or ("drums" if c == 9 else families.get(prog or 0, "?"))
            if fig["chroma"] == 0.0 and energy(ref) < 1e-9:
                continue
            progtext = "drums" if c == 9 else str((prog or 0) + 1)
            rows.append((fam, fig["chroma"], level, shift, fig["hf"] - fig["hfRef"], notes))
            print(f"{name[:24]:24} {c + 1:2} {progtext:>5} {fam:8} {notes:5} {fig['chroma']:6.3f} {level:6.1f} "
                  f"{shift:3d} {fig['hf'] - fig['hfRef']:6.1f}", flush=True)
    print()
    print(f"{'family':8} {'parts':>5} {'chroma':>6} {'level':>6} {'oct!=0':>6} {'hf':>6}   (medians)")
    for fam in sorted(set(r[0] for r in rows)):
        sel = [r for r in rows if r[0] == fam]
        print(f"{fam:8} {len(sel):5} {np.median([r[1] for r in sel]):6.3f} {np.median([r[2] for r in sel]):6.1f} "
              f"{sum(1 for r in sel if r[3] != 0):6d} {np.median([r[4] for r in sel]):6.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
