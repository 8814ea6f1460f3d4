/*
 * Flattens the live item and the captures into rows of plain values and hands the whole list to
 * the keyed base model.
 */
#include "ui/live/capture_strip_model.h"

namespace {

// Both Row lists below give their values in this order; a new role needs its value at the same
// place in each.
const QList<QByteArray> chipRoles{
    "key",        "isLive",     "artifactId",       "mediaKind",         "status",         "statusLabel",
    "mediaFile",  "posterFile", "durationMs",       "isActiveRecording", "recordingState", "elapsedMs",
    "inProgress", "hasFile",    "transferProgress", "selectable"};

} // namespace

CaptureStripModel::CaptureStripModel(QObject *parent) : KeyedListModel(chipRoles, parent) {}

void CaptureStripModel::setChips(const QList<CaptureChipData> &chips, bool liveSelectable) {
    QList<Row> rows;
    rows.reserve(chips.size() + 1);
    rows.append(Row{QString(), true, QString(), QStringLiteral("image"), int(RecordStatus::complete),
                    QString(), QUrl(), QUrl(), qint64(-1), false, int(WebcamRecordingState::idle), qint64(0),
                    false, false, -1.0, liveSelectable});
    for (const CaptureChipData &chip : chips) {
        // Missing optionals become -1 or an empty URL, which keeps 0 a real value: a transfer just
        // begun is 0.0, none is -1.0.
        rows.append(Row{chip.artifactId, false, chip.artifactId,
                        chip.video ? QStringLiteral("video") : QStringLiteral("image"), int(chip.status),
                        chip.statusLabel, chip.mediaFile.value_or(QUrl()), chip.posterFile.value_or(QUrl()),
                        chip.durationMs.value_or(-1), chip.isActiveRecording, int(chip.recordingState),
                        chip.elapsedMs, chip.inProgress, chip.hasFile, chip.transferProgress.value_or(-1.0),
                        chip.selectable});
    }
    setRows(std::move(rows));
}
