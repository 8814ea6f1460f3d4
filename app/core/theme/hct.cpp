#include "core/theme/hct.h"

#include "core/theme/cam16.h"
#include "core/theme/color_math.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Linear sRGB (0..100) of the colour with this hue and chroma whose luminance is y, when there is one.
// J ≈ L* for colours sRGB can show, so Newton's method from the tone converges in a few steps.
std::optional<std::array<double, 3>> linearRgbAt(double hue, double chroma, double y, double tone) {
    auto luminanceAt = [&](double j) -> std::optional<double> {
        Xyz xyz;
        if (!Cam16::toXyz(j, chroma, hue, xyz))
            return std::nullopt;
        return xyz[1];
    };
    double j = std::max(tone, 1.0);
    for (int i = 0; i < 30; ++i) {
        const std::optional<double> at = luminanceAt(j);
        if (!at)
            return std::nullopt;
        const double error = *at - y;
        if (std::abs(error) < 1e-10 * std::max(y, 1.0)) {
            Xyz xyz;
            Cam16::toXyz(j, chroma, hue, xyz);
            return linearRgbFromXyz(xyz);
        }
        const double step = std::max(j * 1e-6, 1e-9);
        const std::optional<double> ahead = luminanceAt(j + step);
        if (!ahead || *ahead == *at)
            return std::nullopt;
        const double next = j - error * step / (*ahead - *at);
        j = std::clamp(next, j / 4.0, j * 4.0);
        if (!(j > 0.0) || j > 1000.0)
            return std::nullopt;
    }
    return std::nullopt;
}

bool inGamut(const std::array<double, 3> &linear) {
    constexpr double slack = 1e-7;
    return std::all_of(linear.begin(), linear.end(),
                       [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

} // namespace

Hct Hct::fromArgb(QRgb argb) {
    const Xyz xyz = xyzFromArgb(argb);
    const Cam16 cam = Cam16::fromXyz(xyz);
    return Hct{cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QRgb Hct::toArgb() const {
    if (tone <= 0.0)
        return qRgb(0, 0, 0);
    if (tone >= 100.0)
        return qRgb(255, 255, 255);
    const double y = yFromLstar(tone);
    if (chroma < 1e-4)
        return argbFromLinearRgb({y, y, y});

    const auto found = [&](double c) {
        auto linear = linearRgbAt(hue, c, y, tone);
        return linear && inGamut(*linear) ? linear : std::nullopt;
    };
    if (auto exact = found(chroma))
        return argbFromLinearRgb(*exact);

    // The most chroma sRGB has at this hue and tone: the gamut's edge along the hue, found by halving.
    double low = 0.0;
    double high = chroma;
    std::array<double, 3> best{y, y, y};
    for (int i = 0; i < 48 && high - low > 1e-9; ++i) {
        const double mid = (low + high) / 2.0;
        if (auto linear = found(mid)) {
            low = mid;
            best = *linear;
        } else {
            high = mid;
        }
    }
    return argbFromLinearRgb(best);
}
