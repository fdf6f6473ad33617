/*
 * Derives the constants in double and narrows them at the end; the rate must be above zero.
 */
#include "dsp/RateConstants.h"

#include "dsp/Numeric.h"

RateConstants RateConstants::forRate(int32_t rate) {
    const double r = static_cast<double>(rate);
    const double corner = 2.0 * exactPi * 150.0 / r;
    RateConstants c{};
    c.referenceStep = static_cast<float>(261.62558 * 2147483648.0 / r);
    c.rateScale = static_cast<float>(44100.0 / r);
    c.shelfSin = static_cast<float>(exactSin(corner));
    c.shelfCos = static_cast<float>(exactCos(corner));
    c.dcCoefficient = static_cast<float>(1.0 - 126.0 / r);
    // Ties go to even: 44100 Hz gives 128.5 and so 128, while 48000 Hz gives 139.8 and so 140.
    c.blockLength = roundToInt(static_cast<float>(128.0 * r / 44100.0 + 0.5));
    c.blockReciprocal = 1.0f / static_cast<float>(c.blockLength);
    return c;
}
