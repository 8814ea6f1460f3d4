/*
 * Checks a record file by decoding it and replies with its properties as a map. probeRecordMedia
 * chooses by the "kind" argument: a JPEG is decoded in this process on a worker thread, while an
 * MP4 goes to a helper process whose JSON output becomes the reply. A refused file ends in
 * MediaProbeError; a helper that does not start or runs out of time has errors of its own.
 */
#include "platform/media_probe.h"

#include "records/worker_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <cmath>
#include <qcoro/qcoroprocess.h>

namespace {

constexpr int jpegProofMaxSide = 2048;
// Longer helper output is refused as a whole, not cut.
constexpr qint64 maxHelperOutputBytes = 4096;

} // namespace

QString LinuxMediaProbe::defaultHelperPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lumivex-media-probe");
}

QCoro::Task<QVariantMap> LinuxMediaProbe::probeRecordMedia(QVariantMap arguments) {
    // A missing key reads as an empty string, so it is refused in the same way as a wrong value.
    const QString path = arguments.value(QStringLiteral("path")).toString();
    const QString kind = arguments.value(QStringLiteral("kind")).toString();
    if (path.isEmpty())
        throw MediaProbeError();
    if (kind == QLatin1String("jpeg")) {
        std::function<QVariantMap()> work = [path] { return probeRecordJpeg(path); };
        co_return co_await runInWorkerThread(work);
    }
    if (kind == QLatin1String("mp4"))
        co_return co_await probeRecordMp4(path);
    throw MediaProbeError();
}

QVariantMap LinuxMediaProbe::probeRecordJpeg(const QString &path) {
    QImageReader reader(path);
    // With this a PNG renamed to .jpg is recognised as PNG and refused below.
    reader.setDecideFormatFromContent(true);
    // What the content is, not what the name says.
    if (reader.format() != "jpeg" || reader.imageCount() > 1)
        throw MediaProbeError();
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.width() < 1 || stored.height() < 1)
        throw MediaProbeError();
    // Decoding proves the data; a scaled decode keeps it cheap, as only success matters.
    const QSize proof = stored.scaled(QSize(jpegProofMaxSide, jpegProofMaxSide), Qt::KeepAspectRatio);
    // Only ever scales down: 8000 x 6000 is decoded at 2048 x 1536, but 800 x 600 at its own size,
    // as the fitted size would be larger. A 10000 x 1 strip fits to 2048 x 0, which expandedTo
    // raises to 2048 x 1.
    if (proof.width() < stored.width())
        reader.setScaledSize(proof.expandedTo(QSize(1, 1)));
    if (reader.read().isNull())
        throw MediaProbeError();
    // Reports the stored size, not that of the scaled decode.
    return {{QStringLiteral("width"), qint64(stored.width())},
            {QStringLiteral("height"), qint64(stored.height())},
            {QStringLiteral("codec"), QStringLiteral("jpeg")},
            {QStringLiteral("hasAudio"), false}};
}

QCoro::Task<QVariantMap> LinuxMediaProbe::probeRecordMp4(QString path) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    // One limit for starting and running together, so that the whole probe stays within it.
    QDeadlineTimer deadline(helperTimeLimitMs);
    process.start(helperPath_, {path});
    auto awaitableProcess = qCoro(process);
    const bool started =
        co_await awaitableProcess.waitForStarted(std::chrono::milliseconds(deadline.remainingTime()));
    if (!started)
        throw StateError(QStringLiteral("The media probe helper could not be started"));
    // Gets what starting left over: after a start of 40 ms, 14960 ms remain. At least 1 ms is
    // given even when the limit is used up.
    const bool finished = co_await awaitableProcess.waitForFinished(
        std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (!finished) {
        process.kill();
        // Gives the killed process up to a second to end, because the QProcess is destroyed as the
        // exception leaves this coroutine.
        process.waitForFinished(1000);
        throw TimeoutError(QStringLiteral("The media probe timed out after %1 ms").arg(helperTimeLimitMs));
    }
    const QByteArray output = process.readAllStandardOutput();
    // A crash, a non-zero exit code or too much output counts as a refusal of the file, as does
    // output that is not a JSON object.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        output.size() > maxHelperOutputBytes)
        throw MediaProbeError();
    const QJsonDocument doc = QJsonDocument::fromJson(output);
    if (!doc.isObject())
        throw MediaProbeError();
    // Whole numbers as integers, as the host channel delivers them.
    QVariantMap reply;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // JSON numbers arrive as doubles: 1920 becomes an integer, 12.5 stays a double. The bound
        // lies just below 2^53, up to which a double holds whole numbers exactly.
        const double number = it.value().toDouble();
        if (it.value().isDouble() && number == std::floor(number) && std::abs(number) < 9e15)
            reply.insert(it.key(), qint64(number));
        else
            reply.insert(it.key(), it.value().toVariant());
    }
    co_return reply;
}
