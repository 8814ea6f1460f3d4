/*
 * Carries out what the user does to records on a page: picking, opening, sharing, saving and
 * deleting them, and canceling or retrying their transfers. An action starts from an index into
 * the list the page last set or from the selected ids, asks the store for its current entry and
 * file, then hands the path to the platform or a worker-thread copy and reports through the page
 * host. The selection is the notifier's state and is replaced as a whole. Since the object may be
 * destroyed while an action is suspended, actions hold a weak copy of alive_ and test it after a
 * co_await.
 */
#include "records/record_actions.h"

#include "core/app_container.h"
#include "core/platform.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "platform/desktop_record_files.h"
#include "records/artifact_transfer_service.h"
#include "records/record_export.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records/worker_thread.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QFileInfo>

namespace {

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// Every kind other than photo counts as video here and gets ".mp4".
QString mediaSuffix(RecordKind kind) {
    return kind == RecordKind::photo ? QStringLiteral(".jpg") : QStringLiteral(".mp4");
}

// The strings are taken by value and captured by copy, so the worker does not depend on the
// caller's variables. The returned true carries no information: a failed copy is reported by
// exception, which the callers catch.
QCoro::Task<> copyInWorker(QString source, QString target) {
    std::function<bool()> work = [source, target] {
        copyFileReplacing(source, target);
        return true;
    };
    co_await runInWorkerThread(work);
}

// The short name shown in messages: "/data/Photos" gives "Photos". A root such as "/" has no last
// part, so the whole path in native form is shown instead.
QString folderName(const QString &folder) {
    const QString name = QDir(folder).dirName();
    return name.isEmpty() ? QDir::toNativeSeparators(folder) : name;
}

} // namespace

// Moves the record first and the lease item last. All conditions are checked before anything
// changes, and a throw on the way leaves the lease item as it was.
QCoro::Task<> retryIncomingArtifact(ArtifactTransferService &transfers, QString sessionId,
                                    QString artifactId) {
    const ArtifactTransferLease lease = transfers.findLeaseOrThrow(sessionId);
    // The iterator points into the local lease, which is const and lives as long as the coroutine,
    // so it stays valid for the checks below.
    const auto item = lease.items.constFind(artifactId);
    // The test against cend has to come before the two that read through item, because an unknown
    // artifact id gives no item to read.
    if (lease.role != ArtifactTransferLeaseRole::receivingController || item == lease.items.cend() ||
        item->status != ArtifactTransferStatus::failed || !item->retryAvailable ||
        transfers.isLeaseExpired(lease))
        throw protocolError(409, "artifact-not-ready");
    // Throws when the store has no such record, before either the record or the lease item has
    // been touched.
    const RecordEntry record = transfers.records().findRecordOrThrow(artifactId);
    // A record that failed before its capture time was known cannot wait for a transfer yet: only the
    // lease item moves, and the next prepare moves the record with the manifest's capture time.
    if (record.capturedAt) {
        try {
            co_await transfers.records().retryRecordTransfer(artifactId);
        } catch (const RecordOperationError &e) {
            // The record was found above, but it can be deleted before the retry reaches it, so
            // that case keeps its own 404 and every other refusal becomes a 409.
            if (e.code() == RecordOperationCode::notFound)
                throw protocolError(404, "artifact-not-found");
            throw protocolError(409, "artifact-not-ready");
        }
    }
    transfers.setTransferStatus(sessionId, artifactId, true, ArtifactTransferStatus::awaitingTransfer,
                                std::nullopt, 0.0);
}

// Returns a copy, so a caller can go on using its session id across a co_await while the service's
// list changes. When several receiving leases hold the record, the first in list order wins.
std::optional<ArtifactTransferLease> receivingLeaseOf(const QList<ArtifactTransferLease> &leases,
                                                      const QString &recordId) {
    for (const ArtifactTransferLease &lease : leases)
        if (lease.role == ArtifactTransferLeaseRole::receivingController && lease.items.contains(recordId))
            return lease;
    return std::nullopt;
}

// An incomplete record is reported as notComplete whatever its name is. The suffix test is
// case-sensitive: for a photo, "a.jpg" passes while "a.JPG" and "a.jpeg" give wrongExtension.
std::optional<OpenRefusal> openRefusalOf(const RecordEntry &record) {
    if (record.status != RecordStatus::complete || !record.mediaFileName)
        return OpenRefusal::notComplete;
    if (!record.mediaFileName->endsWith(mediaSuffix(record.kind)))
        return OpenRefusal::wrongExtension;
    return std::nullopt;
}

RecordActions::RecordActions(Dependencies dependencies, Options options)
    : StateNotifier(RecordSelection{}), deps_(std::move(dependencies)), options_(std::move(options)) {}

// Drops the only strong reference before any member is destroyed, so the weak copies held by
// suspended actions expire. Code that keeps a shared_ptr to this flag would make those actions
// believe the object still exists.
RecordActions::~RecordActions() {
    alive_.reset();
}

// The callback below keeps a reference to the transfer service, and so does Dependencies, so the
// container's services have to outlive the returned object.
std::unique_ptr<RecordActions> RecordActions::create(AppContainer &container) {
    ArtifactTransferService &transfers = container.get<ArtifactTransferService>();
    Dependencies deps{container.get<RecordsNotifier>(), transfers, std::make_shared<DesktopRecordFiles>()};
    Options options;
    // Reaches the session coordinator through the transfers, which it is wired into once it is made.
    options.markArtifactHandled = [&transfers](const QString &artifactId) {
        return transfers.markArtifactHandled(artifactId);
    };
    return std::make_unique<RecordActions>(deps, options);
}

// ---- Helpers --------------------------------------------------------------------------------------------

std::optional<RecordEntry> RecordActions::visibleAt(int index) const {
    // The index comes from the page and may be out of date once setVisibleRecords has replaced the
    // list, so one outside it gives none. The entry is returned as a copy and survives a later
    // replacement.
    if (index < 0 || index >= visible_.size())
        return std::nullopt;
    return visible_[index];
}

// False also when no page was ever set, so callers may use page_ right after a true result.
bool RecordActions::mounted() const {
    return page_ && page_->isMounted();
}

// With no mounted page the text is dropped, so a caller that needs a trace has to log it as well.
void RecordActions::showError(const QString &text) const {
    if (mounted())
        page_->showError(text);
}

void RecordActions::showMessage(const QString &text, std::optional<SnackBarAction> action) const {
    if (mounted())
        page_->showMessage(text, std::move(action));
}

// The action captures the shared platform and the folder, not this object, so a snack bar still on
// screen works after the actions are destroyed.
SnackBarAction RecordActions::openFolderAction(const QString &folder) const {
    std::shared_ptr<RecordFilePlatform> platform = deps_.platform;
    return {currentTranslations().actions().open(), [platform, folder] { platform->openFolder(folder); }};
}

SnackBarAction RecordActions::openGalleryAction() const {
    std::shared_ptr<RecordFilePlatform> platform = deps_.platform;
    return {currentTranslations().actions().open(), [platform] { platform->openGallery(); }};
}

bool RecordActions::desktop() const {
    return options_.isDesktop ? options_.isDesktop() : isDesktop();
}

void RecordActions::setSelection(bool mode, QSet<QString> ids) {
    setState(RecordSelection{mode, std::move(ids)});
}

// ---- Selection ------------------------------------------------------------------------------------------

QCoro::Task<> RecordActions::tapRecord(int index) {
    // The mode is read at the moment of the tap: the same tap toggles a record in selection mode
    // and opens its file outside it.
    if (state().selectionMode) {
        toggleRecordSelection(index);
        co_return;
    }
    co_await openRecordFile(index);
}

// The first long press starts selection mode with just this record. Further ones only add:
// pressing a selected record again leaves it selected, unlike toggleRecordSelection. Records in an
// unfinished status cannot be selected.
void RecordActions::longPressRecord(int index) {
    const auto record = visibleAt(index);
    if (!record || !isFinishedStatus(record->status))
        return;
    if (state().selectionMode) {
        if (!state().selectedIds.contains(record->id)) {
            QSet<QString> ids = state().selectedIds;
            ids.insert(record->id);
            setSelection(true, std::move(ids));
        }
        return;
    }
    setSelection(true, {record->id});
    if (mounted())
        page_->hideSnackBar();
}

void RecordActions::toggleRecordSelection(int index) {
    const auto record = visibleAt(index);
    if (!record || !isFinishedStatus(record->status))
        return;
    QSet<QString> ids = state().selectedIds;
    // QSet::remove tells whether the id was there, so one call both tests and deselects. Taking
    // out the last id ends selection mode instead of leaving it on with nothing selected.
    if (ids.remove(record->id)) {
        if (ids.isEmpty()) {
            leaveSelectionMode();
            return;
        }
    } else {
        ids.insert(record->id);
    }
    setSelection(state().selectionMode, std::move(ids));
}

// Builds the set anew from the visible list, so selected ids that are no longer shown drop out. An
// empty result does not end the mode here, unlike in invertRecordSelection.
void RecordActions::selectAllRecords() {
    QSet<QString> ids;
    for (const RecordEntry &record : visible_)
        if (isFinishedStatus(record.status))
            ids.insert(record.id);
    setSelection(state().selectionMode, std::move(ids));
}

// With finished records A, B and C shown and A and B selected, the result is C. With all three
// selected nothing is left, and selection mode ends.
void RecordActions::invertRecordSelection() {
    QSet<QString> ids;
    for (const RecordEntry &record : visible_)
        if (isFinishedStatus(record.status) && !state().selectedIds.contains(record.id))
            ids.insert(record.id);
    if (ids.isEmpty()) {
        leaveSelectionMode();
        return;
    }
    setSelection(state().selectionMode, std::move(ids));
}

void RecordActions::enterSelectionMode() {
    // Without this return, entering the mode a second time would clear what is already selected.
    if (state().selectionMode)
        return;
    setSelection(true, {});
    if (mounted())
        page_->hideSnackBar();
}

// The state is cleared before the signal, so a listener that reads it finds the mode off and no
// ids. The signal goes out even when the mode was already off.
void RecordActions::leaveSelectionMode() {
    setSelection(false, {});
    Q_EMIT selectionLeft();
}

QCoro::Task<> RecordActions::refreshRecordAvailability() {
    co_await deps_.records.refreshRecordAvailability();
}

// ---- Files ------------------------------------------------------------------------------------------------

QCoro::Task<QList<RecordActions::AvailableFile>> RecordActions::availableFiles(QList<RecordEntry> records) {
    // Taken before the first co_await, because afterwards this object may be gone and alive_
    // itself could no longer be read.
    std::weak_ptr<bool> alive = alive_;
    QList<AvailableFile> available;
    for (const RecordEntry &record : records) {
        const bool present = co_await deps_.records.isRecordMediaAvailable(record.id);
        // The empty list returned here looks the same as "no file is there", so a caller has to
        // test its own weak copy before it reads meaning into an empty result.
        if (alive.expired())
            co_return {};
        // Read again after the wait, since the record may have been deleted or changed during the
        // check. Entries without a media name are left out, which is why callers may dereference
        // mediaFileName of a returned record.
        const std::optional<RecordEntry> current = deps_.records.recordById(record.id);
        if (!present || !current || !current->mediaFileName)
            continue;
        if (auto path = recordPathIfSafe(deps_.records.recordsRoot(), *current->mediaFileName))
            available.append({*current, std::move(*path)});
    }
    co_return available;
}

QCoro::Task<std::optional<RecordActions::AvailableFile>> RecordActions::availableFileAt(int index) {
    const auto shown = visibleAt(index);
    if (!shown)
        co_return std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    const QList<RecordEntry> one{*shown};
    const QList<AvailableFile> available = co_await availableFiles(one);
    // Has to come before the empty check: a destroyed object also yields an empty list, and
    // showing the error would then use a page that is gone.
    if (alive.expired())
        co_return std::nullopt;
    if (available.isEmpty()) {
        showError(currentTranslations().records().fileUnavailable());
        co_return std::nullopt;
    }
    co_return available.first();
}

QCoro::Task<> RecordActions::openRecordFile(int index) {
    const auto shown = visibleAt(index);
    if (!shown)
        co_return;
    // The store's own entry decides, not what the page last drew.
    const auto current = deps_.records.recordById(shown->id);
    // An incomplete record ends the tap without a message. A wrong extension passes this point and
    // is reported further down, so a missing file is reported as unavailable first.
    if (!current || openRefusalOf(*current) == OpenRefusal::notComplete)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    const std::optional<AvailableFile> available = co_await availableFileAt(index);
    if (alive.expired() || !available)
        co_return;
    const RecordEntry record = available->record;
    // Checked a second time on the entry fetched after the wait, because its status or name may
    // have changed since the first check.
    if (const auto refusal = openRefusalOf(record)) {
        if (*refusal == OpenRefusal::wrongExtension)
            showError(currentTranslations().records().unsupportedFileType());
        co_return;
    }
    const QString path = available->path;
    // Only the file that was verified goes to another application; one changed since is not it.
    if (QFileInfo(path).size() != record.fileSize.value_or(-1)) {
        log_.warning(QStringLiteral("The file of Record ") + record.id +
                     QStringLiteral(" changed size since it was verified"));
        showError(currentTranslations().records().fileUnavailable());
        co_return;
    }
    if (!deps_.platform->openFile(path)) {
        log_.warning(QStringLiteral("No application opened the file of Record ") + record.id);
        showError(currentTranslations().records().couldNotOpenFile());
    }
}

QCoro::Task<> RecordActions::shareRecordFile(int index) {
    std::weak_ptr<bool> alive = alive_;
    const std::optional<AvailableFile> available = co_await availableFileAt(index);
    if (alive.expired() || !available)
        co_return;
    // Without a page the anchor is an empty rectangle and sharing still goes ahead.
    const QRectF anchor = page_ ? page_->pageRect() : QRectF();
    try {
        const QStringList paths{available->path};
        const ShareResult result = co_await deps_.platform->shareFiles(paths, anchor);
        if (alive.expired())
            co_return;
        // Only the clipboard outcome gets a message; after any other result the action ends
        // quietly.
        if (result == ShareResult::copiedToClipboard)
            showMessage(currentTranslations().common().copiedToClipboard());
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        log_.warning(QStringLiteral("Could not share the file of Record ") + available->record.id,
                     QString::fromUtf8(e.what()));
        showError(currentTranslations().records().saving().couldNotShareFile());
    }
}

QCoro::Task<> RecordActions::saveRecordFile(int index) {
    std::weak_ptr<bool> alive = alive_;
    const std::optional<AvailableFile> available = co_await availableFileAt(index);
    if (alive.expired() || !available)
        co_return;
    const RecordEntry record = available->record;
    const QString source = available->path;
    const auto &texts = currentTranslations().records().saving();
    // On desktop the user picks a target file and a worker copies to it; elsewhere the platform
    // stores the file in the gallery. Closing the save dialog gives no target and ends without a
    // message.
    if (desktop()) {
        const std::optional<QString> target = co_await deps_.platform->askSaveLocation(*record.mediaFileName);
        if (alive.expired() || !target)
            co_return;
        try {
            co_await copyInWorker(source, *target);
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            log_.warning(QStringLiteral("Could not save the file of Record ") + record.id,
                         QString::fromUtf8(e.what()));
            showError(texts.couldNotSaveFile());
            co_return;
        }
        if (alive.expired())
            co_return;
        const QString folder = QFileInfo(*target).absolutePath();
        showMessage(texts.savedTo({.location = folderName(folder)}), openFolderAction(folder));
        co_return;
    }
    try {
        co_await deps_.platform->saveToGallery(source, record.kind);
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        log_.warning(QStringLiteral("Could not save the file of Record ") + record.id +
                         QStringLiteral(" to the gallery"),
                     QString::fromUtf8(e.what()));
        showError(texts.couldNotSaveFileToGallery());
        co_return;
    }
    if (!alive.expired())
        showMessage(texts.savedToGallery(), openGalleryAction());
}

// Deletes at once, with no question asked here, unlike deleteSelectedRecords. A record that the
// store neither deleted nor failed to delete gets no message.
QCoro::Task<> RecordActions::deleteRecordAction(int index) {
    const auto shown = visibleAt(index);
    if (!shown)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    const QSet<QString> ids{shown->id};
    const RecordsDeleteResult result = co_await deps_.records.deleteRecordsByIds(ids);
    if (alive.expired())
        co_return;
    const auto &texts = currentTranslations().records().deleting();
    if (result.deletedCount == 1)
        showMessage(texts.deletedPermanently());
    else if (result.failedCount > 0)
        showError(texts.deleteResult({.deleted = 0, .failed = result.failedCount}));
}

// Selected records without a file are skipped silently as long as at least one file remains.
// Callers stop on an empty list, for which selection mode has already ended here.
QCoro::Task<QList<RecordActions::AvailableFile>> RecordActions::availableSelectedFiles() {
    std::weak_ptr<bool> alive = alive_;
    const QList<RecordEntry> selected = deps_.records.recordsWithIds(state().selectedIds);
    const QList<AvailableFile> files = co_await availableFiles(selected);
    if (!alive.expired() && files.isEmpty())
        leaveSelectionMode();
    co_return files;
}

QCoro::Task<> RecordActions::shareSelectedRecords() {
    std::weak_ptr<bool> alive = alive_;
    const QList<AvailableFile> files = co_await availableSelectedFiles();
    if (alive.expired() || files.isEmpty())
        co_return;
    QStringList paths;
    for (const AvailableFile &file : files)
        paths.append(file.path);
    const QRectF anchor = page_ ? page_->shareButtonRect() : QRectF();
    std::optional<ShareResult> result;
    try {
        result = co_await deps_.platform->shareFiles(paths, anchor);
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        log_.warning(QStringLiteral("Could not share the selected files"), QString::fromUtf8(e.what()));
        leaveSelectionMode();
        showError(currentTranslations().records().saving().couldNotShareSelectedFiles());
        co_return;
    }
    // Dismissing the share sheet keeps the selection, so the user can share again or do something
    // else with it. The result is always set at this point, because the catch block returns.
    if (alive.expired() || *result == ShareResult::dismissed)
        co_return;
    leaveSelectionMode();
    if (*result == ShareResult::copiedToClipboard)
        showMessage(currentTranslations().common().copiedToClipboard());
}

QCoro::Task<> RecordActions::saveSelectedRecords() {
    std::weak_ptr<bool> alive = alive_;
    const QList<AvailableFile> files = co_await availableSelectedFiles();
    if (alive.expired() || files.isEmpty())
        co_return;
    const auto &texts = currentTranslations().records().saving();
    if (!desktop()) {
        int saved = 0;
        // One failure does not stop the rest. With three files and one failure the closing message
        // counts 2, and the error appears only when none was saved.
        for (const AvailableFile &file : files) {
            const RecordEntry &record = file.record;
            try {
                co_await deps_.platform->saveToGallery(file.path, record.kind);
                ++saved;
            } catch (const std::exception &e) {
                log_.warning(QStringLiteral("Could not save the file of Record ") + record.id +
                                 QStringLiteral(" to the gallery"),
                             QString::fromUtf8(e.what()));
            }
            if (alive.expired())
                co_return;
        }
        if (saved == 1)
            showMessage(texts.savedToGallery(), openGalleryAction());
        else if (saved > 1)
            showMessage(texts.savedToGalleryCount({.count = saved}), openGalleryAction());
        else
            showError(texts.couldNotSaveSelectedFilesToGallery());
        leaveSelectionMode();
        co_return;
    }

    const QString folderTitle = currentTranslations().actions().save();
    const std::optional<QString> folder = co_await deps_.platform->askFolder(folderTitle);
    // Canceling the folder dialog keeps the selection, as does canceling the overwrite question
    // below.
    if (alive.expired() || !folder)
        co_return;
    // Each record's target, worked out once for both the question and the copy.
    QList<ExportSource> sources;
    // Built in the order of files, because the copy loop pairs targets[i] with files[i].
    for (const AvailableFile &file : files)
        sources.append({*file.record.mediaFileName, file.path});
    ExportCheck check;
    try {
        check = checkExportTargets(sources, *folder);
    } catch (const std::exception &e) {
        log_.warning(QStringLiteral("Could not prepare saving the selected files"),
                     QString::fromUtf8(e.what()));
        showError(texts.couldNotSaveAllSelectedFiles());
        // Nothing has been written yet, so the selection stays and the user can try another
        // folder.
        co_return;
    }
    const QList<QString> &targets = check.targets;
    const QStringList &conflicts = check.conflicts;
    bool overwrite = false;
    // Without conflicts no question is asked and overwrite stays false, so the targets go through
    // uniqueExportFileName. With conflicts but no mounted page there is nobody to ask, and nothing
    // is saved.
    if (!conflicts.isEmpty()) {
        if (!mounted())
            co_return;
        const QString conflictList = conflicts.join(QLatin1Char('\n'));
        const std::optional<bool> answer = co_await page_->askOverwrite(conflictList);
        if (alive.expired() || !answer)
            co_return;
        overwrite = *answer;
    }
    int saved = 0;
    bool failed = false;
    QSet<QString> written;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const RecordEntry &record = files[i].record;
        try {
            const QString &source = files[i].path;
            if (isSameFile(source, targets[i])) {
                // Saved over itself: the file is already there.
                ++saved;
                continue;
            }
            // Kept beside what is there, and beside what this save wrote under the same name.
            const QString target =
                overwrite && !written.contains(targets[i])
                    ? targets[i]
                    : uniqueExportFileName(QFileInfo(targets[i]).path(), QFileInfo(targets[i]).fileName());
            // Noted before the copy, so the name counts as taken even if the copy fails. If two
            // selected records are both called a.mp4 and overwriting was chosen, the first
            // replaces the existing a.mp4 and the second, finding that name here, gets a unique
            // one instead of wiping out the first.
            written.insert(target);
            co_await copyInWorker(source, target);
            ++saved;
        } catch (const std::exception &e) {
            // The loop goes on with the remaining files after a failure; the flag only holds back
            // the success message, since the error has been shown.
            failed = true;
            log_.warning(QStringLiteral("Could not save the file of Record ") + record.id,
                         QString::fromUtf8(e.what()));
            if (!alive.expired())
                showError(texts.couldNotSaveAllSelectedFiles());
        }
        if (alive.expired())
            co_return;
    }
    if (saved > 0 && !failed) {
        const QString name = folderName(*folder);
        showMessage(saved == 1 ? texts.savedTo({.location = name})
                               : texts.savedToCount({.location = name, .count = saved}),
                    openFolderAction(*folder));
    }
    leaveSelectionMode();
}

QCoro::Task<> RecordActions::deleteSelectedRecords() {
    // A copy taken before the dialog: the records deleted are those selected when the question was
    // asked, even if the selection changes while it is open.
    const QSet<QString> ids = state().selectedIds;
    if (ids.isEmpty() || !mounted())
        co_return;
    std::weak_ptr<bool> alive = alive_;
    const auto &texts = currentTranslations().records().deleting();
    const QString question = texts.deleteSelectedQuestion();
    const QString warning = texts.actionCannotBeUndone();
    const bool confirmed = co_await page_->confirm(question, warning);
    if (alive.expired() || !confirmed)
        co_return;
    const RecordsDeleteResult result = co_await deps_.records.deleteRecordsByIds(ids);
    if (alive.expired())
        co_return;
    const auto &after = currentTranslations().records().deleting();
    // Any failure takes precedence and reports both counts: of three records with one failure, the
    // text gets 2 deleted and 1 failed.
    if (result.failedCount > 0)
        showError(after.deleteResult({.deleted = result.deletedCount, .failed = result.failedCount}));
    else if (result.deletedCount == 1)
        showMessage(after.deletedPermanently());
    else if (result.deletedCount > 1)
        showMessage(after.deletedPermanentlyCount({.count = result.deletedCount}));
    // None deleted and none failed: the records went meanwhile, and there is nothing to report.
    leaveSelectionMode();
}

// Uses availableFiles directly rather than availableFileAt, so a missing file just gives no drag
// and no error message.
QCoro::Task<std::optional<QString>> RecordActions::recordDragFile(int index) {
    const auto shown = visibleAt(index);
    if (!shown)
        co_return std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    const QList<RecordEntry> one{*shown};
    const QList<AvailableFile> available = co_await availableFiles(one);
    if (alive.expired() || available.isEmpty() || !mounted())
        co_return std::nullopt;
    co_return available.first().path;
}

// ---- Transfers --------------------------------------------------------------------------------------------

bool RecordActions::canCancelTransfer(const RecordEntry &record) const {
    // Both views have to allow it: the record must still be waiting or transferring, and its lease
    // item must be neither complete nor canceled. A record without a receiving lease cannot be
    // canceled.
    if (record.status != RecordStatus::awaitingTransfer && record.status != RecordStatus::transferring)
        return false;
    const auto lease = receivingLeaseOf(deps_.transfers.state(), record.id);
    if (!lease)
        return false;
    const ArtifactTransferStatus status = lease->items.value(record.id).status;
    return status != ArtifactTransferStatus::complete && status != ArtifactTransferStatus::canceled;
}

// Tests the same lease conditions as retryIncomingArtifact, which checks them again because the
// lease can expire between showing the button and pressing it.
bool RecordActions::canRetryTransfer(const RecordEntry &record) const {
    if (record.status != RecordStatus::failed)
        return false;
    const auto lease = receivingLeaseOf(deps_.transfers.state(), record.id);
    if (!lease)
        return false;
    const ArtifactTransferItem item = lease->items.value(record.id);
    return item.status == ArtifactTransferStatus::failed && item.retryAvailable &&
           !deps_.transfers.isLeaseExpired(*lease);
}

QCoro::Task<> RecordActions::cancelRecordTransfer(RecordEntry record) {
    if (!canCancelTransfer(record) || !mounted())
        co_return;
    std::weak_ptr<bool> alive = alive_;
    const auto &texts = currentTranslations().transfer();
    const QString question = texts.cancelTransferQuestion();
    const QString warning = texts.incompleteDataDeleted();
    const bool confirmed = co_await page_->confirm(question, warning);
    if (alive.expired() || !confirmed || !mounted())
        co_return;
    // Looked up only after the dialog, since the lease may have ended while the question was open;
    // then there is nothing left to cancel.
    const auto lease = receivingLeaseOf(deps_.transfers.state(), record.id);
    if (!lease)
        co_return;
    try {
        const ArtifactTransferCancelResult result =
            co_await deps_.transfers.cancelIncomingArtifact(lease->sessionId, record.id);
        if (alive.expired())
            co_return;
        // An artifact that was already canceled is marked as handled too, so both outcomes end in
        // the same state.
        if (result == ArtifactTransferCancelResult::canceled ||
            result == ArtifactTransferCancelResult::alreadyCanceled) {
            const bool told = options_.markArtifactHandled && options_.markArtifactHandled(record.id);
            // Reached when no callback is set or it returned false. The flag limits the note to
            // one for the lifetime of this object.
            if (!told && !handledMissingLogged_) {
                handledMissingLogged_ = true;
                log_.info(QStringLiteral("No session coordinator to mark canceled artifacts handled"));
            }
        }
    } catch (const WebcamProtocolError &e) {
        if (!alive.expired())
            showError(currentTranslations().webcamErrors().webcamCommandFailed({.code = e.code()}));
    }
}

// Makes no checks beyond finding the lease; retryIncomingArtifact refuses what may not be retried,
// and its error code is shown to the user.
QCoro::Task<> RecordActions::retryRecordTransferAction(RecordEntry record) {
    const auto lease = receivingLeaseOf(deps_.transfers.state(), record.id);
    if (!lease)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    try {
        // The callee gets the service itself and owns copies of both ids, so a retry under way
        // does not use this object and can finish after it is gone.
        co_await retryIncomingArtifact(deps_.transfers, lease->sessionId, record.id);
    } catch (const WebcamProtocolError &e) {
        if (!alive.expired())
            showError(currentTranslations().webcamErrors().webcamCommandFailed({.code = e.code()}));
    }
}
