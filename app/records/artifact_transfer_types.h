#pragma once

#include "core/completer.h"
#include "core/model/copy_with.h"
#include "core/model/device.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"
#include "webcam/protocol/transfer_records.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The side this device plays in a session's transfers.
enum class ArtifactTransferLeaseRole { receivingController, sendingCapture };

template <> struct EnumNames<ArtifactTransferLeaseRole> {
    static constexpr const char *typeName = "ArtifactTransferLeaseRole";
    static constexpr std::array names{"receivingController", "sendingCapture"};
};

// The value names are the wire names of a transfer status.
enum class ArtifactTransferStatus { reserved, awaitingTransfer, transferring, complete, failed, canceled };

template <> struct EnumNames<ArtifactTransferStatus> {
    static constexpr const char *typeName = "ArtifactTransferStatus";
    static constexpr std::array names{"reserved", "awaitingTransfer", "transferring",
                                      "complete", "failed",           "canceled"};
};

enum class ArtifactTransferCancelResult { alreadyCanceled, alreadyComplete, canceled, notActive };

template <> struct EnumNames<ArtifactTransferCancelResult> {
    static constexpr const char *typeName = "ArtifactTransferCancelResult";
    static constexpr std::array names{"alreadyCanceled", "alreadyComplete", "canceled", "notActive"};
};

// The two contents of an artifact; also the last path segment of the upload routes.
enum class ArtifactContentKind { media, poster };

template <> struct EnumNames<ArtifactContentKind> {
    static constexpr const char *typeName = "ArtifactContentKind";
    static constexpr std::array names{"media", "poster"};
};

// The transfer state of one artifact of a lease.
struct ArtifactTransferItem {
    QString artifactId{};
    ArtifactTransferStatus status = ArtifactTransferStatus::reserved;
    bool retryAvailable = false;
    std::optional<QString> stableErrorCode{};

    friend bool operator==(const ArtifactTransferItem &, const ArtifactTransferItem &) = default;
};

// One session's permission to move its artifacts. Immutable; changed only through copyLease.
struct ArtifactTransferLease {
    static constexpr int maxReservedIds = 100;
    static constexpr int maxActiveIds = 8;

    QString sessionId{};
    // The peer's id in this device's paired-device list: what it sends as "x-webcam-pair-id".
    QString pairedDeviceId{};
    ArtifactTransferLeaseRole role = ArtifactTransferLeaseRole::receivingController;
    QSet<QString> reservedIds{};
    QSet<QString> activeIds{};
    QMap<QString, ArtifactTransferItem> items{};
    UtcTime createdAt{};
    std::optional<UtcTime> expiresAt{}; // none while the session runs

    struct Changes {
        std::optional<QMap<QString, ArtifactTransferItem>> items{};
        std::optional<QSet<QString>> reservedIds{};
        std::optional<QSet<QString>> activeIds{};
        NullableChange<UtcTime> expiresAt{};
    };
    ArtifactTransferLease copyLease(const Changes &changes) const;
    bool isExpiredAt(UtcTime now) const { return expiresAt && now > *expiresAt; }

    friend bool operator==(const ArtifactTransferLease &, const ArtifactTransferLease &) = default;
};

// A successfully authenticated artifact request. leaseToken is a secret: never logged or shown.
struct ArtifactRequestAuth {
    QString pairId;
    QString leaseToken;
};

// "<sessionId>:<artifactId>": the key of a transfer's entries, timers and progress.
QString compositeKey(const QString &sessionId, const QString &artifactId);
// SHA-256 of the token's UTF-8 bytes, 64 lower-case hex characters: the only stored form of a token on
// the receiving side.
QString hashToken(const QString &token);
// Compares two texts in constant time after lower-casing both; different lengths fail at once.
bool constantTimeEqualsIgnoringCase(const QString &a, const QString &b);

// An artifact being received. Owned by the transfer service; the receive pipeline runs it.
struct IncomingArtifactEntry {
    int attempts = 0;
    QString sessionId{};
    ArtifactManifestDto manifest{};
    QString mediaFileName{};
    QString mediaPath{};
    std::optional<QString> posterFileName{};
    std::optional<QString> posterPath{};
    std::optional<QString> mediaTokenHash{};
    std::optional<QString> posterTokenHash{};
    std::optional<ArtifactContentKind> runningContent{};
    std::optional<QString> tempPath{};
    bool completed = false;
    bool mediaInPlace = false;
    bool posterInPlace = false;
    bool canceled = false;
    // Stops the running upload's body reading (a pending read then reports the end of the body);
    // completes when the reading has stopped. Set only while an upload reads its body.
    std::function<QCoro::Task<>()> cancelBodyReading{};
    // Completes when the running upload has ended in any way.
    std::optional<Completer<>> uploadDone{};
};

// Mirrors a transfer into the session: (status, progress 0..1, retry available, error code or none).
using ArtifactStatusCallback =
    std::function<void(ArtifactTransferStatus, double, bool, const std::optional<QString> &)>;

// An artifact being sent. Owned by the transfer service; the sending side runs it.
struct OutgoingArtifactEntry {
    int contentAttempts = 0;
    int attempts = 0;
    QString sessionId{};
    QString pairId{}; // sent as "x-webcam-pair-id": the controller's id for this device; a secret
    Device controller{};
    ArtifactManifestDto manifest{};
    QString mediaPath{};
    std::optional<QString> posterPath{};
    QString manifestPath{};
    bool sentFromRecords = false; // media and poster are this device's records copies: never deleted
    ArtifactStatusCallback statusCallback{};
    Completer<> cancelToken{}; // completing it cancels the request in flight
    int failures = 0;
    double progress = 0;
    UtcTime lastProgressAt{};
    bool completed = false;
    bool canceled = false;
    bool pollInFlight = false;
};
