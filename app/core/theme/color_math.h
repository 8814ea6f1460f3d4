#pragma once

#include <QRgb>
#include <array>

// sRGB, CIE XYZ and CIE L*, as their standards define them. XYZ is scaled so that white has Y = 100.

using Matrix3 = std::array<std::array<double, 3>, 3>;

std::array<double, 3> multiply(const Matrix3 &m, const std::array<double, 3> &v);
Matrix3 invert(const Matrix3 &m);

// CIE standard illuminant D65, 2° observer.
inline constexpr std::array<double, 3> d65White{95.047, 100.0, 108.883};

// An 8-bit sRGB component to linear light in 0..100, and back (rounded, clamped to 0..255).
double linearized(int component);
int delinearized(double linear);

// L* of a relative luminance Y in 0..100, and back.
double lstarFromY(double y);
double yFromLstar(double lstar);

// Opaque sRGB colours and XYZ.
std::array<double, 3> xyzFromArgb(QRgb argb);
std::array<double, 3> linearRgbFromXyz(const std::array<double, 3> &xyz);
QRgb argbFromLinearRgb(const std::array<double, 3> &linear);
double lstarFromArgb(QRgb argb);
