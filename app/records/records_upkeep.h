#pragma once

#include "core/utc_time.h"

#include <QSet>
#include <QString>

class FileSyncOps;

// Start-up upkeep of the records folder and of "capture-temp": what interrupted transfers and captures
// left behind. Each returns the number of files deleted; a link where a folder belongs throws
// RecordPathError. The records folder's ones walk folders: run them off the UI thread.

inline constexpr qint64 captureTempMaxAgeMicros = 86'400'000'000;

int cleanupStaleUploads(const QString &root, FileSyncOps &ops);
int cleanupOrphanPosters(const QString &root, const QSet<QString> &posterNamesToKeep, FileSyncOps &ops);
// Media files that a crash between their rename into the records folder and their record's commit left
// named by no record: plain files at the top of the folder with a media file name of ours, not in
// mediaNamesToKeep and last modified before cutoff (no upload still running can own one).
int cleanupOrphanMedia(const QString &root, const QSet<QString> &mediaNamesToKeep, UtcTime cutoff,
                       FileSyncOps &ops);
int cleanupCaptureTemp(const QString &captureTemp, UtcTime now);
