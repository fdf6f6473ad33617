#!/usr/bin/python3
"""Renders MIDI files through `songtool import` + `songtool render` and through
a General MIDI SoundFont player (the measuring instrument, never a program
dependency), then prints one line of figures per file and the medians.

Usage:
    scripts/compare-midi.py [--bin build/bin] [--work DIR] [--jobs 1] FILE.mid|FOLDER ...

Needs (Debian): fluidsynth fluid-soundfont-gm python3-numpy; run
`scripts/compare-midi.py --install` once to install them.

Figures per file (ours against the reference):
    chroma  mean correlation of the 12 pitch-class energies per 100 ms frame
            (frames where both renders have sound)
    onsetF  F-measure of spectral-flux onsets matched within 50 ms
    hf      energy above 10 kHz as a share of all energy, in dB: ours, reference
    width   side/mid energy ratio: ours, reference
    peak    our peak in dBFS; lufs our integrated loudness (songtool stats)
Reference renders are kept in WORK/ref and reused.
"""
import argparse
import os
import subprocess
import sys
import wave

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100


def install():
    pkgs = ["fluidsynth", "fluid-soundfont-gm", "python3-numpy"]
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + pkgs, check=True)


def read_wav(path):
    import numpy as np
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, path
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    data = data.reshape(-1, channels)
    if channels == 1:
        data = np.repeat(data, 2, axis=1)
    return data


def chroma_frames(mono, hop=4410, size=8192):
    """12 pitch-class energies per hop (100 ms), from 55 Hz to 5 kHz."""
    import numpy as np
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    use = (freqs >= 55.0) & (freqs <= 5000.0)
    pc = (np.round(12.0 * np.log2(freqs[use] / 440.0)).astype(int) + 9) % 12
    window = np.hanning(size).astype(np.float32)
    padded = np.concatenate([np.zeros(size // 2, np.float32), mono, np.zeros(size, np.float32)])
    count = len(mono) // hop
    out = np.zeros((count, 12))
    for i in range(count):
        frame = padded[i * hop:i * hop + size] * window
        power = np.abs(np.fft.rfft(frame))[use] ** 2
        out[i] = np.bincount(pc, weights=power, minlength=12)
    return out


def onsets(mono, hop=441, size=2048):
    """Onset times (s) from half-wave rectified log spectral flux."""
    import numpy as np
    window = np.hanning(size).astype(np.float32)
    count = max(0, (len(mono) - size) // hop)
    if count < 3:
        return np.zeros(0)
    frames = np.lib.stride_tricks.sliding_window_view(mono, size)[::hop][:count] * window
    mag = np.log1p(1000.0 * np.abs(np.fft.rfft(frames, axis=1)))
    flux = np.maximum(mag[1:] - mag[:-1], 0.0).sum(axis=1)
    flux = np.concatenate([[0.0], flux])
    # adaptive threshold: local mean over +-0.25 s plus a share of the overall level
    k = 25
    kernel = np.ones(2 * k + 1) / (2 * k + 1)
    local = np.convolve(flux, kernel, mode="same")
    threshold = local + 0.1 * np.mean(flux) + 1e-9
    peaks = [i for i in range(1, len(flux) - 1)
             if flux[i] > threshold[i] and flux[i] >= flux[i - 1] and flux[i] > flux[i + 1]]
    times = np.array(peaks) * hop / RATE
    # at most one onset per 30 ms
    kept = []
    for t in times:
        if not kept or t - kept[-1] >= 0.03:
            kept.append(t)
    return np.array(kept)


def f_measure(ref, est, tolerance=0.05):
    if len(ref) == 0 and len(est) == 0:
        return 1.0
    if len(ref) == 0 or len(est) == 0:
        return 0.0
    used = set()
    hits = 0
    j = 0
    for t in ref:
        while j < len(est) and est[j] < t - tolerance:
            j += 1
        k = j
        while k < len(est) and est[k] <= t + tolerance:
            if k not in used:
                used.add(k)
                hits += 1
                break
            k += 1
    precision = hits / len(est)
    recall = hits / len(ref)
    return 0.0 if hits == 0 else 2 * precision * recall / (precision + recall)


def band_share_db(stereo, cutoff=10000.0):
    import numpy as np
    mono = stereo.mean(axis=1)
    size = 1 << 15
    total = 0.0
    high = 0.0
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    for start in range(0, len(mono) - size, size):
        power = np.abs(np.fft.rfft(mono[start:start + size])) ** 2
        total += power.sum()
        high += power[freqs >= cutoff].sum()
    return 10.0 * np.log10(max(high, 1e-20) / max(total, 1e-20))


def width(stereo):
    import numpy as np
    mid = (stereo[:, 0] + stereo[:, 1]) * 0.5
    side = (stereo[:, 0] - stereo[:, 1]) * 0.5
    return float(np.sum(side ** 2) / max(np.sum(mid ** 2), 1e-20))


def compare(ours, ref):
    import numpy as np
    n = min(len(ours), len(ref))
    ours, ref = ours[:n], ref[:n]
    co = chroma_frames(ours.mean(axis=1))
    cr = chroma_frames(ref.mean(axis=1))
    eo = co.sum(axis=1)
    er = cr.sum(axis=1)
    live = (eo > 1e-4 * eo.max()) & (er > 1e-4 * er.max())
    corrs = []
    for a, b in zip(co[live], cr[live]):
        if a.std() > 0 and b.std() > 0:
            corrs.append(float(np.corrcoef(a, b)[0, 1]))
    chroma = float(np.mean(corrs)) if corrs else 0.0
    onset = f_measure(onsets(ref.mean(axis=1)), onsets(ours.mean(axis=1)))
    peak = 20.0 * np.log10(max(float(np.abs(ours).max()), 1e-10))
    return {
        "chroma": chroma,
        "onsetF": onset,
        "hf": band_share_db(ours),
        "hfRef": band_share_db(ref),
        "width": width(ours),
        "widthRef": width(ref),
        "peak": peak,
    }


def vlq(data, pos):
    value = 0
    while True:
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos


def has_drums(path):
    """True if the file starts a note on MIDI channel 10."""
    data = open(path, "rb").read()
    pos = 8 + int.from_bytes(data[4:8], "big")
    while pos + 8 <= len(data):
        end = pos + 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        if data[pos:pos + 4] != b"MTrk":
            pos = end
            continue
        p, status = pos + 8, 0
        while p < end:
            _, p = vlq(data, p)
            first = data[p]
            if first == 0xFF:
                length, p = vlq(data, p + 2)
                p += length
                continue
            if first in (0xF0, 0xF7):
                length, p = vlq(data, p + 1)
                p += length
                continue
            if first & 0x80:
                status = first
                p += 1
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            if status == 0x99 and data[p + 1] > 0:
                return True
            p += size
        pos = end
    return False


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", nargs="*")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    parser.add_argument("--patches", default=os.path.join(os.path.dirname(__file__), "..", "song", "general"))
    parser.add_argument("--work", default="/tmp/compare-midi")
    parser.add_argument("--import-args", default="", help="extra arguments for songtool import")
    parser.add_argument("--no-stats", action="store_true", help="skip the loudness measurement")
    parser.add_argument("--seconds", type=float, default=0.0,
                        help="compare only the first SECONDS of each song (quicker; 0: the whole song)")
    parser.add_argument("--install", action="store_true", help="install the measuring tools (Debian)")
    args = parser.parse_args()
    if args.install:
        install()
        if not args.inputs:
            return 0
    import numpy as np

    files = []
    for item in args.inputs:
        if os.path.isdir(item):
            for root, _, names in os.walk(item):
                files += [os.path.join(root, n) for n in names if n.lower().endswith((".mid", ".midi"))]
        else:
            files.append(item)
    files.sort(key=os.path.basename)
    if not files:
        parser.error("no MIDI files given")
    tool = os.path.join(args.bin, "songtool")
    os.makedirs(os.path.join(args.work, "ref"), exist_ok=True)
    os.makedirs(os.path.join(args.work, "ours"), exist_ok=True)

    rows = []
    print(f"{'file':28} {'chroma':>6} {'onsetF':>6} {'hf dB':>6} {'ref':>6} {'width':>6} {'ref':>6} "
          f"{'peak':>6} {'LUFS':>6} drums")
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        ref_wav = os.path.join(args.work, "ref", name + ".wav")
        if not os.path.exists(ref_wav):
            run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-F", ref_wav, SOUNDFONT, path])
        image = os.path.join(args.work, "ours", name + ".img")
        ours_wav = os.path.join(args.work, "ours", name + ".wav")
        run([tool, "import", path, "--patches", args.patches, "-o", image] + args.import_args.split())
        run([tool, "render", image, "-o", ours_wav, "--seed", "1"] +
            (["-d", str(args.seconds)] if args.seconds > 0 else []))
        lufs = float("nan")
        try:
            if args.no_stats:
                raise subprocess.CalledProcessError(0, "")
            stats = run([tool, "stats", image]).stdout
            for line in stats.splitlines():
                if line.startswith("loudness"):
                    lufs = float(line.split()[1])
        except subprocess.CalledProcessError:
            pass
        m = compare(read_wav(ours_wav), read_wav(ref_wav))
        m["name"] = name
        m["lufs"] = lufs
        m["drums"] = has_drums(path)
        rows.append(m)
        print(f"{name[:28]:28} {m['chroma']:6.3f} {m['onsetF']:6.3f} {m['hf']:6.1f} {m['hfRef']:6.1f} "
              f"{m['width']:6.3f} {m['widthRef']:6.3f} {m['peak']:6.1f} {lufs:6.1f} {'yes' if m['drums'] else ''}",
              flush=True)

    chroma = np.array([r["chroma"] for r in rows])
    onset = np.array([r["onsetF"] for r in rows])
    print(f"\n{len(rows)} files: chroma median {np.median(chroma):.3f} min {chroma.min():.3f}; "
          f"onset F median {np.median(onset):.3f}")
    drums = [r for r in rows if r["drums"]]
    if drums:
        diff = np.array([r["hf"] - r["hfRef"] for r in drums])
        print(f"{len(drums)} files with drums: energy above 10 kHz minus reference: median {np.median(diff):+.1f} dB, "
              f"mean {diff.mean():+.1f} dB, range {diff.min():+.1f} to {diff.max():+.1f} dB")
    w = np.array([r["width"] for r in rows])
    wr = np.array([r["widthRef"] for r in rows])
    print(f"stereo width (side/mid): ours {w.min():.3f} to {w.max():.3f} (median {np.median(w):.3f}); "
          f"reference {wr.min():.3f} to {wr.max():.3f} (median {np.median(wr):.3f})")
    lufs = np.array([r["lufs"] for r in rows])
    peaks = np.array([r["peak"] for r in rows])
    # Without `songtool stats` (--no-stats) there is no loudness, only peaks.
    loudness = f"loudness {np.nanmin(lufs):.1f} to {np.nanmax(lufs):.1f} LUFS; " if not np.isnan(lufs).all() else ""
    print(f"{loudness}peaks {peaks.min():.1f} to {peaks.max():.1f} dBFS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
