#pragma once

#include "core/model/record_status.h"
#include "ui/common/keyed_list_model.h"
#include "webcam/protocol/webcam_recording_state.h"

#include <QUrl>
#include <optional>

// One capture of the strip as the page model sees it.
struct CaptureChipData {
    QString artifactId;
    bool video = false;
    RecordStatus status = RecordStatus::requested;
    QString statusLabel;
    std::optional<QUrl> mediaFile;
    std::optional<QUrl> posterFile;
    std::optional<qint64> durationMs;
    bool isActiveRecording = false;
    WebcamRecordingState recordingState = WebcamRecordingState::idle;
    qint64 elapsedMs = 0;
    bool inProgress = false;
    bool hasFile = false;
    // 0..1 in whole percent; none where the page shows no transfer.
    std::optional<double> transferProgress;
    // Whether a tap on it is taken (the page's canSelectStripItem).
    bool selectable = true;

    bool operator==(const CaptureChipData &) const = default;
};

// The capture strip's items: row 0 is the live item (key "", isLive true), then one row per capture in the
// session's order. Rows are diffed by artifact id, so a chip's delegate survives the others' changes and is
// only touched when its own values change (a transfer moves it once per whole percent).
// Roles: key, isLive, artifactId, mediaKind ("image" or "video"), status (RecordStatus as its number),
// statusLabel, mediaFile, posterFile (URLs, empty when none), durationMs (-1 when none), isActiveRecording,
// recordingState (WebcamRecordingState as its number), elapsedMs, inProgress, hasFile, transferProgress
// (-1 when none), selectable.
class CaptureStripModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the live page models")
public:
    explicit CaptureStripModel(QObject *parent = nullptr);

    // The live item's selectability and the captures; the live row is added in front.
    void setChips(const QList<CaptureChipData> &chips, bool liveSelectable = true);
};
