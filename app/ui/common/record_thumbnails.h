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

private:
    void forget(const QList<RecordEntry> &removed);

    ThumbnailCache *cache_;
    QString recordsRoot_;
};
