/*
 * Turns a record's file and slot size into a thumbnail URL, formats the small texts around the
 * picture, and drops cached pictures of removed records. The requested width becomes part of the
 * URL, so slots of different pixel widths ask for different pictures. Removal runs the other way:
 * the records store signals it and forget clears the shared cache.
 */
#include "ui/common/record_thumbnails.h"

#include "core/app_container.h"
#include "core/platform.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "records/records_notifier.h"
#include "ui/common/qml_singleton.h"
#include "ui/common/record_texts.h"
#include "ui/common/thumbnail_image_provider.h"

#include <cmath>

int thumbnailCacheWidth(double logicalSize, double devicePixelRatio) {
    // Rounded up so the picture has no fewer pixels than its slot: 50 × 1.25 = 62.5 gives 63.
    return int(std::ceil(logicalSize * devicePixelRatio));
}

QString placeholderLabel(const QString &fileName) {
    const QString base = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 marks a hidden file, not an extension, so ".jpg" reads FILE. In "a.jpeg"
    // the dot is at 1 and 6 - 1 - 1 = 4 letters remain, giving JPEG.
    const qsizetype letters = dot <= 0 ? 0 : base.size() - dot - 1;
    if (letters < 1 || letters > 4)
        return QStringLiteral("FILE");
    return base.mid(dot + 1).toUpper();
}

QString formatDurationMs(qint64 ms) {
    // Part seconds are dropped, not rounded: 61900 ms gives 1 minute and 61 % 60 = 1 second,
    // "1:01".
    return QString::number(ms / 60000) + QLatin1Char(':') +
           QStringLiteral("%1").arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

FileType fileTypeOf(RecordKind kind) {
    return kind == RecordKind::video ? FileType::video : FileType::image;
}

bool isProblemStatus(RecordStatus status) {
    return status == RecordStatus::failed || status == RecordStatus::missingFile ||
           status == RecordStatus::canceled;
}

QString percentText(double progress) {
    return QString::number(qRound(std::clamp(progress, 0.0, 1.0) * 100)) + QLatin1Char('%');
}

QString transferRingLabel(double progress) {
    return currentTranslations().records().status().statusTransferring() + QStringLiteral(", ") +
           percentText(progress);
}

int RecordThumbnails::fadeInMs() const {
    return isDesktop() ? 350 : 500;
}

// Has no records store to listen to, so forget is not called; containerSingleton falls back to
// this form.
RecordThumbnails::RecordThumbnails(QObject *parent) : QObject(parent), cache_(&ThumbnailCache::shared()) {}

// Only a pointer to the cache is kept, so the cache must outlive this object. The records root is
// read once, here.
RecordThumbnails::RecordThumbnails(RecordsNotifier &records, ThumbnailCache &cache, QObject *parent)
    : QObject(parent), cache_(&cache), recordsRoot_(records.recordsRoot()) {
    connect(&records, &RecordsNotifier::recordsRemoved, this, &RecordThumbnails::forget);
}

std::unique_ptr<RecordThumbnails> RecordThumbnails::create(AppContainer &container) {
    return std::make_unique<RecordThumbnails>(container.get<RecordsNotifier>(), ThumbnailCache::shared());
}

RecordThumbnails *RecordThumbnails::create(QQmlEngine *, QJSEngine *engine) {
    return containerSingleton<RecordThumbnails>(engine);
}

QUrl RecordThumbnails::source(const QString &path, double logicalSize, double minSize,
                              double devicePixelRatio, const QString &version) const {
    if (path.isEmpty())
        return {};
    // The larger size is taken before scaling: 40 with a minimum of 48 at ratio 2 asks for 96
    // pixels.
    return thumbnailImageUrl(
        {path, version, thumbnailCacheWidth(std::max(logicalSize, minSize), devicePixelRatio)});
}

void RecordThumbnails::forget(const QList<RecordEntry> &removed) {
    for (const RecordEntry &record : removed) {
        // Entries are found by the record id used as version and also by file path, since a source
        // may be requested without a version. A rejected file name yields no path and does not
        // stop the loop.
        cache_->removeVersion(record.id);
        if (const std::optional<QString> media = recordFile(recordsRoot_, record))
            cache_->removePath(*media);
        if (const std::optional<QString> poster = recordPosterFile(recordsRoot_, record))
            cache_->removePath(*poster);
    }
}
