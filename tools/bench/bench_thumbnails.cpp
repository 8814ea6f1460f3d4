// Thumbnail benchmarks, run by hand: `bench_thumbnails [RUNS]` (default 30).
//  1. A 1080p JPEG shown as a 128 px thumbnail: from the image provider's request to the image being
//     ready on the UI thread, the decode running on the provider's threads (goal: under 10 ms).
//  2. A 12 MP photo decoded for a 1280 px slot, the same way (part of a live area shown within 150 ms).
// Each beside its anchor in the same run: QImageReader with setScaledSize on the same file, directly.
// The fixtures are made at run time with QImage. The cache is emptied before every request, so each one
// decodes.

#include "bench_media.h"
#include "ui/common/thumbnail_image_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>

namespace {

void fail(const char *what) {
    bench::fail("bench_thumbnails", what);
}

// A photo-like picture: smooth gradients with noise, so the encoder has real work.
void writeJpeg(const QString &path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / size.width() + noise) & 0xff, (y * 255 / size.height() + noise) & 0xff,
                           ((x + y) / 8 + noise) & 0xff);
        }
    }
    if (!image.save(path, "JPG", 90))
        fail("cannot write the fixture");
}

double providerMs(ThumbnailImageProvider &provider, const ThumbnailKey &key, QSize &decoded) {
    ThumbnailCache::shared().clear();
    const QString id = thumbnailImageUrl(key).path().mid(1);
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
    QEventLoop loop;
    QObject::connect(response.get(), &QQuickImageResponse::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    if (!factory || factory->image().isNull())
        fail(qPrintable(QStringLiteral("no image: ") + response->errorString()));
    decoded = factory->image().size();
    return ms;
}

double anchorMs(const QString &path, int width, QSize &decoded) {
    QElapsedTimer t;
    t.start();
    QImageReader reader(path);
    const QSize size = reader.size();
    reader.setScaledSize(QSize(width, qRound(size.height() * double(width) / size.width())));
    const QImage image = reader.read();
    const double ms = t.nsecsElapsed() / 1e6;
    if (image.isNull())
        fail("the anchor could not decode");
    decoded = image.size();
    return ms;
}

void measure(const char *title, const QString &path, int width, int runs) {
    ThumbnailImageProvider provider;
    QList<double> viaProvider;
    QList<double> anchor;
    QSize providerSize;
    QSize anchorSize;
    // One of each first, untimed: file cache and code warm.
    providerMs(provider, {path, {}, width}, providerSize);
    anchorMs(path, width, anchorSize);
    for (int i = 0; i < runs; ++i) {
        viaProvider.append(providerMs(provider, {path, QString::number(i), width}, providerSize));
        anchor.append(anchorMs(path, width, anchorSize));
    }
    std::printf("%s\n", title);
    std::printf("  provider, request to image ready: median %7.2f ms  max %7.2f ms  (%dx%d)\n",
                bench::percentile(viaProvider, 0.5), bench::percentile(viaProvider, 1.0),
                providerSize.width(), providerSize.height());
    std::printf("  anchor, QImageReader scaled:      median %7.2f ms  max %7.2f ms  (%dx%d)\n",
                bench::percentile(anchor, 0.5), bench::percentile(anchor, 1.0), anchorSize.width(),
                anchorSize.height());
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 30;
    QTemporaryDir dir;
    const QString hd = dir.filePath(QStringLiteral("hd.jpg"));
    const QString twelve = dir.filePath(QStringLiteral("12mp.jpg"));
    writeJpeg(hd, QSize(1920, 1080));
    writeJpeg(twelve, QSize(4000, 3000));
    std::printf("%d runs each; fixtures %lld and %lld bytes\n", runs, QFileInfo(hd).size(),
                QFileInfo(twelve).size());
    measure("1. 1080p JPEG as a 128 px thumbnail (goal < 10 ms)", hd, 128, runs);
    measure("2. 12 MP JPEG at a 1280 px slot (part of a < 150 ms live-area show)", twelve, 1280, runs);
    return 0;
}
