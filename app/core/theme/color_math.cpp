/*
 * Carries colours between 8-bit sRGB, linear light, XYZ and L*. Going in, components are
 * linearized and multiplied by srgbToXyz; going out, the inverse matrix and delinearized undo
 * this. Linear light, Y and L* all run from 0 to 100 here, while the transfer curves work on 0 to
 * 1 inside, hence the factors of 100.
 */
#include "core/theme/color_math.h"

#include <algorithm>
#include <cmath>

namespace {

// Linear sRGB to XYZ, from the sRGB primaries (IEC 61966-2-1) scaled so that sRGB white is exactly the
// D65 white the appearance model adapts to: white then has no hue.
Matrix3 makeSrgbToXyz() {
    constexpr std::array<std::array<double, 2>, 3> primaries{{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};
    Matrix3 unscaled{};
    for (int c = 0; c < 3; ++c) {
        const auto [x, y] = primaries[c];
        // Each column is a primary's XYZ at Y = 1, from its chromaticity: red gives 0.64 / 0.33,
        // about 1.94, for X.
        unscaled[0][c] = x / y;
        unscaled[1][c] = 1.0;
        unscaled[2][c] = (1.0 - x - y) / y;
    }
    // Solves for the amount of each primary that makes the columns add up to white, so linear
    // (100, 100, 100) maps to d65White.
    const std::array<double, 3> scale =
        multiply(invert(unscaled), {d65White[0] / 100.0, d65White[1] / 100.0, d65White[2] / 100.0});
    for (auto &row : unscaled)
        for (int c = 0; c < 3; ++c)
            row[c] *= scale[c];
    return unscaled;
}

const Matrix3 srgbToXyz = makeSrgbToXyz();

// The inverse is taken from srgbToXyz on the first call, so that call must come after srgbToXyz is
// initialised.
const Matrix3 &xyzToSrgb() {
    static const Matrix3 inverse = invert(srgbToXyz);
    return inverse;
}

// CIE 15: ε = (6/29)³ and κ = (29/3)³.
constexpr double epsilon = 216.0 / 24389.0;
// The cube-root and linear branches meet at L* 8: epsilon times kappa is 216 / 27.
constexpr double kappa = 24389.0 / 27.0;

} // namespace

std::array<double, 3> multiply(const Matrix3 &m, const std::array<double, 3> &v) {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

// Cofactors divided by the determinant. The matrix must be invertible, as det is not checked for
// zero.
Matrix3 invert(const Matrix3 &m) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    Matrix3 out{};
    out[0] = {c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
              (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det};
    out[1] = {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
              (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det};
    out[2] = {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
              (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det};
    return out;
}

double linearized(int component) {
    const double v = component / 255.0;
    return 100.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

int delinearized(double linear) {
    const double v = linear / 100.0;
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    // Clamping is per channel, so an out-of-range colour may shift in hue: linear 120 encodes to
    // 276 and becomes 255.
    return std::clamp(static_cast<int>(std::lround(encoded * 255.0)), 0, 255);
}

double lstarFromY(double y) {
    const double t = y / 100.0;
    return t > epsilon ? 116.0 * std::cbrt(t) - 16.0 : kappa * t;
}

double yFromLstar(double lstar) {
    // L* 50 gives 66 / 116, whose cube is about 0.184, so Y is about 18.42.
    const double ft = (lstar + 16.0) / 116.0;
    const double cube = ft * ft * ft;
    return 100.0 * (cube > epsilon ? cube : lstar / kappa);
}

// Alpha is ignored.
std::array<double, 3> xyzFromArgb(QRgb argb) {
    return multiply(srgbToXyz, {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))});
}

std::array<double, 3> linearRgbFromXyz(const std::array<double, 3> &xyz) {
    return multiply(xyzToSrgb(), xyz);
}

QRgb argbFromLinearRgb(const std::array<double, 3> &linear) {
    return qRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

double lstarFromArgb(QRgb argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}
