/*
 * Decides whether a media file matches what was declared about it, and whether the disk has room
 * for it. verifyArtifactFile is the main path: a worker thread copies the source and hashes it
 * along the way, the count and hash are compared with the descriptor, and then the copy is probed.
 * Probing asks two independent readers, the app's own parser and the host, and accepts the file
 * only if they agree. Broken media travels as FormatError inside and leaves verifyArtifactFile as
 * a WebcamProtocolError. The reserve checks stand apart and are called before a transfer and
 * before a commit.
 */
#include "records/media_verification.h"

#include "core/secure_random.h"
#include "core/task_util.h"
#include "platform/media_probe.h"
#include "records/record_metadata_store.h"
#include "records/worker_thread.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void invalid() {
    throw FormatError(QString());
}

constexpr qint64 copyChunkBytes = 1 << 20;

// Looks at the stored type first because toLongLong would also convert strings, booleans and
// floating-point numbers, and a reply holding those is to be refused.
std::optional<qint64> integerOf(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

[[noreturn]] void insufficientStorage() {
    throw WebcamProtocolError(422, QStringLiteral("insufficient-storage"));
}

} // namespace

// The poster of a video is a JPEG, so isPoster outweighs kind.
MediaProbeResult parseOwnMedia(const QString &path, RecordKind kind, bool isPoster) {
    if (kind == RecordKind::photo || isPoster)
        return parseJpegMedia(path, isPoster);
    return parseMp4Media(path);
}

QCoro::Task<MediaProbeResult> probeRecordMediaNative(MediaProbe &probe, QString path, RecordKind kind,
                                                     bool isPoster) {
    const bool video = kind == RecordKind::video && !isPoster;
    QVariantMap arguments{{QStringLiteral("path"), path},
                          {QStringLiteral("kind"), video ? QStringLiteral("mp4") : QStringLiteral("jpeg")}};
    auto probed = probe.probeRecordMedia(arguments);
    const QString what = QStringLiteral("The media probe");
    // The wait is limited, so a host that never answers cannot hold up the verification for good.
    const QVariantMap reply =
        co_await withTimeLimit(std::move(probed), std::chrono::milliseconds(hostProbeTimeLimitMs), what);
    const auto width = integerOf(reply.value(QStringLiteral("width")));
    const auto height = integerOf(reply.value(QStringLiteral("height")));
    // hasAudio must be present and false; a missing key has no Bool type and is refused like a
    // true one. An empty reply therefore fails here as well.
    const QVariant hasAudio = reply.value(QStringLiteral("hasAudio"));
    if (!width || !height || *width < 1 || *height < 1 || hasAudio.typeId() != QMetaType::Bool ||
        hasAudio.toBool())
        invalid();
    const QVariant durationValue = reply.value(QStringLiteral("durationMs"));
    const QString codec = reply.value(QStringLiteral("codec")).toString();
    if (reply.value(QStringLiteral("codec")).typeId() != QMetaType::QString)
        invalid();
    MediaProbeResult result{*width, *height, std::nullopt};
    if (video) {
        const auto duration = integerOf(durationValue);
        if (!duration || *duration < 1 || codec != QLatin1String("h264"))
            invalid();
        result.durationMs = duration;
    } else if (reply.contains(QStringLiteral("durationMs")) || codec != QLatin1String("jpeg")) {
        invalid();
    }
    co_return result;
}

// Dimensions must be equal, while durations may differ by probeDurationToleranceMs, as the two
// readers may round or measure differently. The app's own result has a duration only for an MP4.
void ensureProbesAgree(const MediaProbeResult &own, const MediaProbeResult &host) {
    if (own.width != host.width || own.height != host.height)
        invalid();
    if (own.durationMs &&
        (!host.durationMs || std::abs(*own.durationMs - *host.durationMs) > probeDurationToleranceMs))
        invalid();
}

QCoro::Task<MediaProbeResult> probeMediaFile(MediaProbe &probe, QString path, RecordKind kind,
                                             bool isPoster) {
    // The app's own parser goes first, so a file with a broken structure never reaches the host.
    const MediaProbeResult own = parseOwnMedia(path, kind, isPoster);
    const MediaProbeResult host = co_await probeRecordMediaNative(probe, path, kind, isPoster);
    ensureProbesAgree(own, host);
    co_return host;
}

CopyAndHashResult copyAndHashFileBlocking(const QString &source, const QString &destination, qint64 maximum,
                                          FileSyncOps &ops) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::system_error(errno, std::generic_category(), "open source");
    int out = -1;
    CopyAndHashResult result;
    // A failed allocation is noticed only inside the try block, where the handler closes the
    // descriptors that are already open.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    try {
        out = ops.openForWrite(destination);
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        // OpenSSL's SHA-256 uses the CPU's SHA extensions where present: hashing must keep pace with the
        // disk.
        if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
        QByteArray buffer(copyChunkBytes, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "read");
            }
            if (n == 0)
                break;
            result.count += n;
            // Stops before the chunk that crosses the limit is written, so the destination never
            // grows beyond maximum. The count then exceeds maximum, which is how the caller learns
            // of it; the hash covers only the part before.
            if (result.count > maximum)
                break;
            // fromRawData wraps the buffer without copying it, so writeAll has to be done with the
            // bytes when it returns: the next read overwrites them.
            ops.writeAll(out, QByteArray::fromRawData(buffer.constData(), n));
            if (EVP_DigestUpdate(hash.get(), buffer.constData(), size_t(n)) != 1)
                throw std::runtime_error("SHA-256 failed");
        }
        // The copy may be renamed into the records and named by a record: its bytes go to disk first.
        if (result.count <= maximum)
            ops.syncFile(out);
    } catch (...) {
        ::close(in);
        // Still -1 if opening the destination was what failed.
        if (out >= 0)
            ::close(out);
        throw;
    }
    ::close(in);
    // Outside the try block, so the handler above cannot close the same descriptor a second time.
    ops.closeFile(out);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &digestLength) != 1)
        throw std::runtime_error("SHA-256 failed");
    result.sha256 =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), digestLength).toHex());
    return result;
}

// The work captures its strings and ops by value, so the worker thread depends on nothing owned by
// the caller.
QCoro::Task<CopyAndHashResult> copyAndHashFile(QString source, QString destination, qint64 maximum,
                                               std::shared_ptr<FileSyncOps> ops) {
    std::function<CopyAndHashResult()> work = [source, destination, maximum, ops] {
        return copyAndHashFileBlocking(source, destination, maximum, *ops);
    };
    co_return co_await runInWorkerThread(work);
}

// On failure the destination stays where it is, and removing it is up to the caller.
QCoro::Task<> verifyArtifactFile(MediaProbe &probe, RecordKind kind, MediaDescriptor descriptor,
                                 bool isPoster, QString source, QString destination,
                                 std::shared_ptr<FileSyncOps> ops) {
    const CopyAndHashResult copied = co_await copyAndHashFile(source, destination, descriptor.size, ops);
    // Only a file that is too long gets this code. With a declared size of 1000, a source of 1200
    // bytes ends here, while one of 900 bytes is reported as a hash mismatch below.
    if (copied.count > descriptor.size)
        throw WebcamProtocolError(422, QStringLiteral("artifact-size-mismatch"));
    if (!constantTimeEquals(copied.sha256, descriptor.sha256) || copied.count != descriptor.size)
        throw WebcamProtocolError(422, QStringLiteral("artifact-hash-mismatch"));
    MediaProbeResult probed;
    try {
        // The copy is probed, not the source, so the bytes that are checked are the ones that will
        // be kept.
        probed = co_await probeMediaFile(probe, destination, kind, isPoster);
    } catch (const FormatError &) {
        throw WebcamProtocolError(422, QStringLiteral("invalid-media"));
    }
    if (probed.width != descriptor.width || probed.height != descriptor.height ||
        (descriptor.durationMs &&
         (!probed.durationMs ||
          std::abs(*probed.durationMs - *descriptor.durationMs) > probeDurationToleranceMs)))
        throw WebcamProtocolError(422, QStringLiteral("invalid-media"));
}

// f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 262,144 blocks
// of 4096 bytes are 1 GiB. If the system cannot answer, the result is empty and both checks below
// let the operation continue.
std::optional<qint64> queryFreeSpace(const QString &path) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// Meant for the moment after the copy is written, so the file's own size no longer enters the sum.
void checkCommitReserve(const QString &recordsRoot) {
    const auto free = queryFreeSpace(recordsRoot);
    if (free && *free < commitReserveBytes)
        insufficientStorage();
}

// Asked before the copy exists, so its size is added to the reserve.
void checkTransferReserve(const QString &recordsRoot, qint64 fileSize) {
    const auto free = queryFreeSpace(recordsRoot);
    if (free && *free < fileSize + transferReserveBytes)
        insufficientStorage();
}
