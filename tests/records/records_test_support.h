#pragma once

#include "core/model/record_entry.h"

#include <QFile>
#include <QString>

// Entries in each status, valid as the rules require, for tests of the records code.
namespace records_test {

inline QString idFor(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

inline UtcTime at(const char *iso) {
    return *UtcTime::parseIso(QString::fromLatin1(iso));
}

inline RecordEntry requested(const QString &id, RecordKind kind = RecordKind::photo,
                             UtcTime requestedAt = at("2025-03-01T10:20:00Z")) {
    return newRecordEntry(id, kind, CaptureQuality::standard, requestedAt, QStringLiteral("f") + id.left(39),
                          QStringLiteral("Cam"), QStringLiteral("Webcam"));
}

// A record in the given status, with the fields that status needs.
inline RecordEntry inStatus(const QString &id, RecordKind kind, RecordStatus status,
                            UtcTime requestedAt = at("2025-03-01T10:20:00Z")) {
    const RecordEntry base = requested(id, kind, requestedAt);
    if (status == RecordStatus::requested)
        return base;
    const bool video = kind == RecordKind::video;
    RecordFieldUpdates u;
    if (status != RecordStatus::failed && status != RecordStatus::canceled)
        u.capturedAt = at("2025-03-01T10:20:30Z");
    if (status == RecordStatus::complete || status == RecordStatus::missingFile) {
        u.mediaFileName = buildMediaFileName(QStringLiteral("Cam"), kind, at("2025-03-01T10:20:30Z"));
        u.fileSize = 100;
        u.sha256 = QString(64, QLatin1Char('a'));
        u.width = 64;
        u.height = 48;
        u.completedAt = at("2025-03-01T10:21:00Z");
        if (video)
            u.durationMs = 1000;
    }
    return withStatus(base, status, u);
}

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace records_test
