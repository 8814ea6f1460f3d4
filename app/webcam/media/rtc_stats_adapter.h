#pragma once

#include "webcam/media/rtc_types.h"

#include <gst/gst.h>

#include <QList>
#include <QString>
#include <optional>

// What webrtcbin does not count itself, per media branch: frames counted by pad probes, the frame size
// from the caps, the codec from the negotiated caps.
struct MediaBranchStats {
    QString padName; // "sink_0" for a sender, "src_0" for a receiver
    bool sending = false;
    qint64 frames = 0;         // encoded or decoded
    qint64 keyFrames = 0;      // key frames encoded or decoded
    qint64 framesReceived = 0; // receiving: frames that left the depayloader
    int frameWidth = 0;
    int frameHeight = 0;
    std::optional<double> framesPerSecond;
    QString mimeType; // "video/H264", "video/VP8"
    QString sdpFmtpLine;
    QString implementation; // the encoder or decoder element
    std::optional<qint64> targetBitrate;
};

// Turns webrtcbin's statistics into the reports the session code reads: standard camelCase names,
// timestamps in microseconds, the candidate types by their ids, the frame counters and sizes of the
// branches, the codec of the negotiated caps, and no outbound report for a receive-only stream.
QList<RtcStatsReport> adaptWebrtcStats(const GstStructure *stats, const QList<MediaBranchStats> &branches);

// "packets-sent" -> "packetsSent".
QString camelCaseStatName(const QString &name);
