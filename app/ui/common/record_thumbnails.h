#pragma once

#include "core/model/record_entry.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

class AppContainer;
class QJSEngine;
class QQmlEngine;
class RecordsNotifier;
class ThumbnailCache;

// Physical pixels of a slot of this many logical pixels: ceil(size x ratio).
int thumbnailCacheWidth(double logicalSize, double devicePixelRatio);
// The upper-case extension of a file name when it has 1 to 4 letters ("JPG", "HEIC"), else "FILE".
QString placeholderLabel(const QString &fileName);
// "m:ss", minutes without a limit: 75 minutes read 75:00.
QString formatDurationMs(qint64 ms);

// The media kind of a thumbnail: video for a video record, image for everything else.
enum class FileType { image, video };
FileType fileTypeOf(RecordKind kind);
// failed, missingFile and canceled: no picture is loaded.
bool isProblemStatus(RecordStatus status);
// The progress as a whole percent: round(clamp(p, 0, 1) x 100) and "%".
QString percentText(double progress);
// What the transfer ring reads out: "Transferring", ", " and the percent text.
QString transferRingLabel(double progress);

// The record thumbnails of the app (singleton `RecordThumbnails` in QML): the sources of the pictures,
// through the shared cache, whose entries go when their record leaves the records store.
class RecordThumbnails : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit RecordThumbnails(QObject *parent = nullptr);
    RecordThumbnails(RecordsNotifier &records, ThumbnailCache &cache, QObject *parent = nullptr);
    static std::unique_ptr<RecordThumbnails> create(AppContainer &container);
    static RecordThumbnails *create(QQmlEngine *, QJSEngine *engine);

    // The source of a file shown in a slot of logicalSize (at least minSize) logical pixels; an empty
    // URL for no file.
    Q_INVOKABLE QUrl source(const QString &path, double logicalSize, double minSize, double devicePixelRatio,
                            const QString &version = {}) const;
    Q_INVOKABLE QString placeholderLabel(const QString &fileName) const {
        return ::placeholderLabel(fileName);
    }
    Q_INVOKABLE QString formatDurationMs(double ms) const { return ::formatDurationMs(qint64(ms)); }
    // Statuses are RecordStatus values, media kinds FileType values.
    Q_INVOKABLE bool isProblemStatus(int status) const { return ::isProblemStatus(RecordStatus(status)); }
    Q_INVOKABLE bool isInProgressStatus(int status) const {
        return ::isInProgressStatus(RecordStatus(status));
    }
    Q_INVOKABLE bool isTransferring(int status) const {
        return RecordStatus(status) == RecordStatus::transferring;
    }
    Q_INVOKABLE bool isVideo(int mediaKind) const { return FileType(mediaKind) == FileType::video; }
    Q_INVOKABLE QString percentText(double progress) const { return ::percentText(progress); }
    Q_INVOKABLE QString transferRingLabel(double progress) const { return ::transferRingLabel(progress); }
    // The picture fades in over 350 ms on a desktop, 500 ms elsewhere.
    Q_INVOKABLE int fadeInMs() const;

private:
    void forget(const QList<RecordEntry> &removed);

    ThumbnailCache *cache_;
    QString recordsRoot_;
};
