#pragma once

#include "core/completer.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/model/record_entry.h"
#include "core/notifier.h"
#include "core/serial_runner.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class FileSyncOps;

enum class RecordOperationCode { notFound, invalidState, conflict, fileSizeMismatch, fileUnavailable };

template <> struct EnumNames<RecordOperationCode> {
    static constexpr const char *typeName = "RecordOperationCode";
    static constexpr std::array names{"notFound", "invalidState", "conflict", "fileSizeMismatch",
                                      "fileUnavailable"};
};

class RecordOperationError : public AppError {
public:
    explicit RecordOperationError(RecordOperationCode code)
        : AppError(QStringLiteral("Record operation failed (") + enumName(code) + QLatin1Char(')')),
          code_(code) {}
    RecordOperationCode code() const { return code_; }

private:
    RecordOperationCode code_;
};

struct RecordsDeleteResult {
    int deletedCount = 0;
    int failedCount = 0;
    friend bool operator==(const RecordsDeleteResult &, const RecordsDeleteResult &) = default;
};

// What setRecordStatus may set; unset fields keep their value (a status call never clears one).
struct RecordStatusFields {
    std::optional<UtcTime> capturedAt{};
    std::optional<qint64> fileSize{};
    std::optional<QString> sha256{};
    std::optional<qint64> width{};
    std::optional<qint64> height{};
    std::optional<qint64> durationMs{};
    std::optional<QString> webcamName{};
    std::optional<QString> errorCode{};
};

struct RecordCommit {
    QString id;
    QString mediaFileName;
    std::optional<QString> posterFileName{};
    qint64 fileSize = 0;
    QString sha256;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> durationMs{};
    UtcTime completedAt{};
};

// The records store: the one owner of this device's records, newest first. It loads and reconciles the
// records folder once at start; every change after that runs on one mutation chain, in order, and is
// written to the record's metadata file.
class RecordsNotifier : public StateNotifier<QList<RecordEntry>> {
    Q_OBJECT
public:
    struct Options {
        QString recordsRoot;
        QString captureTempDirectory;
        std::shared_ptr<FileSyncOps> fileOps{}; // the real ones when null
        std::function<UtcTime()> clock{};       // UtcTime::now when null
    };

    explicit RecordsNotifier(Options options);
    ~RecordsNotifier() override;
    static std::unique_ptr<RecordsNotifier> create(AppContainer &container);

    const QString &recordsRoot() const { return options_.recordsRoot; }
    // The durable file steps of this store, which media moved into the records folder take too.
    const std::shared_ptr<FileSyncOps> &fileOps() const { return options_.fileOps; }
    // Completes when the start-up load has finished; fails with its error.
    QCoro::Task<> initialized() const;
    bool isReady() const { return ready_; }
    // Whether the start-up load skipped a metadata file it could not read.
    bool foundInvalidMetadata() const { return foundInvalidMetadata_; }

    QCoro::Task<RecordEntry> createRecord(QString id, RecordKind kind, CaptureQuality quality,
                                          std::optional<QString> captureFingerprint,
                                          std::optional<QString> captureAlias,
                                          std::optional<QString> webcamName);
    QCoro::Task<RecordEntry> setRecordStatus(QString id, RecordStatus status, RecordStatusFields fields = {},
                                             bool ignoreStale = false);
    QCoro::Task<RecordEntry> commitRecordComplete(RecordCommit commit);
    // A record that never got its capture time takes capturedAt (when given) on the way back.
    QCoro::Task<RecordEntry> retryRecordTransfer(QString id,
                                                 std::optional<UtcTime> capturedAt = std::nullopt);
    QCoro::Task<bool> removeCanceledRecord(QString id);
    QCoro::Task<RecordsDeleteResult> deleteRecordsByIds(QSet<QString> ids);
    QCoro::Task<bool> isRecordMediaAvailable(QString id);
    QCoro::Task<> refreshRecordAvailability();
    QCoro::Task<> flushRecords();

    QList<RecordEntry> recordsWithIds(const QSet<QString> &ids) const;
    std::optional<RecordEntry> recordById(const QString &id) const;
    // For the transfer code: WebcamProtocolError 404 "artifact-not-found" when unknown.
    RecordEntry findRecordOrThrow(const QString &id) const;

    // Queued and later mutations fail with "Records provider is disposed".
    void dispose();

    // Puts records in the store as given, unchecked and never written: for tests of entries the
    // store's own checks keep out.
    void setRecordsForTesting(QList<RecordEntry> records) { replaceAll(std::move(records)); }
    // Awaited, with the record's id, before each check of a record's media file: the check itself never
    // waits, so tests that race it make it slow here.
    void setMediaCheckDelayForTesting(std::function<QCoro::Task<>(QString)> delay) {
        mediaCheckDelay_ = std::move(delay);
    }

Q_SIGNALS:
    void ready();
    // Records that left the store (deleted or removed), after the change.
    void recordsRemoved(const QList<RecordEntry> &removed);

private:
    template <typename T> QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> action);
    QCoro::Task<> loadRecordStore();
    QCoro::Task<> reconcileRecords(QList<RecordEntry> entries);
    QCoro::Task<> checkCompleteRecordFiles();
    void replaceAll(QList<RecordEntry> list);
    void replaceAt(qsizetype position, const RecordEntry &entry, bool dirty = true);
    // Writes the dirty entries and removes the removed ids' files on a worker thread; the mutation chain
    // keeps the writes in commit order. StateError when the store went away meanwhile.
    QCoro::Task<> persist();
    const RecordEntry &lookup(const QString &id) const; // RecordOperationError notFound

    Options options_;
    Logger log_{QStringLiteral("RecordsProvider")};
    SerialRunner mutations_;
    Completer<> loaded_;
    QHash<QString, RecordEntry> dirtyEntries_;
    QSet<QString> removedIds_;
    QHash<QString, qsizetype> indexById_;
    bool disposed_ = false;
    bool ready_ = false;
    bool foundInvalidMetadata_ = false;
    std::optional<Completer<>> runningAvailabilityRefresh_;
    std::optional<UtcTime> lastAvailabilityRefresh_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<QCoro::Task<>(QString)> mediaCheckDelay_;
};
