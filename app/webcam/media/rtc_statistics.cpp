/*
 * Turns a list of WebRTC statistics reports into one line of text and a small summary map, and
 * reads counters out of loosely typed values. summarizeRtcStats takes the first video RTP report
 * for the direction, follows its codec id, finds the candidate pair through the transport report,
 * and compares running totals with those kept in StatsMemory. The caller has to pass the same
 * memory again for rates to appear. Its keys start with tx or rx, so sending and receiving can
 * share one memory without mixing.
 */
#include "webcam/media/rtc_statistics.h"

#include "webcam/media/variant_numbers.h"

#include <cmath>

namespace {

// These are the totals stored at the end of summarizeRtcStats. A counter used for a rate or an
// average must be listed here: without a stored value its rate would never be printed, and its
// average would cover the whole connection instead of the last interval.
const QStringList rememberedCounters{
    QStringLiteral("bytesSent"),         QStringLiteral("bytesReceived"),
    QStringLiteral("framesEncoded"),     QStringLiteral("framesDecoded"),
    QStringLiteral("totalEncodeTime"),   QStringLiteral("qpSum"),
    QStringLiteral("jitterBufferDelay"), QStringLiteral("jitterBufferEmittedCount"),
    QStringLiteral("totalDecodeTime")};

// The order here is the order in the text. Keys that a report lacks, or holds as null, are skipped
// there.
const QStringList sendingKeys{QStringLiteral("packetsSent"),
                              QStringLiteral("bytesSent"),
                              QStringLiteral("framesCaptured"),
                              QStringLiteral("framesSent"),
                              QStringLiteral("framesEncoded"),
                              QStringLiteral("keyFramesEncoded"),
                              QStringLiteral("framesPerSecond"),
                              QStringLiteral("frameWidth"),
                              QStringLiteral("frameHeight"),
                              QStringLiteral("qualityLimitationReason"),
                              QStringLiteral("targetBitrate"),
                              QStringLiteral("retransmittedPacketsSent"),
                              QStringLiteral("retransmittedBytesSent"),
                              QStringLiteral("encoderImplementation"),
                              QStringLiteral("powerEfficientEncoder"),
                              QStringLiteral("nackCount"),
                              QStringLiteral("pliCount"),
                              QStringLiteral("firCount")};

const QStringList receivingKeys{QStringLiteral("packetsReceived"),
                                QStringLiteral("bytesReceived"),
                                QStringLiteral("packetsLost"),
                                QStringLiteral("framesReceived"),
                                QStringLiteral("framesDecoded"),
                                QStringLiteral("keyFramesDecoded"),
                                QStringLiteral("framesDropped"),
                                QStringLiteral("framesRendered"),
                                QStringLiteral("framesPerSecond"),
                                QStringLiteral("frameWidth"),
                                QStringLiteral("frameHeight"),
                                QStringLiteral("jitter"),
                                QStringLiteral("freezeCount"),
                                QStringLiteral("totalFreezesDuration"),
                                QStringLiteral("packetsDiscarded"),
                                QStringLiteral("decoderImplementation"),
                                QStringLiteral("powerEfficientDecoder"),
                                QStringLiteral("nackCount"),
                                QStringLiteral("pliCount"),
                                QStringLiteral("firCount")};

// A key that exists with a null value counts as absent, so callers can fall back to another key or
// leave the field out.
bool present(const QVariantMap &values, const QString &key) {
    const auto it = values.constFind(key);
    return it != values.constEnd() && it->isValid() && !it->isNull();
}

QString valueText(const QVariant &value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QString twoDecimals(double value) {
    return QString::number(value, 'f', 2);
}

// The result points into the caller's list, so it holds only while that list lives unchanged. The
// type must match as well as the id, which keeps an id from resolving to a report of another sort.
const RtcStatsReport *findById(const QList<RtcStatsReport> &reports, const QString &type, const QString &id) {
    for (const RtcStatsReport &report : reports)
        if (report.type == type && report.id == id)
            return &report;
    return nullptr;
}

} // namespace

// Reads "kind" first and "mediaType" only when "kind" is absent or null. If neither says video,
// the presence of a frame counter for the asked direction decides, even when its value is zero.
bool isVideoRtpReport(const QVariantMap &values, bool sending) {
    QVariant kind = values.value(QStringLiteral("kind"));
    if (!present(values, QStringLiteral("kind")))
        kind = values.value(QStringLiteral("mediaType"));
    if (kind.isValid() && !kind.isNull() && kind.toString().toLower() == QLatin1String("video"))
        return true;
    if (sending)
        return values.contains(QStringLiteral("framesEncoded")) ||
               values.contains(QStringLiteral("framesSent"));
    return values.contains(QStringLiteral("framesDecoded")) ||
           values.contains(QStringLiteral("framesReceived"));
}

// Gives 0 for a value that can't be read, so a caller can't tell that from a true zero;
// readStatNumber keeps the two apart. Text is trimmed and must be a whole decimal number: " 42 "
// gives 42, but the text "12.5" gives 0.
qint64 readStatCount(const QVariant &value) {
    // A count past qint64 is as unreadable as text that is not a number.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    if (isIntegerVariant(value))
        return integerVariantIn(value, min, max).value_or(0);
    if (isFloatVariant(value))
        return truncatedIn(value.toDouble(), min, max).value_or(0);
    bool ok = false;
    const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// An empty result means the value is absent or unreadable, which lets callers leave a field out
// instead of showing a false zero. Numbers held as text are accepted, so "0.025" reads as 0.025.
std::optional<double> readStatNumber(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (isIntegerVariant(value) || isFloatVariant(value))
        return value.toDouble();
    bool ok = false;
    const double parsed = value.toString().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(parsed) : std::nullopt;
}

// Takes the first outbound video report and ignores later ones. An empty result means there is no
// such report, which differs from a report whose counters are still zero.
std::optional<EncoderProgress> readEncoderProgress(const QList<RtcStatsReport> &reports) {
    for (const RtcStatsReport &report : reports) {
        if (report.type == QLatin1String("outbound-rtp") && isVideoRtpReport(report.values, true))
            return EncoderProgress{readStatCount(report.values.value(QStringLiteral("framesEncoded"))),
                                   readStatCount(report.values.value(QStringLiteral("packetsSent")))};
    }
    return std::nullopt;
}

StatsDigest summarizeRtcStats(const QList<RtcStatsReport> &reports, bool sending, StatsMemory &memory) {
    const QString rtpType = sending ? QStringLiteral("outbound-rtp") : QStringLiteral("inbound-rtp");
    const RtcStatsReport *rtp = nullptr;
    for (const RtcStatsReport &report : reports) {
        if (report.type == rtpType && isVideoRtpReport(report.values, sending)) {
            rtp = &report;
            break;
        }
    }
    // Returns before the memory is touched, so the next report that does appear is measured
    // against the last one seen, with the interval covering the gap.
    if (!rtp)
        return {QVariantMap(), QStringLiteral("rtp=missing")};
    const QVariantMap &values = rtp->values;

    QString codec = QStringLiteral("unknown");
    std::optional<QString> fmtp;
    if (const RtcStatsReport *codecReport =
            findById(reports, QStringLiteral("codec"), values.value(QStringLiteral("codecId")).toString())) {
        // The first of these keys with a value wins, so a full MIME type is preferred to a bare
        // name.
        for (const char *key : {"mimeType", "codec", "name"}) {
            if (present(codecReport->values, QLatin1String(key))) {
                codec = codecReport->values.value(QLatin1String(key)).toString();
                break;
            }
        }
        if (present(codecReport->values, QStringLiteral("sdpFmtpLine")))
            fmtp = codecReport->values.value(QStringLiteral("sdpFmtpLine")).toString();
    }

    const QString prefix = sending ? QStringLiteral("tx") : QStringLiteral("rx");
    const QString timestampKey = prefix + QStringLiteral(".timestampUs");
    std::optional<double> interval;
    // The interval, in seconds, exists only when the report's time has moved on. A first call or a
    // repeated report leaves it empty, so no rate is computed and nothing is divided by zero.
    // Timestamps of 1000000 and 3000000 give 2 s.
    if (memory.contains(timestampKey) && rtp->timestampUs > memory.value(timestampKey))
        interval = (rtp->timestampUs - memory.value(timestampKey)) / 1000000.0;

    QStringList parts{QStringLiteral("codec=") + codec};
    // Spaces are removed so that the format parameters stay one unbroken field among those joined
    // with a comma and a space.
    if (fmtp && !fmtp->isEmpty())
        parts << QStringLiteral("fmtp=") + QString(*fmtp).remove(QLatin1Char(' '));
    for (const QString &key : sending ? sendingKeys : receivingKeys)
        if (present(values, key))
            parts << key + QLatin1Char('=') + valueText(values.value(key));

    const auto counterNow = [&](const QString &key) { return readStatNumber(values.value(key)); };
    // The explicit test keeps "never stored" apart from a stored zero. Rates need that difference,
    // while the averages below choose zero as their start.
    const auto remembered = [&](const QString &key) -> std::optional<double> {
        const QString memoryKey = prefix + QLatin1Char('.') + key;
        if (!memory.contains(memoryKey))
            return std::nullopt;
        return memory.value(memoryKey);
    };

    if (interval) {
        const QList<std::pair<QString, QString>> rates{
            {QStringLiteral("actualMbps"),
             sending ? QStringLiteral("bytesSent") : QStringLiteral("bytesReceived")},
            {QStringLiteral("intervalFps"),
             sending ? QStringLiteral("framesEncoded") : QStringLiteral("framesDecoded")}};
        for (const auto &[name, key] : rates) {
            const auto now = counterNow(key);
            const auto before = remembered(key);
            // A total lower than the stored one means the counter started again, so the rate is
            // left out instead of coming out negative.
            if (!now || !before || *now < *before)
                continue;
            double rate = (*now - *before) / *interval;
            // Converts bytes per second to megabits per second: 8 bits divided by 1000000. For
            // example, 250000 bytes in 2 s are 125000 bytes per second, printed as 1.00.
            if (name == QLatin1String("actualMbps"))
                rate *= 0.000008;
            parts << name + QLatin1Char('=') + twoDecimals(rate);
        }
    }

    struct Average {
        QString name;
        QString numerator;
        QString denominator;
        double factor;
    };
    // The time totals are in seconds, so the factor 1000 gives milliseconds. The quantiser sum has
    // no unit and keeps the factor 1.
    const QList<Average> averages =
        sending ? QList<Average>{{QStringLiteral("encodeMsPerFrame"), QStringLiteral("totalEncodeTime"),
                                  QStringLiteral("framesEncoded"), 1000},
                                 {QStringLiteral("qpPerFrame"), QStringLiteral("qpSum"),
                                  QStringLiteral("framesEncoded"), 1}}
                : QList<Average>{{QStringLiteral("decodeMsPerFrame"), QStringLiteral("totalDecodeTime"),
                                  QStringLiteral("framesDecoded"), 1000},
                                 {QStringLiteral("jitterBufferMs"), QStringLiteral("jitterBufferDelay"),
                                  QStringLiteral("jitterBufferEmittedCount"), 1000}};
    for (const Average &average : averages) {
        const auto numerator = counterNow(average.numerator);
        const auto denominator = counterNow(average.denominator);
        if (!numerator || !denominator)
            continue;
        // Divides the growth of one total by the growth of another, so no time interval is needed.
        // With nothing stored yet the start is zero, and the first call gives the average since
        // the counters began. Later, an encode time going from 1.2 to 1.5 s over frames 100 to 150
        // gives 0.3 / 50 * 1000 = 6.00 ms.
        const double deltaNumerator = *numerator - remembered(average.numerator).value_or(0);
        const double deltaDenominator = *denominator - remembered(average.denominator).value_or(0);
        // When no new frames were counted the average is left out, which also avoids dividing by
        // zero.
        if (deltaNumerator >= 0 && deltaDenominator > 0)
            parts << average.name + QLatin1Char('=') +
                         twoDecimals(deltaNumerator / deltaDenominator * average.factor);
    }

    // The pair named by a transport report comes first, because several pairs may carry a
    // nominated flag. If the named pair isn't in the list, the search goes on to the next
    // transport.
    const RtcStatsReport *pair = nullptr;
    for (const RtcStatsReport &report : reports) {
        if (report.type == QLatin1String("transport") &&
            present(report.values, QStringLiteral("selectedCandidatePairId"))) {
            pair = findById(reports, QStringLiteral("candidate-pair"),
                            report.values.value(QStringLiteral("selectedCandidatePairId")).toString());
            if (pair)
                break;
        }
    }
    // Without a usable transport report, the first pair flagged as selected or nominated, in list
    // order, stands in.
    if (!pair) {
        for (const RtcStatsReport &report : reports) {
            if (report.type == QLatin1String("candidate-pair") &&
                (report.values.value(QStringLiteral("selected")).toBool() ||
                 report.values.value(QStringLiteral("nominated")).toBool())) {
                pair = &report;
                break;
            }
        }
    }
    std::optional<double> rtt;
    if (pair) {
        parts << QStringLiteral("pairState=") + valueText(pair->values.value(QStringLiteral("state")));
        for (const char *key :
             {"currentRoundTripTime", "availableOutgoingBitrate", "availableIncomingBitrate"})
            if (present(pair->values, QLatin1String(key)))
                parts << QLatin1String(key) + QLatin1Char('=') +
                             valueText(pair->values.value(QLatin1String(key)));
        // Kept in seconds here and turned into milliseconds for the summary. It stays empty when
        // there is no pair or the pair has no readable value.
        rtt = readStatNumber(pair->values.value(QStringLiteral("currentRoundTripTime")));
        // The route describes the local end of the pair as protocol, candidate type and network
        // type, such as udp/host/wifi.
        if (const RtcStatsReport *local =
                findById(reports, QStringLiteral("local-candidate"),
                         pair->values.value(QStringLiteral("localCandidateId")).toString()))
            parts << QStringLiteral("route=") + valueText(local->values.value(QStringLiteral("protocol"))) +
                         QLatin1Char('/') + valueText(local->values.value(QStringLiteral("candidateType"))) +
                         QLatin1Char('/') + valueText(local->values.value(QStringLiteral("networkType")));
    }

    // The memory must be written after the rates and averages are computed. Stored earlier, the
    // new totals would be compared with themselves and the differences would be zero.
    memory.insert(timestampKey, rtp->timestampUs);
    for (const QString &key : rememberedCounters)
        if (const auto number = readStatNumber(values.value(key)))
            memory.insert(prefix + QLatin1Char('.') + key, *number);

    QVariantMap summary;
    summary.insert(QStringLiteral("hasVideo"), true);
    const auto width = readStatNumber(values.value(QStringLiteral("frameWidth")));
    const auto height = readStatNumber(values.value(QStringLiteral("frameHeight")));
    // The size is left out until both dimensions are positive, so a stream that has no picture yet
    // doesn't show 0x0.
    if (width && height && *width > 0 && *height > 0)
        summary.insert(QStringLiteral("size"),
                       QString::number(qint64(*width)) + QLatin1Char('x') + QString::number(qint64(*height)));
    // An unknown number becomes a null value under its key, so "fps", "freezes" and "lost" are
    // present in the summary whenever there is a video report. By contrast, "size", "codec" and
    // "rttMs" are missing when unknown.
    const auto numberOrNull = [](std::optional<double> v) { return v ? QVariant(*v) : QVariant(); };
    summary.insert(QStringLiteral("fps"),
                   numberOrNull(readStatNumber(values.value(QStringLiteral("framesPerSecond")))));
    // Drops the six characters of "video/" in any letter case, so "video/H264" becomes "H264". A
    // name without that prefix is kept whole.
    if (codec != QLatin1String("unknown"))
        summary.insert(QStringLiteral("codec"),
                       codec.startsWith(QLatin1String("video/"), Qt::CaseInsensitive) ? codec.mid(6) : codec);
    if (rtt)
        summary.insert(QStringLiteral("rttMs"), *rtt * 1000);
    summary.insert(QStringLiteral("freezes"),
                   numberOrNull(readStatNumber(values.value(QStringLiteral("freezeCount")))));
    summary.insert(QStringLiteral("lost"),
                   numberOrNull(readStatNumber(values.value(QStringLiteral("packetsLost")))));
    return {summary, parts.join(QStringLiteral(", "))};
}

// Cuts at the first dot, so "State.connected" gives "connected" and "a.b.c" gives "b.c". Text
// without a dot is returned unchanged, and a missing value reads as "unknown".
QString enumShortName(const std::optional<QString> &textForm) {
    if (!textForm)
        return QStringLiteral("unknown");
    const qsizetype dot = textForm->indexOf(QLatin1Char('.'));
    return dot < 0 ? *textForm : textForm->mid(dot + 1);
}
