/*
 * Reads all record metadata on a worker thread, squares it with the media files on disk, and then
 * serves an in-memory list while writing changes back. Mutations pass through enqueue, which waits
 * for the load and runs one action at a time. An action edits the list through replaceAll or
 * replaceAt, notes the change in dirtyEntries_ or removedIds_, and awaits persist, which empties
 * those two sets once the write succeeds. Coroutines here can outlive the store, so they hold a
 * weak copy of alive_ and test it after a suspension before touching members.
 */
#include "records/records_notifier.h"

#include "core/app_container.h"
#include "core/persistence_service.h"
#include "core/task_util.h"
#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records/records_upkeep.h"
#include "records/worker_thread.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace {

// Files checked on the event loop thread before it gets a turn. With 40 records the loops below
// handle 0-15, 16-31 and 32-39, yielding after each group.
constexpr int fileCheckChunk = 16;
constexpr qint64 availabilityRefreshMicros = 5'000'000;

// A zero-length timer still suspends, so events already waiting are handled before the caller goes
// on. The caller's object may be gone by then.
QCoro::Task<> yieldToEventLoop() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

RecordsNotifier::RecordsNotifier(Options options) : StateNotifier({}), options_(std::move(options)) {
    if (!options_.fileOps)
        options_.fileOps = FileSyncOps::real();
    if (!options_.clock)
        options_.clock = &UtcTime::now;
    // The store and the weak pointer are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would die with this local lambda when the constructor
    // returns, before the coroutine resumes.
    auto start = [](RecordsNotifier *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
        // Start on a later turn of the event loop, after the frame that created the store.
        co_await yieldToEventLoop();
        if (alive.expired())
            co_return;
        co_await self->loadRecordStore();
    };
    detachTask(start(this, alive_), log_, QStringLiteral("Records load"));
}

// Resetting alive_ drops the one strong reference, so every weak copy expires. That comes before
// loaded_ is failed, so a coroutine woken by the failure already finds the store gone.
RecordsNotifier::~RecordsNotifier() {
    disposed_ = true;
    *alive_ = false;
    alive_.reset();
    if (!loaded_.isCompleted())
        loaded_.completeError(
            std::make_exception_ptr(StateError(QStringLiteral("Records provider is disposed"))));
}

std::unique_ptr<RecordsNotifier> RecordsNotifier::create(AppContainer &container) {
    return std::make_unique<RecordsNotifier>(
        Options{.recordsRoot = container.persistence().recordsDirectory(),
                .captureTempDirectory = container.persistence().captureTempDirectory()});
}

QCoro::Task<> RecordsNotifier::initialized() const {
    co_await loaded_;
}

// Only sets the flag. A mutation already past the check in enqueue still runs to its end, write
// included. flushRecords goes through enqueue as well, so it has to finish before this is called.
void RecordsNotifier::dispose() {
    disposed_ = true;
}

// Completes loaded_ exactly once on each path: with success, with the load error, or with the
// disposed error. When the store was destroyed meanwhile, the destructor has already failed it and
// this returns without touching members.
QCoro::Task<> RecordsNotifier::loadRecordStore() {
    std::weak_ptr<bool> alive = alive_;
    try {
        const QString root = options_.recordsRoot;
        auto fileOps = options_.fileOps;
        // Captures copies of the root and the file steps, not this, because the worker may still
        // be running when the store is destroyed.
        std::function<LoadedRecords()> load = [root, fileOps] {
            return RecordMetadataStore(root, fileOps).loadAllRecords();
        };
        LoadedRecords loaded = co_await runInWorkerThread(load);
        if (alive.expired())
            co_return;
        // Set before reconcileRecords, which reads the flag to decide on the orphan clean-up and
        // may itself turn it on.
        foundInvalidMetadata_ = loaded.foundInvalid;
        for (const QString &skipped : loaded.skipped)
            log_.warning(QStringLiteral("Skipped an unreadable Record metadata file: ") + skipped);
        co_await reconcileRecords(std::move(loaded.entries));
        if (alive.expired())
            co_return;
        cleanupCaptureTemp(options_.captureTempDirectory, options_.clock());
    } catch (...) {
        if (alive.expired())
            co_return;
        const std::exception_ptr error = std::current_exception();
        log_.severe(QStringLiteral("Records initialization failed"), errorText(error));
        loaded_.completeError(error);
        co_return;
    }
    // dispose() during the load leaves loaded_ open, so those waiting for it are told here.
    if (disposed_) {
        loaded_.completeError(
            std::make_exception_ptr(StateError(QStringLiteral("Records provider is disposed"))));
        co_return;
    }
    // Set ahead of the completion and the signal, so whoever reacts to either sees isReady() as
    // true.
    ready_ = true;
    loaded_.complete();
    Q_EMIT ready();
}

// Brings loaded records in line with the disk in a fixed order: leftover uploads go first, then
// each record is checked, the changes are written, orphan files are swept and the list is
// published. Mutations still wait on loaded_, so nothing else changes the list or the dirty sets
// meanwhile.
QCoro::Task<> RecordsNotifier::reconcileRecords(QList<RecordEntry> entries) {
    std::weak_ptr<bool> alive = alive_;
    const QString root = options_.recordsRoot;
    const std::shared_ptr<FileSyncOps> ops = options_.fileOps;
    // No upload can run before the load has finished (each starts with a mutation, which waits for it):
    // a media file written before this moment belongs to no upload in progress.
    const UtcTime orphanCutoff = options_.clock();
    std::function<bool()> sweepUploads = [root, ops] {
        ensureRecordDirectories(root);
        cleanupStaleUploads(root, *ops);
        return true;
    };
    co_await runInWorkerThread(sweepUploads);
    if (alive.expired())
        co_return;
    // Collected from the entries as loaded, not from those kept, so a media file named by a record
    // that is dropped or altered below does not count as an orphan in this run. Posters are
    // collected from the kept entries instead, so the poster of a dropped or expired record does.
    QSet<QString> mediaNames;
    for (const RecordEntry &entry : entries)
        if (entry.mediaFileName)
            mediaNames.insert(*entry.mediaFileName);
    QList<RecordEntry> kept;
    kept.reserve(entries.size());
    bool changed = false;
    for (qsizetype start = 0; start < entries.size(); start += fileCheckChunk) {
        const qsizetype end = std::min(entries.size(), start + fileCheckChunk);
        for (qsizetype i = start; i < end; ++i) {
            const RecordEntry &entry = entries[i];
            try {
                // A canceled record left from an earlier run is not carried into kept; its id goes
                // to removedIds_ so that persist removes its metadata file.
                if (entry.status == RecordStatus::canceled) {
                    dirtyEntries_.remove(entry.id);
                    removedIds_.insert(entry.id);
                    changed = true;
                } else if (entry.status == RecordStatus::complete && entry.mediaFileName &&
                           !isStoredRecordFile(root, *entry.mediaFileName)) {
                    // The metadata says complete but no stored file answers to the name. The
                    // record stays in the list as missingFile instead of disappearing.
                    RecordEntry missing = withStatus(entry, RecordStatus::missingFile);
                    dirtyEntries_.insert(missing.id, missing);
                    kept.append(missing);
                    changed = true;
                } else if (isInProgressStatus(entry.status)) {
                    // A failed record has no poster: the poster file goes with the orphan clean-up.
                    RecordEntry expired = withStatus(entry, RecordStatus::failed,
                                                     {.posterFileName = std::optional<QString>(),
                                                      .errorCode = QStringLiteral("transfer-expired")});
                    dirtyEntries_.insert(expired.id, expired);
                    kept.append(expired);
                    changed = true;
                } else {
                    kept.append(entry);
                }
            } catch (const std::exception &e) {
                // One record that cannot be brought into line must not hide the others: leave its file
                // alone and keep every poster, as for a file that could not be read.
                foundInvalidMetadata_ = true;
                log_.warning(QStringLiteral("Set aside a Record that could not be reconciled: id=") +
                                 entry.id,
                             QString::fromUtf8(e.what()));
            }
        }
        co_await yieldToEventLoop();
        if (alive.expired())
            co_return;
    }
    // Calls persist directly: enqueue would wait for loaded_, which completes only after this
    // function returns. Writing comes before the sweep, so metadata that no longer names a poster
    // is on disk before that poster is deleted. If the write throws, the sweep is skipped and the
    // load fails.
    if (changed)
        co_await persist();
    // A file an unreadable metadata file may name is left alone.
    if (!foundInvalidMetadata_) {
        QSet<QString> posters;
        for (const RecordEntry &entry : kept)
            if (entry.posterFileName)
                posters.insert(*entry.posterFileName);
        std::function<bool()> sweepOrphans = [root, ops, posters, mediaNames, orphanCutoff] {
            cleanupOrphanPosters(root, posters, *ops);
            cleanupOrphanMedia(root, mediaNames, orphanCutoff, *ops);
            return true;
        };
        co_await runInWorkerThread(sweepOrphans);
        if (alive.expired())
            co_return;
    }
    if (!disposed_)
        replaceAll(std::move(kept));
}

// Runs action after the load and after the mutations queued before it. The op object stays in this
// frame until run finishes, which keeps the action and its captures alive across its suspensions.
// An action must not await another enqueue, since that one would wait for the action itself to
// end.
template <typename T> QCoro::Task<T> RecordsNotifier::enqueue(std::function<QCoro::Task<T>()> action) {
    std::weak_ptr<bool> alive = alive_;
    // A copy shares the completion with loaded_, so op can wait on it without reading a member of
    // a store that may be gone.
    Completer<> loaded = loaded_;
    auto op = [this, alive, loaded, action = std::move(action)]() -> QCoro::Task<T> {
        co_await loaded;
        // The weak pointer is tested first; disposed_ may be read only while the store exists.
        if (alive.expired() || disposed_)
            throw StateError(QStringLiteral("Records provider is disposed"));
        co_return co_await action();
    };
    co_return co_await mutations_.run(op);
}

// Swaps in a whole new list and rebuilds the id index, needed whenever positions shift. Ids left
// over in previous are those that disappeared: going from [a, b, c] to [a, c] leaves b with
// position 1.
void RecordsNotifier::replaceAll(QList<RecordEntry> list) {
    QHash<QString, qsizetype> previous = std::move(indexById_);
    indexById_.clear();
    for (qsizetype i = 0; i < list.size(); ++i) {
        indexById_.insert(list[i].id, i);
        previous.remove(list[i].id);
    }
    // The leftover positions refer to the old list, so the entries are copied out before setState
    // replaces it. The signal follows afterwards, when listeners can already read the new list.
    QList<RecordEntry> removed;
    for (const qsizetype position : std::as_const(previous))
        removed.append(state()[position]);
    setState(std::move(list));
    if (!removed.isEmpty())
        Q_EMIT recordsRemoved(removed);
}

// Changes one entry in place without rebuilding indexById_, so entry must carry the id already at
// position. Validation comes first: if it throws, the list and the dirty set are untouched.
void RecordsNotifier::replaceAt(qsizetype position, const RecordEntry &entry, bool dirty) {
    validateRecordEntry(entry);
    QList<RecordEntry> list = state();
    list[position] = entry;
    if (dirty)
        dirtyEntries_.insert(entry.id, entry);
    setState(std::move(list));
}

// Works on a snapshot of both sets. If the write throws, nothing is marked clean, so the next
// persist tries the same changes again. It throws instead of returning when the store is gone,
// which lets callers use members after awaiting it without a check of their own.
QCoro::Task<> RecordsNotifier::persist() {
    std::weak_ptr<bool> alive = alive_;
    const QList<RecordEntry> entries = dirtyEntries_.values();
    const QStringList removed(removedIds_.cbegin(), removedIds_.cend());
    const QString root = options_.recordsRoot;
    const std::shared_ptr<FileSyncOps> ops = options_.fileOps;
    // fsync of file and folder can take long on a slow disk: never on the UI thread.
    std::function<bool()> write = [root, ops, entries, removed] {
        RecordMetadataStore(root, ops).writeRecordMetadata(entries, removed);
        return true;
    };
    co_await runInWorkerThread(write);
    if (alive.expired())
        throw StateError(QStringLiteral("Records provider is disposed"));
    // Only what was written is clean now.
    for (const RecordEntry &entry : entries)
        if (const auto it = dirtyEntries_.constFind(entry.id); it != dirtyEntries_.cend() && *it == entry)
            dirtyEntries_.remove(entry.id);
    for (const QString &id : removed)
        removedIds_.remove(id);
}

// The reference points into the current list and ends with the next setState, so callers copy the
// entry before they change anything or suspend.
const RecordEntry &RecordsNotifier::lookup(const QString &id) const {
    const auto it = indexById_.constFind(id);
    if (it == indexById_.cend())
        throw RecordOperationError(RecordOperationCode::notFound);
    return state()[*it];
}

QCoro::Task<RecordEntry> RecordsNotifier::createRecord(QString id, RecordKind kind, CaptureQuality quality,
                                                       std::optional<QString> captureFingerprint,
                                                       std::optional<QString> captureAlias,
                                                       std::optional<QString> webcamName) {
    // Repeating a call is harmless: an existing id with the same kind, quality and fingerprint
    // returns the stored record, whatever its status, without a write. Alias and webcam name are
    // not compared. A difference in the other three is a conflict.
    std::function<QCoro::Task<RecordEntry>()> action = [=, this]() -> QCoro::Task<RecordEntry> {
        if (const auto it = indexById_.constFind(id); it != indexById_.cend()) {
            const RecordEntry &existing = state()[*it];
            if (existing.kind == kind && existing.quality == quality &&
                existing.captureFingerprint == captureFingerprint)
                co_return existing;
            throw RecordOperationError(RecordOperationCode::conflict);
        }
        const RecordEntry entry =
            newRecordEntry(id, kind, quality, options_.clock(), captureFingerprint, captureAlias, webcamName);
        QList<RecordEntry> list = state();
        // The binary search relies on the list already being in compareRecords order.
        list.insert(std::lower_bound(list.begin(), list.end(), entry, compareRecords), entry);
        // An earlier removal of this id may still be pending after a failed write. Left in, the
        // same persist would be asked both to write and to remove this record.
        removedIds_.remove(id);
        dirtyEntries_.insert(id, entry);
        replaceAll(std::move(list));
        co_await persist();
        co_return entry;
    };
    co_return co_await enqueue(action);
}

QCoro::Task<RecordEntry> RecordsNotifier::setRecordStatus(QString id, RecordStatus status,
                                                          RecordStatusFields f, bool ignoreStale) {
    // These two states depend on the file itself: complete is reached through
    // commitRecordComplete, which checks it, and missingFile is set by this store's own file
    // checks.
    if (status == RecordStatus::complete || status == RecordStatus::missingFile)
        throw RecordOperationError(RecordOperationCode::invalidState);
    std::function<QCoro::Task<RecordEntry>()> action = [=, this]() -> QCoro::Task<RecordEntry> {
        const RecordEntry entry = lookup(id);
        // With ignoreStale a late status report gets the current entry back, unchanged and
        // unwritten; any other forbidden step is logged and refused.
        if (!canTransition(entry, status)) {
            if (ignoreStale && isStaleTransition(entry, status))
                co_return entry;
            log_.warning(QStringLiteral("Rejected an invalid Record transition: id=") + id +
                         QStringLiteral(", current=") + enumName(entry.status) + QStringLiteral(", next=") +
                         enumName(status));
            throw RecordOperationError(RecordOperationCode::invalidState);
        }
        // A call sets fields; it never clears one.
        RecordFieldUpdates u;
        // Assigning an empty optional is how other methods here clear a field such as errorCode,
        // so a value that was not given must skip the assignment altogether.
        auto carry = [](auto &update, const auto &given) {
            if (given)
                update = given;
        };
        carry(u.capturedAt, f.capturedAt);
        carry(u.fileSize, f.fileSize);
        carry(u.sha256, f.sha256);
        carry(u.width, f.width);
        carry(u.height, f.height);
        carry(u.durationMs, f.durationMs);
        carry(u.webcamName, f.webcamName);
        carry(u.errorCode, f.errorCode);
        const RecordEntry next = withStatus(entry, status, u);
        replaceAt(indexById_.value(id), next);
        co_await persist();
        co_return next;
    };
    co_return co_await enqueue(action);
}

// The media file, and the poster if there is one, must already be at their final names. Existence
// and size are checked here; the sha256 is recorded as given, not computed again.
QCoro::Task<RecordEntry> RecordsNotifier::commitRecordComplete(RecordCommit c) {
    std::function<QCoro::Task<RecordEntry>()> action = [=, this]() -> QCoro::Task<RecordEntry> {
        const RecordEntry entry = lookup(c.id);
        if (!canTransition(entry, RecordStatus::complete, RecordTransitionAuthority::verifiedAtomicCommit))
            throw RecordOperationError(RecordOperationCode::invalidState);
        const QString root = options_.recordsRoot;
        if (!isStoredRecordFile(root, c.mediaFileName))
            throw RecordOperationError(RecordOperationCode::fileUnavailable);
        // A commit that states 5000 bytes for a file of 4096 stops here, before any state changes.
        if (QFileInfo(resolveRecordPath(root, c.mediaFileName)).size() != c.fileSize)
            throw RecordOperationError(RecordOperationCode::fileSizeMismatch);
        if (c.posterFileName && !isStoredRecordFile(root, *c.posterFileName))
            throw RecordOperationError(RecordOperationCode::fileUnavailable);
        const RecordEntry next = withStatus(entry, RecordStatus::complete,
                                            {.mediaFileName = c.mediaFileName,
                                             .posterFileName = c.posterFileName,
                                             .fileSize = c.fileSize,
                                             .sha256 = c.sha256,
                                             .completedAt = c.completedAt,
                                             .width = c.width,
                                             .height = c.height,
                                             .durationMs = c.durationMs,
                                             .errorCode = std::optional<QString>()});
        // Shown complete only once the metadata says so on disk.
        const std::optional<RecordEntry> previouslyDirty =
            dirtyEntries_.contains(c.id) ? std::optional(dirtyEntries_.value(c.id)) : std::nullopt;
        // Only the dirty set gets the new entry for now, because persist writes from there; the
        // visible list still shows the old status.
        dirtyEntries_.insert(c.id, next);
        std::weak_ptr<bool> alive = alive_;
        std::exception_ptr failure;
        try {
            co_await persist();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Puts back the earlier pending entry, or else the one still shown, so that a later
            // persist writes what the list says and not the commit that failed. The check is
            // needed because persist also throws when the store is gone.
            if (!alive.expired())
                dirtyEntries_.insert(c.id, previouslyDirty.value_or(entry));
            std::rethrow_exception(failure);
        }
        // Not marked dirty, since persist has just written this very entry.
        replaceAt(indexById_.value(c.id), next, false);
        co_return next;
    };
    co_return co_await enqueue(action);
}

QCoro::Task<RecordEntry> RecordsNotifier::retryRecordTransfer(QString id, std::optional<UtcTime> capturedAt) {
    std::function<QCoro::Task<RecordEntry>()> action = [=, this]() -> QCoro::Task<RecordEntry> {
        const RecordEntry entry = lookup(id);
        if (!canTransition(entry, RecordStatus::awaitingTransfer, RecordTransitionAuthority::explicitRetry))
            throw RecordOperationError(RecordOperationCode::invalidState);
        RecordFieldUpdates updates{.errorCode = std::optional<QString>()};
        // A capture time already stored wins over the one passed in.
        if (!entry.capturedAt && capturedAt)
            updates.capturedAt = capturedAt;
        const RecordEntry next = withStatus(entry, RecordStatus::awaitingTransfer, updates);
        replaceAt(indexById_.value(id), next);
        co_await persist();
        co_return next;
    };
    co_return co_await enqueue(action);
}

// The record need not be canceled yet; being allowed to become canceled is enough. An unknown id
// or a record past that point gives false and changes nothing. Media and poster files are not
// deleted here.
QCoro::Task<bool> RecordsNotifier::removeCanceledRecord(QString id) {
    std::function<QCoro::Task<bool>()> action = [=, this]() -> QCoro::Task<bool> {
        const auto it = indexById_.constFind(id);
        if (it == indexById_.cend())
            co_return false;
        const RecordEntry &entry = state()[*it];
        if (entry.status != RecordStatus::canceled && !canTransition(entry, RecordStatus::canceled))
            co_return false;
        QList<RecordEntry> list = state();
        list.removeAt(*it);
        // Dropped from the dirty set so that persist does not write the record it is about to
        // remove.
        dirtyEntries_.remove(id);
        removedIds_.insert(id);
        replaceAll(std::move(list));
        co_await persist();
        co_return true;
    };
    co_return co_await enqueue(action);
}

// Deletes what it can and counts the rest. Given a finished record, one still in progress and an
// unknown id, the result is 1 deleted and 1 failed, as unknown ids are not counted. The loop over
// state() never suspends, so the list cannot change under it.
QCoro::Task<RecordsDeleteResult> RecordsNotifier::deleteRecordsByIds(QSet<QString> ids) {
    std::function<QCoro::Task<RecordsDeleteResult>()> action = [=,
                                                                this]() -> QCoro::Task<RecordsDeleteResult> {
        const QString root = options_.recordsRoot;
        RecordsDeleteResult result;
        QList<RecordEntry> next;
        bool changed = false;
        for (const RecordEntry &entry : state()) {
            if (!ids.contains(entry.id)) {
                next.append(entry);
                continue;
            }
            if (!isFinishedStatus(entry.status)) {
                next.append(entry);
                ++result.failedCount;
                continue;
            }
            try {
                // A poster may already be absent. A media file may be absent only when the record
                // is known as missingFile; for other records its absence throws and is sorted out
                // in the handler below.
                if (entry.posterFileName)
                    deleteRecordFile(root, *entry.posterFileName, true);
                if (entry.mediaFileName)
                    deleteRecordFile(root, *entry.mediaFileName, entry.status == RecordStatus::missingFile);
                dirtyEntries_.remove(entry.id);
                removedIds_.insert(entry.id);
                ++result.deletedCount;
                changed = true;
            } catch (const std::exception &e) {
                ++result.failedCount;
                log_.warning(QStringLiteral("Could not delete the files of Record ") + entry.id,
                             QString::fromUtf8(e.what()));
                // Tells a file that has vanished from one that could not be deleted. A vanished
                // one turns a complete record into missingFile, so a second delete request accepts
                // the absence and succeeds. If even this check throws, the record stays as it was.
                bool gone = false;
                try {
                    gone = entry.status == RecordStatus::complete && entry.mediaFileName &&
                           entityTypeOf(resolveRecordPath(root, *entry.mediaFileName)) == EntityType::none;
                } catch (const std::exception &) {
                    gone = false;
                }
                if (gone) {
                    const RecordEntry missing = withStatus(entry, RecordStatus::missingFile);
                    dirtyEntries_.insert(missing.id, missing);
                    next.append(missing);
                    changed = true;
                } else {
                    next.append(entry);
                }
            }
        }
        if (changed) {
            // Files go before metadata. If the program ends in between, the next start finds a
            // complete record without its file and marks it missingFile.
            replaceAll(std::move(next));
            co_await persist();
        }
        co_return result;
    };
    co_return co_await enqueue(action);
}

// Answers whether a complete record's file is there and, when it is not, marks the record
// missingFile before returning. Because that runs through enqueue, this must not be awaited from
// inside a mutation.
QCoro::Task<bool> RecordsNotifier::isRecordMediaAvailable(QString id) {
    co_await loaded_;
    if (mediaCheckDelay_) {
        std::weak_ptr<bool> alive = alive_;
        const std::function<QCoro::Task<>(QString)> delay = mediaCheckDelay_;
        co_await delay(id);
        if (alive.expired())
            co_return false;
    }
    const auto checked = recordById(id);
    if (!checked || checked->status != RecordStatus::complete || !checked->mediaFileName)
        co_return false;
    // A name that fails the path checks names no file of ours. It is not marked missing either: an
    // entry with such a name cannot be written.
    if (!recordPathIfSafe(options_.recordsRoot, *checked->mediaFileName))
        co_return false;
    const bool present = isStoredRecordFile(options_.recordsRoot, *checked->mediaFileName);
    if (!present) {
        const RecordEntry entry = *checked;
        std::function<QCoro::Task<bool>()> action = [=, this]() -> QCoro::Task<bool> {
            // The record may have been deleted or changed while this action waited its turn, so it
            // is marked only if it still equals the entry that was checked.
            const auto current = recordById(id);
            if (current && *current == entry) {
                replaceAt(indexById_.value(id), withStatus(entry, RecordStatus::missingFile));
                co_await persist();
            }
            co_return true;
        };
        co_await enqueue(action);
    }
    const auto now = recordById(id);
    co_return present &&now &&*now == *checked;
}

// Callers arriving during a check share it, along with its error. After a check starts, new calls
// return at once until 5 seconds have passed: at 4.9 seconds nothing happens, at 5.0 a new check
// runs. A failed check counts too.
QCoro::Task<> RecordsNotifier::refreshRecordAvailability() {
    if (runningAvailabilityRefresh_ && !runningAvailabilityRefresh_->isCompleted()) {
        const Completer<> running = *runningAvailabilityRefresh_;
        co_await running;
        co_return;
    }
    const UtcTime now = options_.clock();
    if (lastAvailabilityRefresh_ &&
        now.micros() - lastAvailabilityRefresh_->micros() < availabilityRefreshMicros)
        co_return;
    lastAvailabilityRefresh_ = now;
    // The local copy shares its completion with the member, so the code after the await can finish
    // it even when the store is gone.
    Completer<> running;
    runningAvailabilityRefresh_ = running;
    std::exception_ptr error;
    try {
        co_await checkCompleteRecordFiles();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        running.completeError(error);
        std::rethrow_exception(error);
    }
    running.complete();
}

QCoro::Task<> RecordsNotifier::checkCompleteRecordFiles() {
    std::weak_ptr<bool> alive = alive_;
    co_await loaded_;
    // Ids are copied first because isRecordMediaAvailable may replace the list during the loop. An
    // id deleted meanwhile simply yields false.
    QStringList ids;
    for (const RecordEntry &entry : state())
        if (entry.status == RecordStatus::complete)
            ids.append(entry.id);
    for (qsizetype start = 0; start < ids.size(); start += fileCheckChunk) {
        if (alive.expired() || disposed_)
            co_return;
        for (qsizetype i = start; i < std::min(ids.size(), start + fileCheckChunk); ++i)
            co_await isRecordMediaAvailable(ids[i]);
        co_await yieldToEventLoop();
    }
}

// Takes its place behind the mutations already queued, so their changes are covered, and it
// retries what an earlier failed write left behind.
QCoro::Task<> RecordsNotifier::flushRecords() {
    std::function<QCoro::Task<bool>()> action = [this]() -> QCoro::Task<bool> {
        if (!dirtyEntries_.isEmpty() || !removedIds_.isEmpty())
            co_await persist();
        co_return true;
    };
    co_await enqueue(action);
}

// Results follow the order of the store, not of the set; unknown ids are left out.
QList<RecordEntry> RecordsNotifier::recordsWithIds(const QSet<QString> &ids) const {
    QList<RecordEntry> out;
    for (const RecordEntry &entry : state())
        if (ids.contains(entry.id))
            out.append(entry);
    return out;
}

std::optional<RecordEntry> RecordsNotifier::recordById(const QString &id) const {
    const auto it = indexById_.constFind(id);
    if (it == indexById_.cend())
        return std::nullopt;
    return state()[*it];
}

RecordEntry RecordsNotifier::findRecordOrThrow(const QString &id) const {
    if (auto entry = recordById(id))
        return *entry;
    throw WebcamProtocolError(404, QStringLiteral("artifact-not-found"));
}
