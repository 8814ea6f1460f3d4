#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <list>
#include <optional>

// One decoded thumbnail: a file at a version (empty: none), decoded that many physical pixels wide.
struct ThumbnailKey {
    QString path;
    QString version;
    int width = 0;
    friend bool operator==(const ThumbnailKey &, const ThumbnailKey &) = default;
};

size_t qHash(const ThumbnailKey &key, size_t seed = 0) noexcept;

// The decoded thumbnails, least recently used dropped first once their bytes pass the limit. The image
// provider decodes on its own threads, so unlike the rest of the app this is locked.
class ThumbnailCache {
public:
    static constexpr qint64 defaultByteLimit = qint64(128) << 20;

    explicit ThumbnailCache(qint64 byteLimit = defaultByteLimit) : byteLimit_(byteLimit) {}
    // The one the app's image provider and the records store's deletions share.
    static ThumbnailCache &shared();

    std::optional<QImage> find(const ThumbnailKey &key);
    // An image bigger than the whole limit is not kept.
    void insert(const ThumbnailKey &key, const QImage &image);
    // Counts the removals: a decode that started before one may be of a deleted record's file, and is
    // then not kept (insertIfCurrent).
    quint64 generation() const;
    void insertIfCurrent(const ThumbnailKey &key, const QImage &image, quint64 generation);
    void remove(const ThumbnailKey &key);
    // Every width and version of a file, and every file shown at a version.
    void removePath(const QString &path);
    void removeVersion(const QString &version);
    void clear();

    qint64 byteLimit() const { return byteLimit_; }
    qint64 usedBytes() const;
    qsizetype count() const;

private:
    using Entry = std::pair<ThumbnailKey, QImage>;
    void eraseLocked(std::list<Entry>::iterator it);
    void insertLocked(const ThumbnailKey &key, const QImage &image);
    template <typename Pred> void removeIfLocked(Pred pred);

    const qint64 byteLimit_;
    mutable QMutex mutex_;
    std::list<Entry> entries_; // most recently used first
    QHash<ThumbnailKey, std::list<Entry>::iterator> index_;
    qint64 usedBytes_ = 0;
    quint64 generation_ = 0;
};

struct ThumbnailResult {
    QImage image;
    QString error; // set when image is null
};

// The file decoded no wider than key.width (height by aspect ratio, never upscaled), from the cache when
// it is there. Failures (an empty or unreadable file) are never cached: the file may be complete later.
ThumbnailResult loadThumbnail(ThumbnailCache &cache, const ThumbnailKey &key);
