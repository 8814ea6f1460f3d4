#pragma once

#include "core/model/record_entry.h"
#include "records/record_metadata_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <stdexcept>
#include <system_error>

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

// Records every durable step in order, with the file names only, and can be told to fail the next write
// or the first step that starts with failAt (once). Steps may run on worker threads.
class RecordingFileOps : public FileSyncOps {
public:
    QStringList steps;
    bool failWrites = false;
    QString failAt;
    int failSkips = 0; // matches of failAt that pass first
    // Steps that ran on the UI thread.
    QStringList onUiThread;

    int openForWrite(const QString &path) override {
        if (failWrites)
            throw std::runtime_error("disk full");
        note(QStringLiteral("open ") + QFileInfo(path).fileName());
        return FileSyncOps::openForWrite(path);
    }
    void writeAll(int fd, const QByteArray &bytes) override {
        note(QStringLiteral("write"));
        FileSyncOps::writeAll(fd, bytes);
    }
    void syncFile(int fd) override {
        note(QStringLiteral("fsync file"));
        FileSyncOps::syncFile(fd);
    }
    void renameFile(const QString &from, const QString &to) override {
        note(QStringLiteral("rename ") + QFileInfo(from).fileName() + QStringLiteral(" -> ") +
             QFileInfo(to).fileName());
        FileSyncOps::renameFile(from, to);
    }
    void syncDirectory(const QString &path) override {
        note(QStringLiteral("fsync folder ") + QFileInfo(path).fileName());
        FileSyncOps::syncDirectory(path);
    }
    bool removeFile(const QString &path) override {
        note(QStringLiteral("remove ") + QFileInfo(path).fileName());
        return FileSyncOps::removeFile(path);
    }

    // The steps without repeats of "write" (a copy writes in chunks), an upload name's random token
    // shown as "<t>".
    QStringList plainSteps() const {
        static const QRegularExpression token(QStringLiteral("\\.[0-9a-f]{32}\\.uploading"));
        QMutexLocker lock(&mutex_);
        QStringList out;
        for (QString step : steps) {
            step.replace(token, QStringLiteral(".<t>.uploading"));
            if (out.isEmpty() || step != QLatin1String("write") || out.last() != step)
                out.append(step);
        }
        return out;
    }

private:
    void note(const QString &step) {
        QMutexLocker lock(&mutex_);
        steps.append(step);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onUiThread.append(step);
        if (!failAt.isEmpty() && step.startsWith(failAt) && failSkips-- == 0) {
            failAt.clear();
            throw std::system_error(EIO, std::generic_category(), "injected failure");
        }
    }
    mutable QMutex mutex_;
};

} // namespace records_test
