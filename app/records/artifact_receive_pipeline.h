#pragma once

#include "core/frame_stats.h"
#include "core/logging.h"
#include "net/http/http_types.h"
#include "records/artifact_transfer_types.h"
#include "records/artifact_upload_receiver.h"
#include "webcam/protocol/transfer_records.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class ArtifactTransferService;
class MediaProbe;

// The controller's receipt of an artifact's media and poster uploads: checks the upload against the
// prepared manifest and its token, streams the body through a writer worker into a ".uploading" file
// beside the target (hashing as it writes), verifies size, digest, structure (our own parser and the
// host's probe) and the manifest's metadata, renames the file into place and, for the media, commits the
// record complete. A failure names its stage, maps to one stable code and cleans up; an upload that is
// canceled or torn down loses its partial file at once. At most one upload per session and two on the
// device run at a time.
class ArtifactReceivePipeline : public ArtifactUploadReceiver {
public:
    static constexpr int maxRunningUploads = 2;
    static constexpr qint64 bodyReadBytes = 65'536;
    static constexpr qint64 progressIntervalUs = 100'000;
    static constexpr qint64 profileIntervalMs = 5'000;
    static constexpr double maxProgressBeforeCommit = 0.99;

    // profiling: the stage and worker timings go into the content traces.
    ArtifactReceivePipeline(ArtifactTransferService &service, MediaProbe &probe,
                            bool profiling = captureProfilingEnabled());
    ~ArtifactReceivePipeline() override;
    ArtifactReceivePipeline(const ArtifactReceivePipeline &) = delete;
    ArtifactReceivePipeline &operator=(const ArtifactReceivePipeline &) = delete;
    // The app's pipeline: with the host channel's media probe, which it owns. The artifact routes hold it
    // and hand it the uploads.
    static std::shared_ptr<ArtifactReceivePipeline> create(AppContainer &container);

    // What the "media" and "poster" routes run once the request passed their rate limit and the artifact
    // authentication: 401 "invalid-upload-token" for a token of the wrong form, 400
    // "artifact-size-mismatch" without a content length or type; then receiveArtifactContent, whose
    // transfer status is the 200 reply and whose WebcamProtocolError is the error reply.
    QCoro::Task<HttpResponse> receiveArtifactUpload(HttpRequest &request, QString sessionId,
                                                    QString artifactId, ArtifactContentKind kind,
                                                    ArtifactRequestAuth auth) override;

    // The pipeline itself. Fails with WebcamProtocolError; on success the artifact's transfer status.
    QCoro::Task<TransferStatusDto> receiveArtifactContent(QString artifactId, std::shared_ptr<HttpBody> body,
                                                          ArtifactContentKind kind, qint64 contentLength,
                                                          QString contentType, QString pairId,
                                                          QString sessionId, QString leaseToken,
                                                          QString uploadToken);

private:
    struct Upload;
    QCoro::Task<TransferStatusDto> runStages(Upload &upload);
    QCoro::Task<> receiveBody(Upload &upload);
    QCoro::Task<> flushReceived(Upload &upload);
    QCoro::Task<> verifyReceived(Upload &upload);
    QCoro::Task<> failIncomingUpload(std::shared_ptr<IncomingArtifactEntry> entry, ArtifactContentKind kind,
                                     WebcamProtocolError error);
    void finishUpload(Upload &upload, const std::optional<QString> &failureCode);
    void logUploadFailure(const Upload &upload, const WebcamProtocolError &error,
                          const std::exception_ptr &underlying) const;
    Json completionFields(const Upload &upload) const;

    ArtifactTransferService &service_;
    MediaProbe &probe_;
    std::unique_ptr<MediaProbe> ownedProbe_;
    bool profiling_;
    Logger log_{QStringLiteral("ArtifactTransfer")};
};

// Before an upload or a prepare: creates the records folder when missing and refuses with 422
// "insufficient-storage" when the volume's free space is known and below size + 512 MiB.
void checkReceiveSpace(const QString &recordsRoot, qint64 size);

// The protocol error of a failed upload stage: protocol errors keep theirs; format and probe errors are
// "invalid-media"; file-system errors "insufficient-storage"; anything else "invalid-media" in a "media-"
// stage, else "artifact-size-mismatch". Once the transfer was canceled, whatever broke because of it
// (its partial file is gone) is 409 "transfer-expired".
WebcamProtocolError mapUploadFailure(const std::exception_ptr &error, const QString &stage, bool canceled);
