/*
 * Computes the even-sided frame sizes for previews and photos and reads integers leniently from
 * variants. The preview and photo rules only choose a box; fitSize does the scaling for all of
 * them.
 */
#include "webcam/media/capture_sizes.h"

#include "webcam/media/variant_numbers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 photoPixelLimit = 33000000;

// Rounds down, so that evening out a side does not push it past its box: 481 becomes 480.
int evenAtLeastTwo(double value) {
    int v = int(std::floor(value));
    if (v % 2 != 0)
        v -= 1;
    return std::max(v, 2);
}

} // namespace

FrameSize fitSize(int width, int height, int maxWidth, int maxHeight, std::optional<qint64> maxPixels) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    // The tighter side decides, which keeps the aspect ratio: 1600x1200 in 1280x720 gives min(0.8,
    // 0.6) = 0.6, hence 960x720. The cap at 1.0 prevents enlarging.
    double scale = std::min(double(maxWidth) / width, double(maxHeight) / height);
    scale = std::min(scale, 1.0);
    const qint64 pixels = qint64(width) * height;
    if (maxPixels && pixels > *maxPixels)
        scale = std::min(scale, std::sqrt(double(*maxPixels) / double(pixels)));
    return {evenAtLeastTwo(width * scale), evenAtLeastTwo(height * scale)};
}

FrameSize defaultPreviewBounds(int width, int height) {
    return fitSize(width, height, 1280, 720);
}

FrameSize previewBoundsFor(int width, int height, CaptureQuality quality) {
    return quality == CaptureQuality::high ? fitSize(width, height, 1920, 1080)
                                           : fitSize(width, height, 1280, 720);
}

FrameSize photoBoundsFor(int width, int height, CaptureQuality quality) {
    const FrameSize high = fitSize(width, height, 4096, 4096, photoPixelLimit);
    if (quality == CaptureQuality::high)
        return high;
    const int longSide = std::max(high.width, high.height);
    // Standard quality steps down from the high size: 4000x3000 becomes 1920x1440, 1600x1200
    // becomes 1280x960, and a long side of 1280 or less stays.
    const int bound = longSide > 1920 ? 1920 : longSide > 1280 ? 1280 : longSide;
    return fitSize(high.width, high.height, bound, bound, photoPixelLimit);
}

int readIntOr(const QVariant &value, int fallback) {
    // A number outside int counts as unreadable, like text that is not a number.
    constexpr qint64 intMin = std::numeric_limits<int>::min();
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    if (isIntegerVariant(value))
        return int(integerVariantIn(value, intMin, intMax).value_or(fallback));
    if (isFloatVariant(value))
        return int(truncatedIn(value.toDouble(), intMin, intMax).value_or(fallback));
    if (!value.isValid() || value.isNull())
        return fallback;
    // Surrounding spaces are accepted, but the rest must be a whole decimal number: " 42 " gives
    // 42, "12.5" the fallback.
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok, 10);
    return ok ? parsed : fallback;
}
