#include "synth/effects/Compressor.h"

#include "dsp/Numeric.h"

#include <cmath>

namespace synth {

using namespace dsp;

namespace {

// The running sum of squares drifts with rounding; after a loud passage it can
// end up a hair below zero while the window holds only tiny values, and the
// square root of that would poison the gain for good. Read it as 0 instead.
inline float rmsLevel(float sum, float inputScale) {
    return std::sqrt(sum > 0.0f ? sum : 0.0f) * Compressor::rmsNormal * inputScale;
}

} // namespace

void Compressor::reset() {
    mode = 2;
}

void Compressor::setParams(const float* r) {
    // Unsigned so that any out-of-range value wraps instead of overflowing.
    const uint32_t detector = static_cast<uint32_t>(roundToInt(r[0]));
    const uint32_t unlinked = static_cast<uint32_t>(roundToInt(r[1]));
    mode = static_cast<int32_t>(((detector - 1u) & 5u) + 2u * unlinked);
    if (mode != lastMode) {
        lastMode = mode;
        peakLeft = peakRight = 0.0f;
        rmsSumLeft = rmsSumRight = 0.0f;
        for (float& v : rmsWindow) v = 0.0f;
        gainLeft = gainRight = 1.0f;
    }
    // Milliseconds at 44.1 frames each whatever the rate. The global block
    // delivers bytes up to 255, so keep the line inside its 5700 frames.
    const int32_t frames = roundToInt(r[3] * 44.1f);
    lookahead = frames < 0 ? 0 : (frames > lookaheadFrames - 1 ? lookaheadFrames - 1 : frames);
    const float threshold = 8.0f * spanPow2(r[4] / 128.0f, 10.0f);
    inputScale = 1.0f / threshold;
    const float makeup = roundToInt(r[2]) != 0 ? 1.0f : threshold;
    outputGain = makeup * pow2((r[8] - 64.0f) / 16.0f);
    ratio = r[5] / 128.0f;
    attack = pow2(-12.0f * r[6] / 128.0f);
    release = pow2(-16.0f * r[7] / 128.0f);
}

// The detector and the gain stage in one pass: frame i's levels go straight
// from the one to the other, so the detector's chain (the envelope or the
// running sum) and the gain's smoothing overlap in the processor instead of
// running one after the other. Every operation is that of the two stages on
// their own, in the same order for each side.
template <int32_t Mode, bool KeepLevels, class Before, class After>
void Compressor::run(float* stereo, int32_t n, float* levels, Before before, After after) {
    float peakL = peakLeft, peakR = peakRight, sumL = rmsSumLeft, sumR = rmsSumRight;
    int32_t rms = rmsPos;
    int32_t pos = lookaheadPos;
    float gl = gainLeft, gr = gainRight;
    // Before runs a few frames ahead of the unit and After as many behind,
    // each still over the frames in order: a frame's way through all three
    // is a long chain, and this way the processor holds fewer frames' work in
    // flight to keep the three recursions going side by side.
    constexpr int32_t ahead = 4;
    for (int32_t i = 0; i < ahead && i < n; ++i) before(i);
    for (int32_t i = 0; i < n; ++i) {
        if (i + ahead < n) before(i + ahead);
        float ll, lr;
        if constexpr (Mode == 0) { // linked peak
            const float x = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
            float e = peakL * peakDecay + denormalGuard;
            if (std::fabs(x) > e) e = std::fabs(x);
            peakL = e;
            ll = lr = e * inputScale;
        } else if constexpr (Mode == 1) { // linked RMS
            const float x = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f + denormalGuard;
            const float q = x * x;
            sumL = (sumL - rmsWindow[rms]) + q;
            rmsWindow[rms] = q;
            ll = lr = rmsLevel(sumL, inputScale);
            rms = (rms + 1) & (rmsFrames - 1);
        } else if constexpr (Mode == 2) { // unlinked peak
            const float xl = stereo[2 * i];
            float el = peakL * peakDecay + denormalGuard;
            if (std::fabs(xl) > el) el = std::fabs(xl);
            peakL = el;
            ll = el * inputScale;
            const float xr = stereo[2 * i + 1];
            float er = peakR * peakDecay + denormalGuard;
            if (std::fabs(xr) > er) er = std::fabs(xr);
            peakR = er;
            lr = er * inputScale;
        } else { // unlinked RMS
            const float xl = stereo[2 * i] + denormalGuard;
            const float ql = xl * xl;
            sumL = (sumL - rmsWindow[2 * rms]) + ql;
            rmsWindow[2 * rms] = ql;
            ll = rmsLevel(sumL, inputScale);
            const float xr = stereo[2 * i + 1] + denormalGuard;
            const float qr = xr * xr;
            sumR = (sumR - rmsWindow[2 * rms + 1]) + qr;
            rmsWindow[2 * rms + 1] = qr;
            lr = rmsLevel(sumR, inputScale);
            rms = (rms + 1) & (rmsFrames - 1);
        }

        if constexpr (KeepLevels) {
            levels[2 * i] = ll;
            levels[2 * i + 1] = lr;
        }

        // Gain stage: both sides from the same line position, advancing
        // together (independent chains; each side does exactly its own
        // operations).
        float* slot = lookaheadLine + 2 * pos;
        const float delayedL = slot[0], delayedR = slot[1];
        slot[0] = stereo[2 * i] * inputScale;
        slot[1] = stereo[2 * i + 1] * inputScale;
        pos = pos + 1 > lookahead ? 0 : pos + 1;
        const float targetL = ll < 1.0f ? 1.0f : 1.0f / (1.0f + (ll - 1.0f) * ratio);
        const float targetR = lr < 1.0f ? 1.0f : 1.0f / (1.0f + (lr - 1.0f) * ratio);
        const float cl = targetL < gl ? attack : release;
        const float cr = targetR < gr ? attack : release;
        gl = gl + (targetL - gl) * cl;
        gr = gr + (targetR - gr) * cr;
        stereo[2 * i] = delayedL * outputGain * gl;
        stereo[2 * i + 1] = delayedR * outputGain * gr;
        if (i >= ahead) after(i - ahead);
    }
    for (int32_t i = n - ahead > 0 ? n - ahead : 0; i < n; ++i) after(i);
    peakLeft = peakL;
    peakRight = peakR;
    rmsSumLeft = sumL;
    rmsSumRight = sumR;
    rmsPos = rms;
    gainLeft = gl;
    gainRight = gr;
    lookaheadPos = pos;
}

template <int32_t Mode> void Compressor::runMode(float* stereo, int32_t n, float* levels) {
    const auto nothing = [](int32_t) {};
    if (levels != nullptr)
        run<Mode, true>(stereo, n, levels, nothing, nothing);
    else
        run<Mode, false>(stereo, n, levels, nothing, nothing);
}

template <class Before, class After>
void Compressor::runAny(float* stereo, int32_t n, Before before, After after) {
    if (mode & 4) {
        for (int32_t i = 0; i < n; ++i) {
            before(i);
            after(i);
        }
        return;
    }
    switch (mode & 3) {
    case 0:
        run<0, false>(stereo, n, nullptr, before, after);
        break;
    case 1:
        run<1, false>(stereo, n, nullptr, before, after);
        break;
    case 2:
        run<2, false>(stereo, n, nullptr, before, after);
        break;
    default:
        run<3, false>(stereo, n, nullptr, before, after);
        break;
    }
}

void Compressor::processBetween(float* stereo, int32_t n, DcFilter& dc, BassBoost& boost) {
    // Both sides of the DC filter and the boost as one pair each.
    DcFilter::Sides in = dc.sides();
    const auto filter = [&](int32_t i) { storeFrame(stereo, i, in.step(loadFrame(stereo, i))); };
    if (boost.amount == 0) {
        runAny(stereo, n, filter, [](int32_t) {});
    } else {
        BassBoost::Sides out = boost.sides();
        runAny(stereo, n, filter, [&](int32_t i) { storeFrame(stereo, i, out.step(loadFrame(stereo, i))); });
        boost.keep(out);
    }
    dc.keep(in);
}

void Compressor::process(float* stereo, int32_t n, float* levels) {
    if (mode & 4) return;
    switch (mode & 3) {
    case 0:
        runMode<0>(stereo, n, levels);
        break;
    case 1:
        runMode<1>(stereo, n, levels);
        break;
    case 2:
        runMode<2>(stereo, n, levels);
        break;
    default:
        runMode<3>(stereo, n, levels);
        break;
    }
}

} // namespace synth
