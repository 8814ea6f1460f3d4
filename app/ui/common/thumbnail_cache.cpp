/*
 * Keeps decoded thumbnails in memory up to a byte limit and loads missing ones from disk. A list
 * holds the entries with the most recently used in front, and a hash maps each key to its list
 * position; both change together under one mutex. loadThumbnail decodes without holding the lock,
 * so a generation counter tells it whether a path or version was removed meanwhile.
 */
#include "ui/common/thumbnail_cache.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>

size_t qHash(const ThumbnailKey &key, size_t seed) noexcept {
    return qHashMulti(seed, key.path, key.version, key.width);
}

ThumbnailCache &ThumbnailCache::shared() {
    static ThumbnailCache cache;
    return cache;
}

std::optional<QImage> ThumbnailCache::find(const ThumbnailKey &key) {
    const QMutexLocker lock(&mutex_);
    const auto it = index_.constFind(key);
    if (it == index_.cend())
        return std::nullopt;
    // Moves the entry to the front without copying it; splice keeps list iterators valid, so the
    // index needs no update.
    entries_.splice(entries_.begin(), entries_, *it);
    return (*it)->second;
}

void ThumbnailCache::insert(const ThumbnailKey &key, const QImage &image) {
    const QMutexLocker lock(&mutex_);
    insertLocked(key, image);
}

quint64 ThumbnailCache::generation() const {
    const QMutexLocker lock(&mutex_);
    return generation_;
}

void ThumbnailCache::insertIfCurrent(const ThumbnailKey &key, const QImage &image, quint64 generation) {
    const QMutexLocker lock(&mutex_);
    // Compared under the same lock as the insert, so no removal can slip in between.
    if (generation == generation_)
        insertLocked(key, image);
}

void ThumbnailCache::insertLocked(const ThumbnailKey &key, const QImage &image) {
    const qint64 bytes = image.sizeInBytes();
    // The old entry goes first, even when the new image is then refused, so its bytes are not
    // counted twice.
    if (const auto it = index_.constFind(key); it != index_.cend())
        eraseLocked(*it);
    // An image larger than the whole limit would push out every other entry and then itself.
    if (image.isNull() || bytes > byteLimit_)
        return;
    entries_.emplace_front(key, image);
    index_.insert(key, entries_.begin());
    usedBytes_ += bytes;
    // Evicts from the least recently used end. With a limit of 100, 90 used and 30 added, entries
    // go until 20 or more are freed; the new one fits alone, so the loop stops before it.
    while (usedBytes_ > byteLimit_)
        eraseLocked(std::prev(entries_.end()));
}

void ThumbnailCache::remove(const ThumbnailKey &key) {
    const QMutexLocker lock(&mutex_);
    if (const auto it = index_.constFind(key); it != index_.cend())
        eraseLocked(*it);
}

template <typename Pred> void ThumbnailCache::removeIfLocked(Pred pred) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before erasing, which invalidates the current iterator.
        const auto next = std::next(it);
        if (pred(it->first))
            eraseLocked(it);
        it = next;
    }
}

void ThumbnailCache::removePath(const QString &path) {
    const QMutexLocker lock(&mutex_);
    // Raised even when nothing matches: a load of this picture may still be decoding.
    ++generation_;
    removeIfLocked([&](const ThumbnailKey &key) { return key.path == path; });
}

void ThumbnailCache::removeVersion(const QString &version) {
    const QMutexLocker lock(&mutex_);
    ++generation_;
    removeIfLocked([&](const ThumbnailKey &key) { return key.version == version; });
}

void ThumbnailCache::clear() {
    const QMutexLocker lock(&mutex_);
    entries_.clear();
    index_.clear();
    usedBytes_ = 0;
}

qint64 ThumbnailCache::usedBytes() const {
    const QMutexLocker lock(&mutex_);
    return usedBytes_;
}

qsizetype ThumbnailCache::count() const {
    const QMutexLocker lock(&mutex_);
    return index_.size();
}

void ThumbnailCache::eraseLocked(std::list<Entry>::iterator it) {
    // Size and key are read from the entry, so it must leave the list last.
    usedBytes_ -= it->second.sizeInBytes();
    index_.remove(it->first);
    entries_.erase(it);
}

ThumbnailResult loadThumbnail(ThumbnailCache &cache, const ThumbnailKey &key) {
    if (std::optional<QImage> cached = cache.find(key))
        return {*cached, {}};
    // Read before the file is touched: if it is 4 here and a removal makes it 5 during decoding,
    // the caller still gets the image but it is not cached.
    const quint64 generation = cache.generation();
    const QFileInfo info(key.path);
    if (info.isFile() && info.size() == 0) {
        cache.remove(key);
        return {{},
                QStringLiteral("File: '") + key.path +
                    QStringLiteral("' is empty and cannot be loaded as an image.")};
    }
    QImageReader reader(key.path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The flag is also set for a 270-degree turn, so both sideways cases swap width and height.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // The reader scales before it turns: the target width is the turned picture's.
    const int shownWidth = turned ? size.height() : size.width();
    // Only shrinks, and a key width of 0 keeps full size. A turned 4000×3000 picture shows 3000
    // wide; for 300 the factor is 0.1 and the reader is asked for 400×300.
    if (size.isValid() && key.width > 0 && shownWidth > key.width) {
        const double factor = double(key.width) / shownWidth;
        // At least 1 pixel each way: a 5000×3 strip cut to 100 wide would otherwise get height 0.
        size = QSize(qMax(1, qRound(size.width() * factor)), qMax(1, qRound(size.height() * factor)));
        if (turned)
            size.setHeight(key.width);
        else
            size.setWidth(key.width);
        reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        cache.remove(key);
        return {{}, reader.errorString() + QStringLiteral("\nPath: ") + key.path};
    }
    // Catches formats whose size was not known before decoding.
    if (key.width > 0 && image.width() > key.width)
        image = image.scaledToWidth(key.width, Qt::SmoothTransformation);
    cache.insertIfCurrent(key, image, generation);
    return {image, {}};
}
