#!/usr/bin/env python3
"""Measures how understandable channel 16's speech is, with an offline
recognizer as the listener.

For every phrase set in scripts/speech-phrases.txt it renders each phrase and
each digit string with songtool (one song per utterance: the voice patch holds
one note on channel 16 while the text is spoken), once per speech mode, and
once with the reference synthesizer espeak-ng. Then pocketsphinx decodes every
file twice over: against a grammar of the set's phrases (is the right phrase
picked?) and against a grammar of digit strings (word error rate). It prints
one table per set.

pocketsphinx, its US English model, espeak-ng and sox are measuring
instruments, installed here when they are missing; the program never needs
them.

    scripts/measure-speech.py                    # every set, modes exact and clear, and espeak-ng
    scripts/measure-speech.py --sets a --modes exact,clear
    scripts/measure-speech.py --keep /tmp/speech # keeps the WAV files and the decoder's answers
    scripts/measure-speech.py --patch song/patches/08-voice.toml --rate 65 --note c3
    scripts/measure-speech.py --verbose          # every utterance with what was heard
    scripts/measure-speech.py --takes 3 --decoder batch   # steadier figures, faster decoding

A mode is a value of the song setting speech.clarity ("exact" leaves the
setting out, so the image is the one without it). --globals adds further TOML
lines to the [globals] table of every rendered song.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHRASES = os.path.join(ROOT, "scripts", "speech-phrases.txt")
MODEL = "/usr/share/pocketsphinx/model/en-us"
INSTRUMENTS = {
    "pocketsphinx_continuous": "pocketsphinx",
    "pocketsphinx_batch": "pocketsphinx",
    "espeak-ng": "espeak-ng",
    "sox": "sox",
}
MODEL_PACKAGE = "pocketsphinx-en-us"
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def install_instruments():
    missing = [pkg for tool, pkg in INSTRUMENTS.items() if shutil.which(tool) is None]
    if not os.path.isdir(MODEL):
        missing.append(MODEL_PACKAGE)
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("installing the measuring instruments: " + " ".join(missing), file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env, stdout=subprocess.DEVNULL)


def read_phrase_file(path):
    """Returns (digit spelling, {set: {"phrases": [(english, phonetic)], "digits": [english]}})."""
    spelling = {}
    sets = {}
    section = None
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                continue
            where = f"{path}:{number}"
            if section == "digit-words":
                word, phonetic = (part.strip() for part in line.split("|"))
                spelling[word] = phonetic
            elif section and section.startswith("phrases-"):
                english, phonetic = (part.strip() for part in line.split("|"))
                sets.setdefault(section[8:], {"phrases": [], "digits": []})["phrases"].append(
                    (english, phonetic))
            elif section and section.startswith("digits-"):
                words = line.split()
                if any(w not in DIGITS for w in words):
                    sys.exit(f"{where}: a digit line holds digit words only")
                sets.setdefault(section[7:], {"phrases": [], "digits": []})["digits"].append(line)
            else:
                sys.exit(f"{where}: line outside a known section")
    for word in DIGITS:
        if word not in spelling:
            sys.exit(f"{path}: [digit-words] lacks {word}")
    for text in [p for s in sets.values() for _, p in s["phrases"]] + list(spelling.values()):
        if any(c.isdigit() for c in text):
            sys.exit(f"{path}: phonetic text {text!r} holds a digit (read as a repeat count)")
    return spelling, sets


def toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class OurSynth:
    def __init__(self, args, work):
        self.songtool = args.songtool
        self.patch = args.patch
        self.note = args.note
        self.rate = args.rate
        self.seconds = args.seconds
        self.extra_globals = args.globals
        self.work = work

    def render(self, phonetic, mode, wav, take):
        folder = tempfile.mkdtemp(dir=self.work)
        os.mkdir(os.path.join(folder, "patches"))
        shutil.copy(self.patch, os.path.join(folder, "patches", "voice.toml"))
        # Leading silence lets the note's attack pass; "!" at the end holds
        # the final silence instead of looping the text.
        text = "    " + phonetic + "   !"
        globals_lines = ["reverb = { input = 0 }", "delay = { wet = 0 }"]
        if mode != "exact":
            globals_lines.append(f"speech = {{ clarity = {toml_string(mode)} }}")
        globals_lines += self.extra_globals
        with open(os.path.join(folder, "song.toml"), "w") as f:
            f.write('ticks_per_beat = 128\nmusic = "score.txt"\npatches = "patches"\n')
            f.write(f"texts = [{toml_string(text)}]\n[globals]\n" + "\n".join(globals_lines) + "\n")
        program = self.patch_program()
        bars = int(self.seconds / 2) + 1
        rate = f" cc4={self.rate}" if self.rate is not None else ""
        with open(os.path.join(folder, "score.txt"), "w") as f:
            f.write("resolution 384\ntempo 120\nmeter 4/4\nchannel voice 16\n")
            f.write(f"pattern say {bars}\n  voice prog={program} cc7=127{rate} :1*{bars} v100 %100 {self.note}\nend\n")
            f.write(f"section all {bars}\n  play say\nend\n")
        image = os.path.join(folder, "song.img")
        run([self.songtool, "build", folder, "-o", image])
        # A fixed seed for the LFOs (the voice's vibrato): the same file every
        # run; each take has its own.
        run([self.songtool, "render", image, "-o", os.path.join(folder, "full.wav"), "-d", str(self.seconds),
             "--seed", str(take)])
        to_16k(os.path.join(folder, "full.wav"), wav)

    def patch_program(self):
        with open(self.patch) as f:
            for line in f:
                key, _, value = line.partition("=")
                if key.strip() == "program":
                    return int(value.split("#")[0])
        sys.exit(f"{self.patch}: no program number")


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr}")
    return result.stdout


def to_16k(source, wav):
    # The recognizer's model wants 16 kHz mono 16-bit; both synthesizers are
    # brought to the same peak level so loudness plays no part. No dither, so
    # that every run decodes the same samples.
    run(["sox", "-D", source, "-r", "16000", "-c", "1", "-b", "16", wav, "norm", "-3"])


def render_espeak(english, wav, work, take):
    # Each take a slightly different pitch (50 is the voice's own).
    raw = os.path.join(work, "espeak.wav")
    run(["espeak-ng", "-v", "en-us", "-p", str(50 + 4 * (take - 1)), "-w", raw, english])
    to_16k(raw, wav)


def write_grammars(work, phrases):
    phrase_gram = os.path.join(work, "phrases.gram")
    with open(phrase_gram, "w") as f:
        f.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = " +
                " | ".join(english for english, _ in phrases) + " ;\n")
    digit_gram = os.path.join(work, "digits.gram")
    with open(digit_gram, "w") as f:
        f.write("#JSGF V1.0;\ngrammar digits;\npublic <digits> = ( " + " | ".join(DIGITS) + " )+ ;\n")
    return phrase_gram, digit_gram


def decode_continuous(wavs, grammar):
    """Runs the recognizer on each file against the grammar; returns the word lists heard.

    The recognizer's own command: it splits a file into utterances where it
    hears silence and decodes each against the grammar; the answers are
    joined."""
    heard = []
    for wav in wavs:
        out = run(["pocketsphinx_continuous", "-infile", wav, "-jsgf", grammar,
                   "-hmm", os.path.join(MODEL, "en-us"), "-dict", os.path.join(MODEL, "cmudict-en-us.dict"),
                   "-logfn", "/dev/null"])
        words = []
        for line in out.splitlines():
            words += [w for w in line.split() if not w.startswith(("<", "["))]
        heard.append(words)
    return heard


def decode_batch(wavs, grammar):
    """Runs the recognizer on each file against the grammar; returns the word lists heard.

    Each file is decoded whole, as one utterance, and the model is loaded once
    for all of them."""
    folder = os.path.dirname(grammar)
    stem = os.path.splitext(os.path.basename(grammar))[0]
    ctl = os.path.join(folder, stem + ".ctl")
    with open(ctl, "w") as f:
        for i, wav in enumerate(wavs):
            raw = os.path.splitext(wav)[0]
            run(["sox", "-D", wav, "-t", "raw", raw + ".raw"])
            f.write(f"{os.path.basename(raw)} 0 -1 u{i:03d}\n")
    hyp = os.path.join(folder, stem + ".hyp")
    run(["pocketsphinx_batch", "-ctl", ctl, "-cepdir", folder, "-cepext", ".raw", "-adcin", "yes",
         "-adchdr", "0", "-jsgf", grammar, "-hmm", os.path.join(MODEL, "en-us"),
         "-dict", os.path.join(MODEL, "cmudict-en-us.dict"), "-hyp", hyp, "-logfn", "/dev/null"])
    heard = {}
    with open(hyp) as f:
        for line in f:
            words, _, tail = line.rpartition("(")
            heard[tail.split()[0]] = [w for w in words.split() if not w.startswith(("<", "["))]
    return [heard.get(f"u{i:03d}", []) for i in range(len(wavs))]


def edit_distance(reference, hypothesis):
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h)))
        previous = current
    return previous[-1]


def measure(source, label, items, spelling, work, decode, takes, verbose):
    """Renders and decodes one set with one synthesizer, each utterance `takes`
    times; returns (right phrases, phrases, errors, words) summed over the takes."""
    folder = os.path.join(work, label)
    os.makedirs(folder, exist_ok=True)
    phrase_wavs, digit_wavs = [], []
    phrases = [p for _ in range(takes) for p in items["phrases"]]
    digit_lines = [d for _ in range(takes) for d in items["digits"]]
    for take in range(1, takes + 1):
        for i, (english, phonetic) in enumerate(items["phrases"]):
            wav = os.path.join(folder, f"phrase{i:02d}_{take}.wav")
            source(english, phonetic, wav, take)
            phrase_wavs.append(wav)
        for i, digits in enumerate(items["digits"]):
            wav = os.path.join(folder, f"digits{i:02d}_{take}.wav")
            source(digits, " ".join(spelling[w] for w in digits.split()), wav, take)
            digit_wavs.append(wav)
    phrase_gram, digit_gram = write_grammars(folder, items["phrases"])
    right = 0
    for (english, _), words in zip(phrases, decode(phrase_wavs, phrase_gram)):
        ok = " ".join(words) == english
        right += ok
        if verbose:
            print(f"  {label:18} {'ok ' if ok else 'BAD'} {english!r} heard {' '.join(words)!r}")
    errors = words_total = 0
    for digits, words in zip(digit_lines, decode(digit_wavs, digit_gram)):
        reference = digits.split()
        e = edit_distance(reference, words)
        errors += e
        words_total += len(reference)
        if verbose:
            print(f"  {label:18} {e} err  {digits!r} heard {' '.join(words)!r}")
    return right, len(phrases), errors, words_total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", default=None, help="comma-separated phrase sets (default: all)")
    parser.add_argument("--modes", default="exact,clear", help="speech.clarity values to render (default exact,clear)")
    parser.add_argument("--no-espeak", action="store_true", help="leave out the reference synthesizer")
    parser.add_argument("--songtool", default=os.path.join(ROOT, "build", "bin", "songtool"))
    parser.add_argument("--patch", default=os.path.join(ROOT, "song", "patches", "08-voice.toml"),
                        help="patch file of the voice that channel 16 plays")
    parser.add_argument("--note", default="c2", help="the held note, in score notation (default c2)")
    parser.add_argument("--rate", type=int, default=None, help="controller 4 value for the speaking rate (64..127)")
    parser.add_argument("--seconds", type=float, default=6.0, help="length of each render")
    parser.add_argument("--takes", type=int, default=1,
                        help="renders of each utterance, each with its own LFO seed (espeak-ng: its own pitch); "
                             "the recognizer's verdicts flip with inaudible changes, so several takes steady "
                             "the figures")
    parser.add_argument("--globals", action="append", default=[], help="an extra TOML line for [globals]")
    parser.add_argument("--phrases", default=PHRASES)
    parser.add_argument("--decoder", choices=["continuous", "batch"], default="continuous",
                        help="continuous: the recognizer's own command, which splits at silences (default); "
                             "batch: each file decoded whole as one utterance, the model loaded once (faster)")
    parser.add_argument("--keep", default=None, help="folder that keeps every file")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    install_instruments()
    decode = decode_continuous if args.decoder == "continuous" else decode_batch
    if not os.access(args.songtool, os.X_OK):
        sys.exit(f"{args.songtool} not found: build first (cmake --build --preset release --target songtool)")
    spelling, sets = read_phrase_file(args.phrases)
    names = args.sets.split(",") if args.sets else sorted(sets)
    for name in names:
        if name not in sets:
            sys.exit(f"no phrase set {name!r} in {args.phrases}")

    work = args.keep or tempfile.mkdtemp(prefix="measure-speech.")
    os.makedirs(work, exist_ok=True)
    ours = OurSynth(args, work)
    sources = [(mode, lambda e, p, w, t, m=mode: ours.render(p, m, w, t)) for mode in args.modes.split(",") if mode]
    if not args.no_espeak:
        sources.append(("espeak-ng", lambda e, p, w, t: render_espeak(e, w, work, t)))
    try:
        for name in names:
            items = sets[name]
            rows = []
            for label, source in sources:
                rows.append((label,) + measure(source, f"{name}-{label}", items, spelling, work, decode, args.takes,
                                           args.verbose))
            print(f"\nset {name}: {len(items['phrases'])} phrases (phrase grammar), "
                  f"{len(items['digits'])} digit strings (digit grammar), {args.decoder} decoding, "
                  f"{args.takes} take(s)")
            print(f"| {'synthesizer':12} | right phrase | digit word error |")
            print(f"|{'-' * 14}|--------------|------------------|")
            for label, right, count, errors, words in rows:
                rate = 100.0 * errors / words if words else 0.0
                print(f"| {label:12} | {right:>5} of {count:<3} | {rate:5.1f}% ({errors}/{words}) |")
            sys.stdout.flush()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
