#!/usr/bin/env python3
"""Measures the built-in song the way its README describes.

  scripts/measure_song.py [--song song] [--bin build/bin] [--bars A-B] [--no-asr] [--keep DIR]

1. Builds the song folder into an image.
2. Prints `songtool stats` of the whole song: integrated loudness, loudness
   range, peak, clipped samples, duration and the longest quiet stretch.
3. Renders it three times (fixed LFO seed): whole, the voice alone (`--solo
   16`) and the rest (`--mute 16`), and prints, for each section in
   which the voice sings, the level of the voice and of the rest in three
   bands (300-1000 Hz, 1-3.5 kHz, 3.5-8 kHz; sox band-pass, RMS over the
   section, both channels mixed to one), and the difference voice - rest.
4. Asks the offline recognizer (pocketsphinx, en-us) which of the song's own
   lines each sung line is, with a grammar of all the lines, once on the voice
   alone and once on the whole mix, and counts the right answers. Each line
   is decoded as one utterance with wide beams, so that the decoder always
   finishes on the line that fits best (the default beams prune sung
   syllables away and then return nothing).

--bars A-B renders and measures only bars A to B (quicker while iterating;
the stats of step 2 are then skipped). The lines below must follow the
song: the bar where each line starts (4/4, 160 beats per minute) and its words.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

BAR_SECONDS = 1.5  # 4/4 at 160 beats per minute

# Sections in which the voice sings: name, first bar, bars.
VOCAL_SECTIONS = [("verse1", 9, 16), ("chorus1", 25, 16), ("verse2", 41, 16), ("chorus2", 57, 16),
                  ("drop", 73, 8), ("final", 89, 16)]

VERSE1 = ["we are the sound in the wire", "we are the spark and the fire",
          "hear the machine singing loud", "turn up the lights feel alive"]
VERSE2 = ["running away from the night", "taking us back to the start"] + VERSE1[2:]
CHORUS = ["turn the music up tonight", "dancing all over the floor",
          "turn the music up tonight", "hold on and never let go"]
DROP = ["feel the beat of my heart", "come and take me away"]
# (first bar of the line, words); every line lasts four bars.
LINES = ([(9 + 4 * i, w) for i, w in enumerate(VERSE1)] + [(25 + 4 * i, w) for i, w in enumerate(CHORUS)] +
         [(41 + 4 * i, w) for i, w in enumerate(VERSE2)] + [(57 + 4 * i, w) for i, w in enumerate(CHORUS)] +
         [(73 + 4 * i, w) for i, w in enumerate(DROP)] + [(89 + 4 * i, w) for i, w in enumerate(CHORUS)])

BANDS = [("300-1000", "300-1000"), ("1k-3.5k", "1000-3500"), ("3.5k-8k", "3500-8000")]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def band_rms_db(wav, start, seconds, band):
    out = run(["sox", wav, "-n", "trim", f"{start:.3f}", f"{seconds:.3f}", "remix", "-", "sinc", band, "stats"])
    for line in out.stderr.splitlines():
        if line.startswith("RMS lev dB"):
            value = line.split()[3]
            return -200.0 if value == "-inf" else float(value)
    raise RuntimeError("sox printed no RMS level")


MODEL = "/usr/share/pocketsphinx/model/en-us"


def recognize_all(clips, grammar, work):
    """Decodes each (name, wav, start, seconds) clip as one utterance; returns name -> words."""
    folder = os.path.join(work, "clips")
    os.makedirs(folder, exist_ok=True)
    for name, wav, start, seconds in clips:
        run(["sox", wav, "-r", "16000", "-b", "16", "-t", "raw", "-e", "signed", os.path.join(folder, name + ".raw"),
             "trim", f"{start:.3f}", f"{seconds:.3f}", "remix", "-"])
    ctl, hyp = os.path.join(work, "clips.ctl"), os.path.join(work, "clips.hyp")
    open(ctl, "w").write("".join(name + "\n" for name, *_ in clips))
    run(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder, "-cepext", ".raw", "-ctl", ctl, "-jsgf", grammar,
         "-hmm", os.path.join(MODEL, "en-us"), "-dict", os.path.join(MODEL, "cmudict-en-us.dict"), "-hyp", hyp,
         "-beam", "1e-80", "-wbeam", "1e-60", "-pbeam", "1e-80", "-logfn", os.devnull])
    result = {}
    for line in open(hyp):
        m = re.match(r"(.*?) \((\S+)", line.strip())
        if m:
            result[m.group(2)] = " ".join(m.group(1).split())
    return result


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--song", default=os.path.join(root, "song"))
    ap.add_argument("--bin", default=os.path.join(root, "build", "bin"))
    ap.add_argument("--bars", help="only bars A-B")
    ap.add_argument("--no-asr", action="store_true", help="skip the recognizer")
    ap.add_argument("--keep", help="keep the images and renders in this folder")
    args = ap.parse_args()
    tool = os.path.join(args.bin, "songtool")
    first, last = 1, 10000
    if args.bars:
        first, last = (int(x) for x in args.bars.split("-"))

    work = args.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        image = os.path.join(work, "song.img")
        run([tool, "build", args.song, "-o", image])
        if not args.bars:
            print(run([tool, "stats", image]).stdout, end="")
        # The voice alone and the rest: channel 16 soloed and muted (the
        # silenced channels' notes are ended, their controllers still play).
        wavs = {}
        for name, extra in (("whole", []), ("voice", ["--solo", "16"]), ("rest", ["--mute", "16"])):
            wavs[name] = os.path.join(work, name + ".wav")
            # Always from the start: a seek sends the skipped events without
            # running the speech synthesizer's ticks, so the words would start
            # from another place in their text than in the song played through.
            cmd = [tool, "render", image, "-o", wavs[name], "--seed", "1"] + extra
            if args.bars:
                cmd += ["-d", str(last * BAR_SECONDS + 1.0)]
            run(cmd)

        print("\nband levels while the voice sings (dB RMS; voice, rest, voice - rest)")
        print(f"{'section':8} " + " ".join(f"{b:>22}" for b, _ in BANDS))
        totals = {b: [0.0, 0.0, 0.0] for b, _ in BANDS}  # voice power, rest power, seconds
        for section, bar, bars in VOCAL_SECTIONS:
            lo, hi = max(bar, first), min(bar + bars - 1, last)
            if lo > hi:
                continue
            start, seconds = (lo - 1) * BAR_SECONDS, (hi - lo + 1) * BAR_SECONDS
            cells = []
            for band, spec in BANDS:
                v = band_rms_db(wavs["voice"], start, seconds, spec)
                r = band_rms_db(wavs["rest"], start, seconds, spec)
                totals[band][0] += seconds * 10 ** (v / 10)
                totals[band][1] += seconds * 10 ** (r / 10)
                totals[band][2] += seconds
                cells.append(f"{v:6.1f} {r:6.1f} {v - r:+6.1f}")
            print(f"{section:8} " + " ".join(f"{c:>22}" for c in cells))
        if any(t[2] for t in totals.values()):
            cells = []
            for band, _ in BANDS:
                vp, rp, s = totals[band]
                v, r = 10 * math.log10(vp / s), 10 * math.log10(rp / s)
                cells.append(f"{v:6.1f} {r:6.1f} {v - r:+6.1f}")
            print(f"{'all':8} " + " ".join(f"{c:>22}" for c in cells))

        if args.no_asr:
            return 0
        distinct = sorted(set(w for _, w in LINES))
        grammar = os.path.join(work, "song.gram")
        with open(grammar, "w") as g:
            g.write("#JSGF V1.0;\ngrammar song;\npublic <line> = " + " | ".join(f"( {w} )" for w in distinct) + ";\n")
        print("\nrecognizer (grammar of the song's lines): voice alone | whole mix")
        lines = [(bar, words) for bar, words in LINES if bar >= first and bar + 3 <= last]
        clips = [(f"{name}{bar}", wavs[name], (bar - 1) * BAR_SECONDS, 4 * BAR_SECONDS + 0.3)
                 for bar, _ in lines for name in ("voice", "whole")]
        got = recognize_all(clips, grammar, work)
        right = {"voice": 0, "whole": 0}
        for bar, words in lines:
            heard = {name: got.get(f"{name}{bar}", "") for name in ("voice", "whole")}
            marks = " ".join("ok" if heard[n] == words else "--" for n in ("voice", "whole"))
            for n in right:
                right[n] += heard[n] == words
            print(f"bar {bar:3} {marks} {words:36} | {heard['voice']:36} | {heard['whole']}")
        print(f"right: voice alone {right['voice']} of {len(lines)}, whole mix {right['whole']} of {len(lines)}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
