#pragma once

#include "webcam/media/rtc_types.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

// Readings of the engine's statistics reports: the preview's video RTP report, its progress and the
// profiling digest.

bool isVideoRtpReport(const QVariantMap &values, bool sending);

struct EncoderProgress {
    qint64 framesEncoded = 0;
    qint64 packetsSent = 0;
    bool operator==(const EncoderProgress &) const = default;
};
std::optional<EncoderProgress> readEncoderProgress(const QList<RtcStatsReport> &reports);

qint64 readStatCount(const QVariant &value);
std::optional<double> readStatNumber(const QVariant &value);

// Remembered counters between digests: "tx.timestampUs", "tx.bytesSent", ... (or "rx.").
using StatsMemory = QMap<QString, double>;

struct StatsDigest {
    QVariantMap summary;
    QString details;
};
StatsDigest summarizeRtcStats(const QList<RtcStatsReport> &reports, bool sending, StatsMemory &memory);

// The name of an engine state without its type prefix; none gives "unknown".
QString enumShortName(const std::optional<QString> &textForm);
