#pragma once

#include "ui/common/thumbnail_cache.h"

#include <QQuickAsyncImageProvider>
#include <QThreadPool>
#include <QUrl>

// Record thumbnails for QML: decoded off the UI thread at the width of their slot, through the shared
// cache. Sources come from thumbnailImageUrl.
class ThumbnailImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char *providerId = "recordthumbnails";

    explicit ThumbnailImageProvider(ThumbnailCache &cache = ThumbnailCache::shared());
    ~ThumbnailImageProvider() override;
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    ThumbnailCache &cache_;
    QThreadPool pool_;
};

// The image source of a thumbnail. Path and version travel base64url-encoded: a '#', '?' or '%' in a
// file name can never turn into a URL delimiter.
QUrl thumbnailImageUrl(const ThumbnailKey &key);
// The key back from the id the provider is asked for; none for an id not made by thumbnailImageUrl.
std::optional<ThumbnailKey> thumbnailKeyFromId(const QString &id);
