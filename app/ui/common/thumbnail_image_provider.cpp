/*
 * Turns image requests from QML into background decodes. thumbnailImageUrl packs a key into a URL
 * and thumbnailKeyFromId unpacks the id of a request, so the two must change together. A valid id
 * becomes a job on the provider's pool, which loads through the cache and passes its result to the
 * response by a queued connection; a bad id gets an error the same queued way.
 */
#include "ui/common/thumbnail_image_provider.h"

#include <QQuickTextureFactory>
#include <QRunnable>

namespace {

constexpr auto base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The leading 'v' keeps an empty text from becoming an empty path segment: width 256, no version
// and path "a" give the id "256/v/vYQ".
QString encodePart(const QString &text) {
    return QLatin1Char('v') + QString::fromLatin1(text.toUtf8().toBase64(base64Options));
}

std::optional<QString> decodePart(const QString &part) {
    if (!part.startsWith(QLatin1Char('v')))
        return std::nullopt;
    // Without the abort option, Qt would skip invalid characters and return some other text
    // instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(
        part.mid(1).toLatin1(), base64Options | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(*decoded);
}

class ThumbnailResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(result_.image);
    }
    QString errorString() const override { return result_.error; }

public Q_SLOTS:
    void deliver(const ThumbnailResult &result) {
        // Stored before finished() goes out, because its receiver reads the texture or the error
        // from here.
        result_ = result;
        Q_EMIT finished();
    }

private:
    ThumbnailResult result_;
};

// Decodes on the pool and hands the result over by a queued signal, so a response that QML dropped
// meanwhile is never touched.
class ThumbnailJob : public QObject, public QRunnable {
    Q_OBJECT
public:
    ThumbnailJob(ThumbnailCache &cache, ThumbnailKey key) : cache_(cache), key_(std::move(key)) {}
    void run() override { Q_EMIT done(loadThumbnail(cache_, key_)); }

Q_SIGNALS:
    void done(const ThumbnailResult &result);

private:
    ThumbnailCache &cache_;
    ThumbnailKey key_;
};

} // namespace

// Half the cores, kept within 1 to 4: 1 core gives 1 thread, 6 give 3, 16 give 4.
ThumbnailImageProvider::ThumbnailImageProvider(ThumbnailCache &cache) : cache_(cache) {
    // Decoding is memory-bound: a few threads keep up with a scrolling list.
    pool_.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
}

ThumbnailImageProvider::~ThumbnailImageProvider() {
    // Drops the jobs still waiting, then waits for the running ones, which use the cache by
    // reference.
    pool_.clear();
    pool_.waitForDone();
}

QQuickImageResponse *ThumbnailImageProvider::requestImageResponse(const QString &id, const QSize &) {
    auto *response = new ThumbnailResponse;
    const std::optional<ThumbnailKey> key = thumbnailKeyFromId(id);
    if (!key) {
        // Queued, so that finished() comes only after the caller has the response and can connect
        // to it.
        QMetaObject::invokeMethod(
            response,
            [response] {
                response->deliver({{}, QStringLiteral("Not a thumbnail source")});
            },
            Qt::QueuedConnection);
        return response;
    }
    auto *job = new ThumbnailJob(cache_, *key);
    // Connected before the start, as the pool may run the job at once.
    QObject::connect(job, &ThumbnailJob::done, response, &ThumbnailResponse::deliver, Qt::QueuedConnection);
    pool_.start(job);
    return response;
}

QUrl thumbnailImageUrl(const ThumbnailKey &key) {
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QLatin1String(ThumbnailImageProvider::providerId));
    url.setPath(QLatin1Char('/') + QString::number(key.width) + QLatin1Char('/') + encodePart(key.version) +
                QLatin1Char('/') + encodePart(key.path));
    return url;
}

std::optional<ThumbnailKey> thumbnailKeyFromId(const QString &id) {
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok = false;
    const int width = parts[0].toInt(&ok);
    if (!ok || width <= 0)
        return std::nullopt;
    const std::optional<QString> version = decodePart(parts[1]);
    const std::optional<QString> path = decodePart(parts[2]);
    // An empty version is valid, an empty path is not.
    if (!version || !path || path->isEmpty())
        return std::nullopt;
    return ThumbnailKey{*path, *version, width};
}

#include "thumbnail_image_provider.moc"
