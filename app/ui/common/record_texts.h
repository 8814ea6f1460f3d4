#pragma once

#include "core/model/record_entry.h"
#include "records/transfer_progress_notifier.h"
#include "webcam/protocol/webcam_artifact_status.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

// What the screens show of a record: its files, effective status, title, subtitle, size and progress, and
// the labels of record and artifact states. All texts come from the current translations.

// ---- Files ------------------------------------------------------------------------------------------------

// The record's media file inside the records folder, or none without a media file name. Views are
// rebuilt from these and must never stop: a name that is not a safe relative path inside the folder
// counts as no file and is logged once per record.
std::optional<QString> recordFile(const QString &recordsRoot, const RecordEntry &record);
// The same for the poster file.
std::optional<QString> recordPosterFile(const QString &recordsRoot, const RecordEntry &record);
// A local path as a URL: a '#' or '?' in a peer's alias stays part of the path.
QUrl recordFileUrl(const QString &path);

// ---- Texts ------------------------------------------------------------------------------------------------

// missingFile for a complete record without a media file name; else the stored status.
RecordStatus effectiveRecordStatus(const RecordEntry &record);
QString recordKindLabel(const RecordEntry &record);
QString recordTitle(const RecordEntry &record);
// The source's name (isolated: it may come from a peer), size, file size and local time, joined by " • ";
// the size and file size are kept left to right inside a right-to-left line.
QString recordSubtitle(const RecordEntry &record, const std::optional<QString> &sourceName = std::nullopt);
QString formatFileSize(qint64 bytes);
QString recordStatusLabel(RecordStatus status);
QString artifactStatusLabel(std::optional<WebcamArtifactStatus> status);
RecordStatus recordStatusOfArtifact(std::optional<WebcamArtifactStatus> status);
// The first session's whole-percent progress for the record, as a fraction; none when no session has it.
std::optional<double> recordTransferProgress(const QMap<QString, TransferProgress> &sessions,
                                             const QString &recordId);

// The longest source name a chip shows whole; longer ones are cut and end in "...".
inline constexpr int sourceNameLimit = 32;
QString truncateSourceName(const QString &name);
