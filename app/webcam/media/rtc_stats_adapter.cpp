/*
 * Converts the GstStructure that webrtcbin returns for its statistics into a list of
 * RtcStatsReport and merges in the counters measured per media branch. adaptWebrtcStats first
 * copies each nested structure into a report, patches it according to its type and may drop it. It
 * then goes over the finished list again, because the selected pair and the round trip are told by
 * other reports than the candidate pair they belong to. toVariant and camelCaseStatName translate
 * values and keys, and branchForCodecId ties a report to its branch through the codec id. Nothing
 * is kept between calls.
 */
#include "webcam/media/rtc_stats_adapter.h"

#include "webcam/media/gst_util.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace {

// Switches on the fundamental type, so every registered enum type reaches the G_TYPE_ENUM case. A
// type without a case, such as a nested structure, gives an invalid QVariant, which
// adaptWebrtcStats takes as a field to leave out.
QVariant toVariant(const GValue *value) {
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
        return bool(g_value_get_boolean(value));
    case G_TYPE_INT:
        return g_value_get_int(value);
    case G_TYPE_UINT:
        // Widened because a guint such as 4000000000 does not fit an int.
        return qint64(g_value_get_uint(value));
    case G_TYPE_INT64:
        return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return qint64(g_value_get_uint64(value));
    case G_TYPE_LONG:
        return qint64(g_value_get_long(value));
    case G_TYPE_ULONG:
        return qint64(g_value_get_ulong(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_FLOAT:
        return double(g_value_get_float(value));
    case G_TYPE_STRING:
        return gstText(g_value_get_string(value));
    case G_TYPE_ENUM: {
        // The class reference keeps entry valid, so the nick has to be read before the unref
        // below.
        GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(type));
        GEnumValue *entry = g_enum_get_value(klass, g_value_get_enum(value));
        // A number the enum does not define has no entry and ends as an invalid value, so the
        // field is left out.
        QVariant result = entry ? QVariant(gstText(entry->value_nick)) : QVariant();
        g_type_class_unref(klass);
        return result;
    }
    default:
        return QVariant();
    }
}

// Compares whole ids: a branch with padName "sink_0" matches only "codec-stats-sink_0", and an
// empty codecId matches none. The result points into the caller's list and is valid only as long
// as that list is unchanged.
const MediaBranchStats *branchForCodecId(const QList<MediaBranchStats> &branches, const QString &codecId) {
    for (const MediaBranchStats &branch : branches)
        if (codecId == QStringLiteral("codec-stats-") + branch.padName)
            return &branch;
    return nullptr;
}

// webrtcbin writes the payload type in front of the format parameters ("96 packetization-mode=1;...").
QString standardFmtpLine(const QString &line) {
    // Only a leading number is cut off: "96 packetization-mode=1" becomes "packetization-mode=1",
    // while "a=1; b=2" stays whole because "a=1;" is not a number.
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space > 0) {
        bool numeric = false;
        line.left(space).toInt(&numeric);
        if (numeric)
            return line.mid(space + 1);
    }
    return line;
}

} // namespace

// A hyphen is dropped and marks the next character for upper case. The mark survives repeated
// hyphens, so "a--b" gives "aB", and a name without hyphens such as "type" comes back unchanged.
QString camelCaseStatName(const QString &name) {
    QString result;
    bool upper = false;
    for (QChar c : name) {
        if (c == QLatin1Char('-')) {
            upper = true;
            continue;
        }
        result += upper ? c.toUpper() : c;
        upper = false;
    }
    return result;
}

// Reports keep the field order of stats, less the dropped ones. Null stats give an empty list.
QList<RtcStatsReport> adaptWebrtcStats(const GstStructure *stats, const QList<MediaBranchStats> &branches) {
    QList<RtcStatsReport> reports;
    if (!stats)
        return reports;
    const int count = gst_structure_n_fields(stats);
    for (int i = 0; i < count; ++i) {
        const gchar *fieldName = gst_structure_nth_field_name(stats, i);
        const GValue *field = gst_structure_get_value(stats, fieldName);
        // Each report is a nested structure; top-level fields of other types are passed over.
        if (!field || G_VALUE_TYPE(field) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure *entry = gst_value_get_structure(field);
        RtcStatsReport report;
        const int entryFields = gst_structure_n_fields(entry);
        for (int j = 0; j < entryFields; ++j) {
            const gchar *name = gst_structure_nth_field_name(entry, j);
            const QVariant value = toVariant(gst_structure_get_value(entry, name));
            if (!value.isValid())
                continue; // nested structures (gst-rtpsource-stats) are read below where needed
            const QString key = camelCaseStatName(gstText(name));
            // These three keys fill members of the report and are not put into values. A timestamp
            // of 2.5 becomes 2500 microseconds.
            if (key == QLatin1String("type"))
                report.type = value.toString();
            else if (key == QLatin1String("id"))
                report.id = value.toString();
            else if (key == QLatin1String("timestamp"))
                report.timestampUs = value.toDouble() * 1000.0; // webrtcbin reports milliseconds
            else
                report.values.insert(key, value);
        }
        // The id has to be settled here, since the candidate types, the codec lookup and the
        // selected pair below all depend on it.
        if (report.id.isEmpty())
            report.id = gstText(fieldName);

        // webrtcbin 1.22 swaps the types of its candidate reports; their ids say which side they are.
        if (report.id.startsWith(QLatin1String("ice-candidate-local")))
            report.type = QStringLiteral("local-candidate");
        else if (report.id.startsWith(QLatin1String("ice-candidate-remote")))
            report.type = QStringLiteral("remote-candidate");

        // Without this check an empty line would be inserted, and the branch's own sdpFmtpLine
        // could no longer fill the gap further down.
        if (report.values.contains(QStringLiteral("sdpFmtpLine")))
            report.values.insert(
                QStringLiteral("sdpFmtpLine"),
                standardFmtpLine(report.values.value(QStringLiteral("sdpFmtpLine")).toString()));

        // A codec report is found by its own id, an RTP report by the codecId it refers to. A
        // report with neither gets no branch.
        const QString codecId = report.type == QLatin1String("codec")
                                    ? report.id
                                    : report.values.value(QStringLiteral("codecId")).toString();
        const MediaBranchStats *branch = branchForCodecId(branches, codecId);
        if (report.type == QLatin1String("outbound-rtp")) {
            if (!branch || !branch->sending)
                continue; // the RTCP-only sender of a receive-only stream
            // The branch's values replace any that webrtcbin reported under the same names.
            report.values.insert(QStringLiteral("mediaType"), QStringLiteral("video"));
            report.values.insert(QStringLiteral("framesEncoded"), branch->frames);
            report.values.insert(QStringLiteral("keyFramesEncoded"), branch->keyFrames);
            // A branch whose size is still 0 leaves these keys as they were, so no zero size is
            // reported.
            if (branch->frameWidth > 0 && branch->frameHeight > 0) {
                report.values.insert(QStringLiteral("frameWidth"), branch->frameWidth);
                report.values.insert(QStringLiteral("frameHeight"), branch->frameHeight);
            }
            if (branch->framesPerSecond)
                report.values.insert(QStringLiteral("framesPerSecond"), *branch->framesPerSecond);
            if (branch->targetBitrate)
                report.values.insert(QStringLiteral("targetBitrate"), *branch->targetBitrate);
            report.values.insert(QStringLiteral("encoderImplementation"), branch->implementation);
        } else if (report.type == QLatin1String("inbound-rtp")) {
            // Unlike an outbound report, an inbound one without a matching branch is kept; it just
            // gets no frame counters.
            if (branch && branch->sending)
                continue; // the RTCP-only receiver of a send-only stream
            // gst_structure_get hands out a copy of the nested structure, so it must be freed
            // here; the cast is needed because gst_structure_free takes a non-const pointer.
            if (const GstStructure *source = nullptr;
                gst_structure_get(entry, "gst-rtpsource-stats", GST_TYPE_STRUCTURE, &source, nullptr) &&
                source) {
                gint lost = 0;
                // The count is signed, since duplicate packets can push an RTP loss count below
                // zero; -3 is reported as 0.
                if (gst_structure_get_int(source, "packets-lost", &lost))
                    report.values.insert(QStringLiteral("packetsLost"), qint64(std::max(lost, 0)));
                gst_structure_free(const_cast<GstStructure *>(source));
            }
            if (branch && !branch->sending) {
                report.values.insert(QStringLiteral("mediaType"), QStringLiteral("video"));
                report.values.insert(QStringLiteral("framesDecoded"), branch->frames);
                report.values.insert(QStringLiteral("keyFramesDecoded"), branch->keyFrames);
                report.values.insert(QStringLiteral("framesReceived"), branch->framesReceived);
                if (branch->frameWidth > 0 && branch->frameHeight > 0) {
                    report.values.insert(QStringLiteral("frameWidth"), branch->frameWidth);
                    report.values.insert(QStringLiteral("frameHeight"), branch->frameHeight);
                }
                if (branch->framesPerSecond)
                    report.values.insert(QStringLiteral("framesPerSecond"), *branch->framesPerSecond);
                report.values.insert(QStringLiteral("decoderImplementation"), branch->implementation);
            }
        } else if (report.type == QLatin1String("codec") && branch) {
            // The receiving side's codec report is empty in webrtcbin 1.22: fill it from the caps.
            if (!report.values.contains(QStringLiteral("mimeType")) && !branch->mimeType.isEmpty())
                report.values.insert(QStringLiteral("mimeType"), branch->mimeType);
            // Fills gaps only: a value that webrtcbin supplied wins over the one from the branch.
            if (!report.values.contains(QStringLiteral("sdpFmtpLine")) && !branch->sdpFmtpLine.isEmpty())
                report.values.insert(QStringLiteral("sdpFmtpLine"), branch->sdpFmtpLine);
        }
        reports << report;
    }

    // The selected pair is the one the transport names; its round trip comes from the RTCP reports.
    QString selectedPair;
    // Stays empty when no report carries a round trip, so that a missing time is not shown as 0.
    // With several such reports the last one wins.
    std::optional<double> roundTrip;
    for (const RtcStatsReport &report : reports) {
        if (report.type == QLatin1String("transport") &&
            report.values.contains(QStringLiteral("selectedCandidatePairId")))
            selectedPair = report.values.value(QStringLiteral("selectedCandidatePairId")).toString();
        if (report.type == QLatin1String("remote-inbound-rtp") &&
            report.values.contains(QStringLiteral("roundTripTime")))
            roundTrip = report.values.value(QStringLiteral("roundTripTime")).toDouble();
    }
    // This needs a loop of its own, because the transport report may come after its candidate pair
    // in the list.
    for (RtcStatsReport &report : reports) {
        if (report.type != QLatin1String("candidate-pair") || report.id != selectedPair)
            continue;
        // These values overwrite whatever state webrtcbin gave the pair; other pairs keep theirs.
        report.values.insert(QStringLiteral("selected"), true);
        report.values.insert(QStringLiteral("nominated"), true);
        report.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
        if (roundTrip)
            report.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
    }
    return reports;
}
