/*
 * Converts between XYZ and the model's hue, chroma and lightness J. Viewing conditions are worked
 * out once by make(), and both directions read them. fromXyz goes through cone responses,
 * per-channel discounting and compression to opponent signals; toXyz runs the same steps
 * backwards. The two must use the same conditions and constants, or a colour will not survive the
 * round trip.
 */
#include "core/theme/cam16.h"

#include "core/theme/color_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// CAM16 (Li et al., 2017): CIECAM02's structure with the CAM16 cone space. The post-adaptation offset
// of 0.1 cancels out of A, a, b and t, so it is left out throughout.

namespace {

constexpr Matrix3 m16{
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};

// Inverted on first use and then kept, so that it always matches m16.
const Matrix3 &m16Inverse() {
    static const Matrix3 inverse = invert(m16);
    return inverse;
}

// Works on the magnitude and puts the sign back, since a negative base would make pow return NaN.
// The result nears 400 but does not pass it: x = 27.13 gives 200. toXyz relies on that limit.
double compress(double component, double fl) {
    const double x = std::pow(fl * std::abs(component) / 100.0, 0.42);
    return std::copysign(400.0 * x / (x + 27.13), component);
}

// Folds atan2's range of -180 to 180 into positive angles: -90 becomes 270.
double degrees(double radians) {
    const double d = radians * 180.0 / std::numbers::pi;
    return d < 0 ? d + 360.0 : (d >= 360.0 ? d - 360.0 : d);
}

// A hue-dependent weight between 0.7 and 1.2, as the cosine runs from -1 to 1.
double eccentricity(double hueDegrees) {
    return 0.25 * (std::cos(hueDegrees * std::numbers::pi / 180.0 + 2.0) + 3.8);
}

} // namespace

Cam16ViewingConditions Cam16ViewingConditions::make(const Xyz &whitePoint, double adaptingLuminance,
                                                    double backgroundLuminance, double surroundFactor,
                                                    double impactOfSurround, double chromaticInduction) {
    Cam16ViewingConditions vc;
    vc.whitePoint = whitePoint;
    vc.adaptingLuminance = adaptingLuminance;
    vc.backgroundLuminance = backgroundLuminance;
    vc.surroundFactor = surroundFactor;
    vc.impactOfSurround = impactOfSurround;
    vc.chromaticInduction = chromaticInduction;

    const double la = adaptingLuminance;
    // The degree of adaptation: at 1 the white's own tint is fully cancelled, at 0 each discount
    // factor is 1 and the tint stays.
    const double degree =
        std::clamp(surroundFactor * (1.0 - (1.0 / 3.6) * std::exp((-la - 42.0) / 92.0)), 0.0, 1.0);
    const Xyz rgbW = multiply(m16, whitePoint);
    for (int i = 0; i < 3; ++i)
        vc.discount[i] = degree * whitePoint[1] / rgbW[i] + 1.0 - degree;

    const double k = 1.0 / (5.0 * la + 1.0);
    const double k4 = k * k * k * k;
    vc.luminanceAdaptation = 0.2 * k4 * (5.0 * la) + 0.1 * std::pow(1.0 - k4, 2.0) * std::cbrt(5.0 * la);
    // For the standard conditions this is about 0.184, which makes z about 1.909.
    vc.backgroundRatio = backgroundLuminance / whitePoint[1];
    vc.nbb = 0.725 / std::pow(vc.backgroundRatio, 0.2);
    vc.z = 1.48 + std::sqrt(vc.backgroundRatio);

    std::array<double, 3> adapted{};
    for (int i = 0; i < 3; ++i)
        adapted[i] = compress(vc.discount[i] * rgbW[i], vc.luminanceAdaptation);
    // The white's own response needs the discount factors and luminanceAdaptation, so it comes
    // last. fromXyz divides by it, which puts J = 100 at the white point.
    vc.achromaticWhite = (2.0 * adapted[0] + adapted[1] + adapted[2] / 20.0) * vc.nbb;
    return vc;
}

const Cam16ViewingConditions &Cam16ViewingConditions::standard() {
    static const Cam16ViewingConditions vc = [] {
        // L* 50 is a Y of about 18.42, so the adapting luminance comes to about 11.7.
        const double background = yFromLstar(50.0);
        return make(d65White, 200.0 / std::numbers::pi * background / 100.0, background, 1.0, 0.69, 1.0);
    }();
    return vc;
}

Cam16 Cam16::fromXyz(const Xyz &xyz, const Cam16ViewingConditions &vc) {
    const Xyz rgb = multiply(m16, xyz);
    std::array<double, 3> a{};
    for (int i = 0; i < 3; ++i)
        a[i] = compress(vc.discount[i] * rgb[i], vc.luminanceAdaptation);

    // Equal responses cancel in both differences, so a colour that adapts to neutral has no
    // chroma.
    const double redGreen = a[0] - 12.0 * a[1] / 11.0 + a[2] / 11.0;
    const double yellowBlue = (a[0] + a[1] - 2.0 * a[2]) / 9.0;
    const double hue = degrees(std::atan2(yellowBlue, redGreen));

    const double achromatic = (2.0 * a[0] + a[1] + a[2] / 20.0) * vc.nbb;
    // The floor at 0 keeps a slightly negative achromatic response from turning J into NaN through
    // pow.
    const double j =
        100.0 * std::pow(std::max(0.0, achromatic / vc.achromaticWhite), vc.impactOfSurround * vc.z);

    const double p1 = 50000.0 / 13.0 * eccentricity(hue) * vc.chromaticInduction * vc.nbb;
    // The 0.305 keeps the divisor above zero for black, where all responses are 0: t, chroma and J
    // then come out as 0.
    const double t = p1 * std::hypot(redGreen, yellowBlue) / (a[0] + a[1] + 21.0 * a[2] / 20.0 + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.backgroundRatio), 0.73);
    return Cam16{hue, alpha * std::sqrt(j / 100.0), j};
}

bool Cam16::toXyz(double j, double chroma, double hue, Xyz &out, const Cam16ViewingConditions &vc) {
    // J = 0 would divide by zero, so black gets alpha 0 whatever chroma is asked for.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.backgroundRatio), 0.73), 1.0 / 0.9);
    const double hueRadians = hue * std::numbers::pi / 180.0;
    const double achromatic = vc.achromaticWhite * std::pow(j / 100.0, 1.0 / (vc.impactOfSurround * vc.z));
    const double p1 = eccentricity(hue) * (50000.0 / 13.0) * vc.chromaticInduction * vc.nbb;
    // Undoes the nbb factor, leaving the plain weighted sum of the three responses.
    const double p2 = achromatic / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);

    // With a = γ·cos h and b = γ·sin h, the definition of t is linear in γ.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double redGreen = gamma * hCos;
    const double yellowBlue = gamma * hSin;
    // Solves the three linear equations for p2, redGreen and yellowBlue. For a grey the last two
    // are 0 and each response is 460/1403 of p2, that is p2 / 3.05, matching the weights 2 + 1 +
    // 1/20.
    const std::array<double, 3> a{(460.0 * p2 + 451.0 * redGreen + 288.0 * yellowBlue) / 1403.0,
                                  (460.0 * p2 - 891.0 * redGreen - 261.0 * yellowBlue) / 1403.0,
                                  (460.0 * p2 - 220.0 * redGreen - 6300.0 * yellowBlue) / 1403.0};
    Xyz rgb{};
    for (int i = 0; i < 3; ++i) {
        const double magnitude = std::abs(a[i]);
        // compress cannot produce 400 or more, so there is nothing to invert. The negated
        // comparison also rejects NaN.
        if (!(magnitude < 400.0))
            return false;
        // Inverts compress: a magnitude of 200 gives back 27.13.
        const double base = std::max(0.0, 27.13 * magnitude / (400.0 - magnitude));
        rgb[i] =
            std::copysign(100.0 / vc.luminanceAdaptation * std::pow(base, 1.0 / 0.42), a[i]) / vc.discount[i];
    }
    // Written only on success; after a false return the caller's value is unchanged.
    out = multiply(m16Inverse(), rgb);
    return true;
}
