/*
 * Turns the loosely typed map of a native capture into a checked CaptureResult and compares such
 * results. Required fields are validated first, then the types of the optional counters, and last
 * the duration and the nested poster, which goes through the same parser. Nothing is returned
 * partially: the first bad field throws.
 */
#include "webcam/media/capture_result.h"
#include "core/errors.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/variant_numbers.h"
#include "webcam/protocol/format_error.h"

#include <QRegularExpression>
#include <limits>

namespace {

bool isAbsent(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

} // namespace

bool CaptureResult::operator==(const CaptureResult &other) const {
    // Posters are compared by content; comparing the shared pointers would call two equal parses
    // different.
    const bool postersEqual =
        (!poster && !other.poster) || (poster && other.poster && *poster == *other.poster);
    return path == other.path && width == other.width && height == other.height &&
           sizeBytes == other.sizeBytes && sha256 == other.sha256 && durationMs == other.durationMs &&
           postersEqual;
}

CaptureResult parseCaptureResult(const QVariant &value) {
    // Upper-case hex digits are refused.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid native capture metadata")); };
    if (value.typeId() != QMetaType::QVariantMap)
        throw invalid();
    const QVariantMap map = value.toMap();
    const QVariant path = map.value(QStringLiteral("path"));
    // The exact type is required, since QVariant would otherwise convert a number to text and let
    // it pass as a path.
    if (path.typeId() != QMetaType::QString)
        throw invalid();
    CaptureResult result;
    result.path = path.toString();
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    // An integer past the field's range is malformed, never wrapped or cut to fit.
    const auto positive = [&](const char *key, qint64 max) {
        const auto v = integerVariantIn(map.value(QLatin1String(key)), 1, max);
        if (!v)
            throw invalid();
        return *v;
    };
    result.width = int(positive("width", std::numeric_limits<int>::max()));
    result.height = int(positive("height", std::numeric_limits<int>::max()));
    result.sizeBytes = positive("sizeBytes", int64Max);
    const QVariant sha = map.value(QStringLiteral("sha256"));
    if (sha.typeId() != QMetaType::QString || !digest.match(sha.toString()).hasMatch())
        throw invalid();
    result.sha256 = sha.toString();

    // Apart from durationMs these counters are checked but not stored. A missing or null one is
    // fine, while a text such as "30" for fps raises a TypeError instead of the FormatError used
    // elsewhere.
    for (const char *key :
         {"durationMs", "fps", "bitrate", "frames", "framesReceived", "framesEnqueued", "framesDropped",
          "maxQueueDepth", "scaleAverageUs", "scaleMaxUs", "submitAverageUs", "submitMaxUs", "finalizeMs"}) {
        const QVariant v = map.value(QLatin1String(key));
        if (!isAbsent(v) && !isIntegerVariant(v))
            throw TypeError(QStringLiteral("Capture counter ") + QLatin1String(key) +
                            QStringLiteral(" is not an integer"));
    }
    const QVariant duration = map.value(QStringLiteral("durationMs"));
    if (!isAbsent(duration)) {
        // Only an integer that does not fit qint64 fails here, such as a huge unsigned one.
        const auto ms = integerVariantIn(duration, std::numeric_limits<qint64>::min(), int64Max);
        if (!ms)
            throw invalid();
        result.durationMs = *ms;
    }
    const QVariant poster = map.value(QStringLiteral("poster"));
    // A poster of another type is ignored, but a malformed map fails the whole recording's result.
    if (poster.typeId() == QMetaType::QVariantMap)
        result.poster = std::make_shared<const CaptureResult>(parseCaptureResult(poster));
    return result;
}
