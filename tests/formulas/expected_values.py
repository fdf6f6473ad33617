#!/usr/bin/env python3
"""Expected values for tests/formula_tables_test.cpp, worked out from the
written formulas of each unit in double precision (float32 where a formula
fixes a single-precision constant or the exact sample arithmetic matters).
Nothing here calls or mirrors the engine's code. Run it and paste a section's
output into the table of the same name:

    python3 tests/formulas/expected_values.py [section]
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def g(x):
    return f"{x:.9g}f" if abs(x) >= 1e-30 or x == 0 else f"{x:.9g}f"


def envelope():
    print("// {parameter, attackStep, decay/release factor, sustainFactor}")
    slope = f32(0.0019375)
    for p in [0, 1, 10, 32, 64, 100, 127, 128]:
        attack = 2.0 ** (7 - 0.09375 * p)
        decay = 1 - 2.0 ** (-11 * p / 128)
        sustain = 2.0 ** ((p - 64) * slope)
        print(f"    {{{p}, {g(attack)}, {g(decay)}, {g(sustain)}}},")


def filters():
    print("// {rate, cutoff, resonance, freq, damp, ladderP, ladderK, ladderFb}")
    for rate in [44100, 22050]:
        for cutoff, res in [(0, 0), (32, 64), (64, 0), (64, 100), (96, 128), (127, 32), (128, 127)]:
            # Below 44,100 Hz the coefficient is held at 1, the edge of the
            # range where both structures stay stable.
            f = min(2.0 ** (10 * (cutoff / 128 - 1)) * (44100 / rate), 1.0)
            damp = 1 - res / 128
            h = f / 4
            q = 1 - h
            p = h + 0.8 * h * q
            k = 1 - 2 * p
            fb = 4 * (res / 128) * (1 + 0.5 * q * (h + 5.6 * q * q))
            print(f"    {{{rate}, {cutoff}, {res}, {g(f)}, {g(damp)}, {g(p)}, {g(k)}, {g(fb)}}},")


def lcg(s):
    return (s * 196314165 + 907633515) & 0xFFFFFFFF


def bipolar(s):
    return ((s >> 9) / 2.0 ** 22) - 1


def noise():
    print("// {transpose, fine, color, gain, sample 0, 1, 2, 7, 31, 127}")
    for transpose, fine, color, gain in [(64, 64, 0, 64), (64, 64, 32, 128), (64, 64, 64, 100),
                                         (90, 100, 100, 64), (40, 10, 127, 128)]:
        detune = (transpose - 64) + (fine - 64) / 128
        freq = f32(2.0 ** (10 * ((detune + 64) / 128 - 1)))
        damp = f32(1 - math.sqrt(f32(color / 128)))
        gg = f32(gain / 128)
        seed, low, band = 0xDEADBEEF, 0.0, 0.0
        out = []
        for _ in range(128):
            seed = lcg(seed)
            x = f32(bipolar(seed))
            low = f32(low + f32(freq * band))
            high = f32(f32(x - low) - f32(damp * band))
            band = f32(band + f32(freq * high))
            out.append(f32(gg * f32(f32(damp * f32(high + low)) + band)))
        picks = ", ".join(g(out[i]) for i in [0, 1, 2, 7, 31, 127])
        print(f"    {{{transpose}, {fine}, {color}, {gain}, {{{picks}}}}},")


def fast_atan(y):
    a, s = abs(y), (-1 if y < 0 else 1)
    v = a * a
    if a < 1:
        r = a * (1 + 0.43157974 * v) / (1 + 0.76443945 * v + 0.05831938 * v * v)
    else:
        r = math.pi / 2 + a * (-0.431597974 - v) / (0.05831938 + 0.76443945 * v + v * v)
    return s * r


def shaper():
    print("// {drive, amount, color, driveGain, outGain, bias, out(-1), out(-0.3), out(0), out(0.5), out(1), out(3)}")
    for p1, p2, p3 in [(32, 128, 64), (0, 100, 64), (16, 64, 80), (64, 127, 40), (128, 128, 64), (48, 90, 127)]:
        drive = 2.0 ** ((p1 - 32) / 16)
        out_gain = (p2 / 128) / math.atan(drive)
        bias = (p3 - 64) / 64 * drive
        outs = ", ".join(g(fast_atan(x * drive + bias) * out_gain) for x in [-1, -0.3, 0, 0.5, 1, 3])
        print(f"    {{{p1}, {p2}, {p3}, {g(drive)}, {g(out_gain)}, {g(bias)}, {{{outs}}}}},")


def ladder():
    # Distortion modes 10 and 11 in stereo: one four-pole filter state runs
    # through left and right samples alternately. Exact float32 arithmetic.
    G = 2.0 ** -18
    print("// {mode, amount (cutoff), color (resonance), outputs of frames 0..5 as L, R pairs}")
    for mode, cutoff, res in [(10, 80, 0), (10, 64, 100), (11, 96, 60)]:
        f = f32(2.0 ** (10 * (f32(cutoff / 128) - 1)))
        h = f32(f / 4)
        q = f32(1 - h)
        P = f32(h + f32(f32(0.8 * h) * q))
        K = f32(1 - f32(2 * P))
        fb = f32(f32(4 * f32(res / 128)) * f32(1 + f32(f32(0.5 * q) * f32(h + f32(f32(5.6 * q) * q)))))
        b = [0.0] * 5
        out = []
        for i in range(12):
            x = f32(0.8) if (i // 2) % 3 == 0 else f32(-0.3)
            if i % 2:
                x = f32(0.25 - x)
            for _ in range(2):
                inp = f32(f32(x + G) - f32(fb * b[4]))
                b1 = f32(f32(K * b[1]) + f32(P * f32(inp + b[0])))
                b2 = f32(f32(K * b[2]) + f32(P * f32(b[1] + b1)))
                b3 = f32(f32(K * b[3]) + f32(P * f32(b[2] + b2)))
                b4 = f32(f32(K * b[4]) + f32(P * f32(b[3] + b3)))
                b4 = f32(f32(b4 - f32(f32(f32(b4 * b4) * b4) * f32(0.166666672))) - G)
                b = [x, b1, b2, b3, b4]
            out.append(b[4] if mode == 10 else f32(x - b[4]))
        print(f"    {{{mode}, {cutoff}, {res}, {{{', '.join(g(v) for v in out)}}}}},")


def bass_boost():
    print("// {amount, frequency in Hz, gain (linear)} at 44100 Hz")
    rate = 44100
    for p in [32, 64, 128]:
        A = 2.0 ** (p / 128)
        w0 = 2 * math.pi * 150 / rate
        s, c = math.sin(w0), math.cos(w0)
        beta = s * math.sqrt(2 * A)
        a0 = (A + 1) + (A - 1) * c + beta
        a1 = -2 * ((A - 1) + (A + 1) * c) / a0
        a2 = ((A + 1) + (A - 1) * c - beta) / a0
        b0 = A * ((A + 1) - (A - 1) * c + beta) / a0
        b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0
        b2 = A * ((A + 1) - (A - 1) * c - beta) / a0
        for freq in [25, 75, 150, 300, 1000, 5000]:
            w = 2 * math.pi * freq / rate
            z1, z2 = complex(math.cos(-w), math.sin(-w)), complex(math.cos(-2 * w), math.sin(-2 * w))
            hz = (b0 + b1 * z1 + b2 * z2) / (1 + a1 * z1 + a2 * z2)
            print(f"    {{{p}, {freq}, {g(abs(hz))}}},")


def compressor():
    G = 2.0 ** -18
    print("// {detector, unlinked, makeup, threshold, ratio, gain, left amplitude, right amplitude,")
    print("//  left level, right level, left output amplitude, right output amplitude}")
    cases = [(1, 0, 0, 64, 64, 64, 0.5, 0.5), (1, 0, 1, 64, 127, 64, 0.5, 0.1), (1, 1, 0, 64, 64, 72, 0.5, 0.1),
             (2, 0, 0, 64, 64, 64, 0.5, 0.5), (2, 1, 1, 80, 100, 56, 0.6, 0.2), (2, 0, 0, 96, 64, 64, 0.3, 0.3)]
    for det, unlinked, makeup, r4, r5, r8, aL, aR in cases:
        threshold = 8 * 2.0 ** (10 * (r4 / 128 - 1))
        ratio = r5 / 128
        out_gain = (1 if makeup else threshold) * 2.0 ** ((r8 - 64) / 16)

        def level(a):  # a square wave of amplitude a, alternating every frame
            if det == 1:
                return a / threshold
            return math.sqrt(a * a + G * G) / threshold

        if unlinked:
            lL, lR = level(aL), level(aR)
        else:
            lL = lR = level((aL + aR) / 2)

        def target(lv):
            return 1.0 if lv < 1 else 1 / (1 + (lv - 1) * ratio)

        oL = aL / threshold * out_gain * target(lL)
        oR = aR / threshold * out_gain * target(lR)
        print(f"    {{{det}, {unlinked}, {makeup}, {r4}, {r5}, {r8}, {aL}f, {aR}f, {g(lL)}, {g(lR)}, {g(oL)}, {g(oR)}}},")


def reverb():
    base = [f32(v) for v in [0.96638459, 0.958186388, 0.953783929, 0.950933158, 0.994260073, 0.998044729]]
    print("// {rate, decay, brightness, low cut, input, gains[6], damping, lowCut, inputGain}")
    for rate, s0, s1, s2, s3 in [(44100, 0, 128, 0, 64), (44100, 31, 80, 20, 100), (44100, 100, 40, 64, 16),
                                 (22050, 63, 64, 32, 128), (48000, 127, 100, 127, 1)]:
        r = 44100 / rate
        d = ((s0 + 1) / 64) ** 2 * r
        gains = ", ".join(g(b ** d) for b in base)
        print(f"    {{{rate}, {s0}, {s1}, {s2}, {s3}, {{{gains}}}, {g(s1 / 128 * r)}, {g((s2 / 128) ** 4 * r)}, {g(s3 / 128)}}},")


ROWS = {  # element rows: f1 b1 f2 b2 f3 b3 fNasal voice aspir fric bypass l1 l2 l3 l4 lNasal lHigh
    0: [490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1],
    4: [790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1],
    36: [480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1],
    54: [400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45],
}


def level_gain(L):
    return 2.0 ** ((L - 70) / 6)


def coefs(f, bw, gain, rate):
    R = math.exp(-math.pi * bw / rate)
    c = -R * R
    b = 2 * R * math.cos(2 * math.pi * f / rate)
    return ((1 - b - c) * gain, b, c)


def speech():
    print("// levelGain: {level, gain}")
    for L in [-19, -16, 0, 40, 62, 70, 76, 82]:
        print(f"    {{{L}, {g(level_gain(L))}}},")
    print("// {row, shift controller, rate, seven resonators {a, b, c}, voice, aspiration, frication, bypass}")
    for row, cc5, rate in [(0, 64, 44100), (4, 64, 44100), (36, 64, 44100), (54, 64, 44100), (4, 0, 44100),
                           (54, 127, 22050)]:
        v = ROWS[row]
        shift = 2.0 ** ((cc5 - 64) / 128)
        res = [(v[6], 100, v[15]), (v[0], v[1], v[11]), (v[2], v[3], v[12]), (v[4], v[5], v[13]),
               (3200, 200, v[14]), (4000, 500, v[16]), (6000, 800, v[16])]
        cs = ", ".join("{" + ", ".join(g(x) for x in coefs(f * shift, bw, level_gain(L), rate)) + "}"
                       for f, bw, L in res)
        gains = ", ".join(g(level_gain(L)) for L in v[7:11])
        print(f"    {{{row}, {cc5}, {rate}, {{{cs}}}, {gains}}},")
    print("// output resonator at 44100 Hz: " + ", ".join(g(x) for x in coefs(12000, 4000, 2, 44100)))


SECTIONS = {"envelope": envelope, "filters": filters, "noise": noise, "shaper": shaper, "ladder": ladder,
            "bass_boost": bass_boost, "compressor": compressor, "reverb": reverb, "speech": speech}

if __name__ == "__main__":
    for name in sys.argv[1:] or SECTIONS:
        print(f"// ---- {name}")
        SECTIONS[name]()
