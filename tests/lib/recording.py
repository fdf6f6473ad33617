"""Compares what an end-to-end run recorded with what songtool rendered."""
import array
import sys
import wave

RATE = 44100


def load(recording_path, render_path, start, end, start_bytes, end_bytes):
    """Checks that the recording ran in real time and returns both sample arrays."""
    wall = end - start
    recorded = (end_bytes - start_bytes) / (4 * RATE)
    print(f"wall {wall:.3f} s, recorded {recorded:.3f} s")
    if abs(recorded - wall) > 0.05 * wall:
        sys.exit("the recording is not real time")
    rec = array.array("h")
    with open(recording_path, "rb") as f:
        rec.frombytes(f.read())
    with wave.open(render_path) as w:
        ref = array.array("h", w.readframes(w.getnframes()))
    return rec, ref


def first_sounds(rec, ref):
    """Index of the first left sample that is not silence, in each array."""
    def first(samples):
        return next((i for i, x in enumerate(samples) if x != 0), None)

    rec_start, ref_start = first(rec), first(ref)
    if rec_start is None or ref_start is None:
        sys.exit("no sound in the recording or in the render")
    return rec_start - rec_start % 2, ref_start - ref_start % 2


def compare(rec, ref, rec_start, ref_start, min_seconds, max_frames=None):
    """The heard song against the render: equal samples, or a correlation above
    0.999; with max_frames, only the song's first max_frames frames."""
    rec_end = len(rec)
    while rec_end > rec_start and rec[rec_end - 1] == 0:
        rec_end -= 1
    n = min(rec_end - rec_start, len(ref) - ref_start)
    if max_frames is not None:
        n = min(n, 2 * max(max_frames, 0))
    if n < 2 * RATE * min_seconds:
        sys.exit(f"only {n / 2 / RATE:.2f} s of the song were heard")
    a = rec[rec_start:rec_start + n]
    b = ref[ref_start:ref_start + n]
    mismatches = sum(1 for x, y in zip(a, b) if x != y)
    print(f"compared {n // 2} frames: {mismatches} samples differ")
    if mismatches:
        sab = sum(x * y for x, y in zip(a, b))
        saa = sum(x * x for x in a)
        sbb = sum(y * y for y in b)
        corr = sab / (saa * sbb) ** 0.5 if saa and sbb else 0.0
        print(f"correlation {corr:.6f}")
        first = next(i for i, (x, y) in enumerate(zip(a, b)) if x != y) // 2
        print(f"first difference at frame {first} ({first / RATE:.3f} s into the song)")
        gap = shift_after(a, b, first)
        if gap is not None:
            print(f"from there on the recording runs {gap} frames late: a gap (an underrun) at that point")
        else:
            lost = shift_after(b, a, first)
            if lost is not None:
                print(f"from there on the recording runs {lost} frames early: that much of the song was never heard")
        if corr < 0.999:
            sys.exit("the recording differs from the render")


def shift_after(a, b, frame, longest=RATE // 2, window=2048):
    """How many frames later the samples of `b` from `frame` on reappear in `a`
    (with a the recording: a gap of silence or repeats; swapped: samples lost),
    or None."""
    want = b[2 * frame:2 * frame + window]
    if len(want) < window or not any(want):
        return None
    for lag in range(1, longest):
        at = 2 * (frame + lag)
        if a[at:at + window] == want:
            return lag
    return None
