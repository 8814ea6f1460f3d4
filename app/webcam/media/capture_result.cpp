#include "webcam/media/capture_result.h"
#include "core/errors.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/variant_numbers.h"
#include "webcam/protocol/format_error.h"

#include <QRegularExpression>

namespace {

bool isAbsent(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

} // namespace

bool CaptureResult::operator==(const CaptureResult &other) const {
    const bool postersEqual =
        (!poster && !other.poster) || (poster && other.poster && *poster == *other.poster);
    return path == other.path && width == other.width && height == other.height &&
           sizeBytes == other.sizeBytes && sha256 == other.sha256 && durationMs == other.durationMs &&
           postersEqual;
}

CaptureResult parseCaptureResult(const QVariant &value) {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid native capture metadata")); };
    if (value.typeId() != QMetaType::QVariantMap)
        throw invalid();
    const QVariantMap map = value.toMap();
    const QVariant path = map.value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString)
        throw invalid();
    CaptureResult result;
    result.path = path.toString();
    for (const auto &[key, target] : {std::pair{QStringLiteral("width"), &result.width},
                                      std::pair{QStringLiteral("height"), &result.height}}) {
        const QVariant v = map.value(key);
        if (!isIntegerVariant(v) || v.toLongLong() <= 0 || v.toLongLong() > INT_MAX)
            throw invalid();
        *target = int(v.toLongLong());
    }
    const QVariant size = map.value(QStringLiteral("sizeBytes"));
    if (!isIntegerVariant(size) || size.toLongLong() <= 0)
        throw invalid();
    result.sizeBytes = size.toLongLong();
    const QVariant sha = map.value(QStringLiteral("sha256"));
    if (sha.typeId() != QMetaType::QString || !digest.match(sha.toString()).hasMatch())
        throw invalid();
    result.sha256 = sha.toString();

    for (const char *key :
         {"durationMs", "fps", "bitrate", "frames", "framesReceived", "framesEnqueued", "framesDropped",
          "maxQueueDepth", "scaleAverageUs", "scaleMaxUs", "submitAverageUs", "submitMaxUs", "finalizeMs"}) {
        const QVariant v = map.value(QLatin1String(key));
        if (!isAbsent(v) && !isIntegerVariant(v))
            throw TypeError(QStringLiteral("Capture counter ") + QLatin1String(key) +
                            QStringLiteral(" is not an integer"));
    }
    const QVariant duration = map.value(QStringLiteral("durationMs"));
    if (!isAbsent(duration))
        result.durationMs = duration.toLongLong();
    const QVariant poster = map.value(QStringLiteral("poster"));
    if (poster.typeId() == QMetaType::QVariantMap)
        result.poster = std::make_shared<const CaptureResult>(parseCaptureResult(poster));
    return result;
}
