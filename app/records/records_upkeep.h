#pragma once

#include "core/utc_time.h"

#include <QSet>
#include <QString>

// Start-up upkeep of the records folder and of "capture-temp": what interrupted transfers and captures
// left behind. Each returns the number of files deleted; a link where a folder belongs throws
// RecordPathError.

inline constexpr qint64 captureTempMaxAgeMicros = 86'400'000'000;

int cleanupStaleUploads(const QString &root);
int cleanupOrphanPosters(const QString &root, const QSet<QString> &posterNamesToKeep);
int cleanupCaptureTemp(const QString &captureTemp, UtcTime now);
