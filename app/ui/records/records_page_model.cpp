/*
 * Builds the records page's rows, source chips and selection flags from the records, the paired
 * devices and the selection state. Notifier signals lead to rebuild, which picks the shown
 * records, hands them to the actions and replaces chips and rows; progress changes take a shorter
 * path that edits single cells. User calls go through live() to the actions, whose own changed
 * signal brings the outcome back to rebuild. The chosen source is held in file-wide variables and
 * so outlasts a page. The row cache, the row positions and the set of records with progress
 * describe the same rows and must be refilled together.
 */
#include "ui/records/records_page_model.h"

#include "core/app_container.h"
#include "core/local_device_info.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/snack_bar_action.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "ui/common/device_type_label.h"
#include "ui/common/keyed_list_model.h"
#include "ui/common/record_texts.h"
#include "ui/common/record_thumbnails.h"
#include "ui/common/snack_bars.h"
#include "ui/records/record_drag_source.h"
#include "ui/shell/navigator.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// The user's choice while the app runs, across rebuilds and new pages; never stored.
int chosenIndexMemory = -1;
// Null is also the key of this device, so only chosenIndexMemory tells whether there is a choice;
// the two are set and cleared together.
std::optional<QString> chosenKeyMemory;

void forgetChoice() {
    chosenIndexMemory = -1;
    chosenKeyMemory.reset();
}

const QString allChipKey = QStringLiteral("all");

Logger pageLog() {
    return Logger(QStringLiteral("RecordsPage"));
}

// The prefix keeps a fingerprint from ever equalling the fixed keys of the all chip and of this
// device.
QString chipKey(const RecordSource &source) {
    return source.key ? QStringLiteral("source:") + *source.key : QStringLiteral("thisDevice");
}

} // namespace

bool isVisibleRecord(const RecordEntry &record) {
    return record.status != RecordStatus::canceled;
}

// Gives one source per fingerprint: paired devices in their paired order, then the others as they
// first appear, and this device last. Records from C, this device, B and A with A and B paired
// give A, B, C, this device.
QList<RecordSource> recordSources(const QList<RecordEntry> &visible, const QList<FavoriteDevice> &paired,
                                  DeviceType ownType) {
    QHash<QString, FavoriteDevice> byFingerprint;
    for (const FavoriteDevice &device : paired)
        byFingerprint.insert(device.fingerprint, device);

    QList<RecordSource> sources;
    bool thisDevice = false;
    for (const RecordEntry &record : visible) {
        if (!record.captureFingerprint) {
            thisDevice = true;
            continue;
        }
        const QString &key = *record.captureFingerprint;
        // Only the first record of a source gets past this point, so it alone can supply the
        // fallback name.
        if (std::any_of(sources.cbegin(), sources.cend(),
                        [&](const RecordSource &s) { return s.key == key; }))
            continue;
        RecordSource source{key, {}, std::nullopt};
        const auto device = byFingerprint.constFind(key);
        if (device != byFingerprint.cend()) {
            // An edited alias wins even when it is empty; the name then falls back to the record's
            // alias below, while the device type is kept.
            source.name = device->editedAlias.value_or(device->alias);
            source.deviceType = device->deviceType;
        }
        // Unpaired, or paired under an empty name: the newest record's alias names it.
        if (source.name.isEmpty())
            source.name = record.captureAlias.value_or(QString());
        if (source.name.isEmpty())
            source.name = currentTranslations().devices().unknownDevice();
        sources.append(source);
    }

    qsizetype position = 0;
    // Moves the paired sources to the front. position counts those already placed, and a move
    // shifts the sources in between by one without changing their order. A paired device with no
    // visible record gets no source.
    for (const FavoriteDevice &device : paired) {
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&](const RecordSource &s) { return s.key == device.fingerprint; });
        if (found == sources.end())
            continue;
        const qsizetype at = found - sources.begin();
        if (at > position)
            sources.move(at, position);
        ++position;
    }
    if (thisDevice)
        sources.append(RecordSource{std::nullopt, deviceTypeLabel(DeviceType::thisDevice), ownType});
    return sources;
}

// Never fewer than two columns. A width of 800 with padding leaves 780, and (780 + 111) / 220 is
// 4.05, so four columns; the third column appears at a width of 569. The lower bound of 0 covers a
// view narrower than its padding.
int recordsGridColumns(double width, bool handheldCompact) {
    const double padding = handheldCompact ? 0 : 10;
    const double room = std::max(0.0, width - 2 * padding);
    return std::max(2, int(std::floor((room + 111) / 220)));
}

// What the actions need of the page: the container's snack bars and dialogs, and the anchors the view
// last handed over.
class RecordsPageModel::Host : public RecordsPageHost {
public:
    Host(RecordsPageModel *page, AppContainer &container) : page_(page), container_(container) {}

    // The actions share the host, so it can outlive the page; the guarded pointer then turns this
    // false.
    bool isMounted() const override { return !page_.isNull(); }
    void showError(const QString &text) override {
        if (SnackBarMessenger *bars = messenger())
            bars->showErrorSnackBar(text);
    }
    void showMessage(const QString &text, std::optional<SnackBarAction> action) override {
        if (SnackBarMessenger *bars = messenger())
            bars->showMessage(text, std::move(action));
    }
    void hideSnackBar() override {
        if (SnackBarMessenger *bars = messenger())
            bars->dismiss();
    }
    // A dialog closed without an answer counts as a refusal.
    QCoro::Task<bool> confirm(QString title, QString text) override {
        const QVariantMap properties{{QStringLiteral("title"), title}, {QStringLiteral("message"), text}};
        const QString source = QStringLiteral("common/ConfirmDialog.qml");
        const std::optional<QVariant> answer =
            co_await container_.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        co_return answer && answer->toBool();
    }
    // Three outcomes: true or false as answered, and no value when the dialog closed without an
    // answer, so the caller can tell that from a false.
    QCoro::Task<std::optional<bool>> askOverwrite(QString names) override {
        const QVariantMap properties{{QStringLiteral("message"), names}};
        const QString source = QStringLiteral("records/OverwriteFilesDialog.qml");
        const std::optional<QVariant> answer =
            co_await container_.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        if (!answer || !answer->isValid())
            co_return std::nullopt;
        co_return answer->toBool();
    }
    QRectF pageRect() const override { return tileRect; }
    QRectF shareButtonRect() const override { return shareButton; }

    QRectF tileRect;
    QRectF shareButton;

private:
    // None once the app is shutting down: a late message has nowhere to go, and must not throw into QML.
    SnackBarMessenger *messenger() {
        return container_.isDisposed() ? nullptr : &container_.get<SnackBarMessenger>();
    }

    QPointer<RecordsPageModel> page_;
    AppContainer &container_;
};

// The order must match the values recordRow returns, since rows are plain lists matched by
// position. updateProgress finds its column here by name.
QList<QByteArray> RecordsPageModel::recordRoles() {
    return {"key",        "mediaKind",        "isVideo",      "status",      "broken",    "title",
            "subtitle",   "gridTitle",        "gridSubtitle", "statusLabel", "mediaFile", "posterFile",
            "durationMs", "transferProgress", "selected",     "finished",    "menu",      "draggable"};
}

// Computes one row from the record and the page's state for it. The shown status can differ from
// the stored one, and the broken flag, labels, size and draggable flag follow the shown one.
QVariantList recordRow(const RecordEntry &record, const QString &recordsRoot, const RecordRowState &state) {
    const std::optional<QString> media = recordFile(recordsRoot, record);
    const std::optional<QString> poster = recordPosterFile(recordsRoot, record);
    RecordStatus status = effectiveRecordStatus(record);
    // A name the path checks refuse has no file to show either.
    if (status == RecordStatus::complete && !media)
        status = RecordStatus::missingFile;
    const bool broken = status == RecordStatus::failed || status == RecordStatus::missingFile;
    const QString title = recordTitle(record);
    const QString statusLabel = recordStatusLabel(status);
    const FileType type = fileTypeOf(record.kind);
    // A broken record shows its status as the grid title. The grid subtitle is the file size only
    // for a complete record of known size, otherwise the status again. A progress of -1 means
    // there is none, and the finished flag reads the stored status.
    return {record.id,
            int(type),
            type == FileType::video,
            int(status),
            broken,
            title,
            recordSubtitle(record, state.sourceName),
            broken ? statusLabel : title,
            status == RecordStatus::complete && record.fileSize ? formatFileSize(*record.fileSize)
                                                                : statusLabel,
            statusLabel,
            media.value_or(QString()),
            poster.value_or(QString()),
            record.durationMs ? QVariant(int(*record.durationMs)) : QVariant(),
            state.transferProgress.value_or(-1.0),
            state.selected,
            isFinishedStatus(record.status),
            state.menu,
            state.desktop && status == RecordStatus::complete && media.has_value()};
}

namespace {

// A record that can be opened, saved and shared: complete with a media file name.
bool isOpenableRecord(const RecordEntry &record) {
    return record.status == RecordStatus::complete && record.mediaFileName.has_value();
}

} // namespace

// Without a container the sources stay unset and the page stays empty. Exceptions from the setup
// are caught here, so QML still gets an object.
RecordsPageModel::RecordsPageModel(QObject *parent)
    : QObject(parent), chips_(new KeyedListModel({"key", "label", "iconName", "selected"}, this)),
      recordRows_(new KeyedListModel(recordRoles(), this)) {
    AppContainer *container = AppContainer::global();
    if (!container)
        return;
    try {
        container_ = container;
        ownedActions_ = RecordActions::create(*container);
        actions_ = ownedActions_.get();
        connectSources();
    } catch (...) {
        pageLog().severe(QStringLiteral("The records page cannot read the app's state"),
                         errorText(std::current_exception()));
        // An empty page that never rebuilds and whose actions do nothing.
        container_ = nullptr;
        // The setup may have failed halfway with some signals already connected. rebuild stops on
        // missing records, and live() returns the cleared actions_ when there is no container.
        records_ = nullptr;
        actions_ = nullptr;
    }
}

// Takes over the given actions, or creates them when null. Unlike QML's constructor it lets
// exceptions through.
RecordsPageModel::RecordsPageModel(AppContainer &container, std::unique_ptr<RecordActions> actions,
                                   QObject *parent)
    : QObject(parent), container_(&container),
      chips_(new KeyedListModel({"key", "label", "iconName", "selected"}, this)),
      recordRows_(new KeyedListModel(recordRoles(), this)) {
    ownedActions_ = actions ? std::move(actions) : RecordActions::create(container);
    actions_ = ownedActions_.get();
    connectSources();
}

// The caller keeps the actions, which must outlive the page because the destructor still uses
// them. This path sets no container, progress or host, which is why later code tests for them.
RecordsPageModel::RecordsPageModel(RecordsNotifier &records, FavoriteDevicesNotifier &paired,
                                   RecordActions &actions, DeviceType ownType, QObject *parent)
    : QObject(parent), records_(&records), paired_(&paired), actions_(&actions), ownType_(ownType),
      chips_(new KeyedListModel({"key", "label", "iconName", "selected"}, this)),
      recordRows_(new KeyedListModel(recordRoles(), this)) {
    dragSource_ = new RecordDragSource(*actions_, this);
    ready_ = records.isReady();
    connect(records_, &Notifier::changed, this, &RecordsPageModel::rebuild);
    connect(paired_, &Notifier::changed, this, &RecordsPageModel::rebuild);
    connect(actions_, &Notifier::changed, this, &RecordsPageModel::rebuild);
    rebuild();
}

RecordsPageModel::~RecordsPageModel() {
    // Expires the weak pointer held by watchLoading, so a load that ends later does not touch the
    // destroyed page.
    alive_.reset();
    // The page is gone: selection mode ends with it.
    if (actions_ && !ownedActions_) {
        // Leaving selection mode can emit changed, which would otherwise run rebuild on a page
        // being destroyed.
        disconnect(actions_, nullptr, this, nullptr);
        const RecordSelection &selection = actions_->state();
        if (selection.selectionMode || !selection.selectedIds.isEmpty())
            actions_->leaveSelectionMode();
    }
    if (ownedActions_)
        ownedActions_->setPage(nullptr);
    // The drag source holds a reference to the actions. As a child object it would be deleted only
    // after the members, ownedActions_ among them, so it has to go first.
    delete dragSource_;
    dragSource_ = nullptr;
}

// Needs container_ and actions_ set. The pointers, the host and the drag source are filled in
// before any signal is connected, and the first rebuild comes last because it reads them.
void RecordsPageModel::connectSources() {
    AppContainer &container = *container_;
    records_ = &container.get<RecordsNotifier>();
    paired_ = &container.get<FavoriteDevicesNotifier>();
    transfers_ = &container.get<ArtifactTransferService>();
    progress_ = &container.get<TransferProgressNotifier>();
    settings_ = &container.get<SettingsNotifier>();
    ownType_ = localDeviceInfo(container.deviceRawInfo()).deviceType;
    host_ = std::make_shared<Host>(this, container);
    actions_->setPage(host_);
    dragSource_ = new RecordDragSource(*actions_, this);
    ready_ = records_->isReady();
    filePreviews_ = settings_->state().filePreviews;
    for (Notifier *source : std::initializer_list<Notifier *>{records_, paired_, transfers_, actions_})
        connect(source, &Notifier::changed, this, &RecordsPageModel::rebuild);
    // Progress has a slot of its own that edits single cells instead of rebuilding the page.
    connect(progress_, &Notifier::changed, this, &RecordsPageModel::updateProgress);
    connect(settings_, &Notifier::changed, this, &RecordsPageModel::updateFilePreviews);
    // Every row's texts are in the language they were made in.
    connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, this, [this] {
        // The cache compares records and states but not the language, so without clearing it the
        // old texts would be reused.
        rows_.clear();
        rebuild();
    });
    rebuild();
    if (!ready_)
        detachTask(watchLoading(), pageLog(), QStringLiteral("Watching the records store's loading"));
}

// Waits for the records to load, then notes whether that worked and rebuilds. Only locals are used
// until the weak pointer shows that the page still exists.
QCoro::Task<> RecordsPageModel::watchLoading() {
    std::weak_ptr<bool> alive = alive_;
    RecordsNotifier *records = records_;
    bool failed = false;
    try {
        co_await records->initialized();
    } catch (...) {
        failed = true;
    }
    if (alive.expired())
        co_return;
    ready_ = records_->isReady();
    loadFailed_ = failed;
    rebuild();
}

void RecordsPageModel::forgetChosenSource() {
    forgetChoice();
}

// The setting is not part of the rows, so a signal is enough and nothing is rebuilt.
void RecordsPageModel::updateFilePreviews() {
    const bool value = settings_->state().filePreviews;
    if (value == filePreviews_)
        return;
    filePreviews_ = value;
    Q_EMIT changed();
}

// Hiding the tab ends selection mode; showing it again checks which records still have their
// files. A repeated value does neither.
void RecordsPageModel::setTabShown(bool shown) {
    if (shown == tabShown_)
        return;
    tabShown_ = shown;
    if (!shown)
        requestRecordsRebuild();
    else if (live())
        detachTask(refreshAvailability(), pageLog(), QStringLiteral("Record availability refresh"));
    Q_EMIT changed();
}

// A failure is only written to the debug output, and the page keeps the rows it has.
QCoro::Task<> RecordsPageModel::refreshAvailability() {
    try {
        co_await actions_->refreshRecordAvailability();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Record availability refresh failed: ") +
                                  errorText(std::current_exception());
    }
}

// Ends selection mode and clears the selection; it does not rebuild by itself. A rebuild follows
// from the changed signal of the actions, and with nothing selected the call has no effect.
void RecordsPageModel::requestRecordsRebuild() {
    if (!live())
        return;
    const RecordSelection &selection = live()->state();
    if (selection.selectionMode || !selection.selectedIds.isEmpty())
        live()->leaveSelectionMode();
}

// rebuild calls this halfway through its work, where ending the selection could start a second
// rebuild inside the first. The timer moves it to the event loop, and the flag merges repeated
// requests into one.
void RecordsPageModel::schedulePrune() {
    if (pruneScheduled_)
        return;
    pruneScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a rebuild caused by the next call can schedule again.
        pruneScheduled_ = false;
        requestRecordsRebuild();
    });
}

void RecordsPageModel::runAction(QCoro::Task<> task, const QString &what) {
    detachTask(std::move(task), pageLog(), what);
}

// Lists the entries the record allows at this moment; menuAction checks a choice against the same
// list. Callers test live() first, as actions_ is used here without a check.
QStringList RecordsPageModel::menuOf(const RecordEntry &record) const {
    QStringList menu;
    if (actions_->canRetryTransfer(record))
        menu << QStringLiteral("retry");
    if (actions_->canCancelTransfer(record))
        menu << QStringLiteral("cancelTransfer");
    if (isOpenableRecord(record))
        menu << QStringLiteral("open") << QStringLiteral("save") << QStringLiteral("share");
    if (isFinishedStatus(record.status))
        menu << QStringLiteral("delete");
    return menu;
}

void RecordsPageModel::enterSelectionMode() {
    if (live())
        live()->enterSelectionMode();
}

void RecordsPageModel::closeSelection() {
    requestRecordsRebuild();
}

// The index refers to the list rebuild last gave to setVisibleRecords, here and in the other calls
// that take one.
void RecordsPageModel::tapRecord(int index) {
    if (live())
        runAction(live()->tapRecord(index), QStringLiteral("Opening a record"));
}

void RecordsPageModel::longPressRecord(int index) {
    if (live())
        live()->longPressRecord(index);
}

void RecordsPageModel::toggleSelectedRecord(int index) {
    if (live())
        live()->toggleRecordSelection(index);
}

void RecordsPageModel::selectAllRecords() {
    if (live())
        live()->selectAllRecords();
}

void RecordsPageModel::invertRecordSelection() {
    if (live())
        live()->invertRecordSelection();
}

// The flag comes from the last rebuild and stops a call that arrives while the action is not
// offered.
void RecordsPageModel::saveSelected() {
    if (live() && saveShareAllowed_)
        runAction(live()->saveSelectedRecords(), QStringLiteral("Saving the selected records"));
}

void RecordsPageModel::shareSelected(QRectF anchorInWindow) {
    if (!live() || !saveShareAllowed_)
        return;
    // Stored before the task starts, because the actions read it back through shareButtonRect.
    if (host_)
        host_->shareButton = anchorInWindow;
    runAction(live()->shareSelectedRecords(), QStringLiteral("Sharing the selected records"));
}

void RecordsPageModel::deleteSelected() {
    if (live() && deleteAllowed_)
        runAction(live()->deleteSelectedRecords(), QStringLiteral("Deleting the selected records"));
}

void RecordsPageModel::menuAction(int index, const QString &entry, QRectF tileRectInWindow) {
    if (!live() || index < 0 || index >= shown_.size())
        return;
    // A copy, since an action can change the records and lead to a rebuild that replaces shown_.
    const RecordEntry record = shown_.at(index);
    // Only what the record's menu offers now.
    if (!menuOf(record).contains(entry))
        return;
    if (entry == u"retry") {
        runAction(live()->retryRecordTransferAction(record), QStringLiteral("Retrying a transfer"));
    } else if (entry == u"cancelTransfer") {
        runAction(live()->cancelRecordTransfer(record), QStringLiteral("Canceling a transfer"));
    } else if (entry == u"open") {
        runAction(live()->openRecordFile(index), QStringLiteral("Opening a record"));
    } else if (entry == u"save") {
        runAction(live()->saveRecordFile(index), QStringLiteral("Saving a record"));
    } else if (entry == u"share") {
        if (host_)
            host_->tileRect = tileRectInWindow;
        runAction(live()->shareRecordFile(index), QStringLiteral("Sharing a record"));
    } else if (entry == u"delete") {
        runAction(live()->deleteRecordAction(index), QStringLiteral("Deleting a record"));
    }
}

// The index counts sources, not chips, so the all chip has no index here: a value out of range,
// such as -1, chooses all. The selection ends first because its records may not be shown under the
// new source.
void RecordsPageModel::selectRecordSource(int index) {
    if (!live())
        return;
    requestRecordsRebuild();
    if (sources_.size() < 2 || index < 0 || index >= sources_.size()) {
        forgetChoice();
    } else {
        // The key is what rebuild searches for, as a source's position can change; the index only
        // marks that a choice exists.
        chosenIndexMemory = index;
        chosenKeyMemory = sources_.at(index).key;
    }
    rebuild();
}

// Null once the container is disposed or after a failed setup. Actions passed in without a
// container count as live for as long as the page exists.
RecordActions *RecordsPageModel::live() const {
    return container_ && container_->isDisposed() ? nullptr : actions_;
}

// Recomputes the page in a fixed order: sources, choice, shown records, chips, selection flags,
// rows. The signals come last, when these all agree.
void RecordsPageModel::rebuild() {
    // After the container is gone its notifiers are too.
    if (!records_ || !paired_ || !live())
        return;
    QList<RecordEntry> visible;
    for (const RecordEntry &record : records_->state())
        if (isVisibleRecord(record))
            visible.append(record);
    sources_ = recordSources(visible, paired_->state(), ownType_);

    int chosen = -1;
    // A chosen source whose last visible record went is not found, and the choice is dropped
    // below.
    if (chosenIndexMemory >= 0) {
        const auto found = std::find_if(sources_.cbegin(), sources_.cend(),
                                        [](const RecordSource &s) { return s.key == chosenKeyMemory; });
        chosen = found == sources_.cend() ? -1 : int(found - sources_.cbegin());
    }
    // A single source counts as chosen without being remembered, so when a second one appears the
    // page shows all records. A remembered choice that still matches is kept.
    if (sources_.size() == 1 && chosen == -1) {
        chosen = 0;
        forgetChoice();
    }
    if (chosen < 0 || chosen >= sources_.size()) {
        chosen = -1;
        forgetChoice();
        shown_ = visible;
    } else if (sources_.size() >= 2) {
        // This device's key is null and so is the fingerprint of its records, so the same
        // comparison serves both kinds of source.
        const std::optional<QString> key = sources_.at(chosen).key;
        shown_.clear();
        for (const RecordEntry &record : visible)
            if (record.captureFingerprint == key)
                shown_.append(record);
    } else {
        shown_ = visible;
    }
    // Counts sources, with -1 for all. When the all chip is present, the chip of source i is row i
    // + 1.
    chosenSourceIndex_ = chosen;

    QList<KeyedListModel::Row> rows;
    // One source needs no all chip. With no sources at all it is the only chip.
    if (sources_.size() != 1)
        rows.append({allChipKey, currentTranslations().common().all(), QString(), chosen == -1});
    for (int i = 0; i < sources_.size(); ++i) {
        const RecordSource &source = sources_.at(i);
        // A peer's name cannot reorder the chip's line; the cut keeps the isolate whole.
        const QString label = truncateSourceName(source.name);
        rows.append({chipKey(source), source.key ? isolatePeerText(label) : label,
                     source.deviceType ? deviceTypeIconName(*source.deviceType) : QString(), chosen == i});
    }
    chips_->setRows(std::move(rows));
    // Must follow each change of shown_, since the actions are called with indexes into it.
    actions_->setVisibleRecords(shown_);

    const RecordSelection &selection = actions_->state();
    const bool wasSelecting = selectionMode_;
    selectionMode_ = selection.selectionMode;
    QSet<QString> selectableIds;
    bool openableSelected = false;
    bool allSelectedFinished = true;
    int selectedShown = 0;
    for (const RecordEntry &record : std::as_const(shown_)) {
        if (isFinishedStatus(record.status))
            selectableIds.insert(record.id);
        // Outside selection mode nothing is counted, which leaves both the save and share flag and
        // the delete flag false.
        if (!selectionMode_ || !selection.selectedIds.contains(record.id))
            continue;
        ++selectedShown;
        openableSelected = openableSelected || isOpenableRecord(record);
        allSelectedFinished = allSelectedFinished && isFinishedStatus(record.status);
    }
    selectableNow_ = int(selectableIds.size());
    // One openable record is enough for saving and sharing, while deleting needs all shown
    // selected records to be finished. A complete record with a file selected beside an unfinished
    // one allows the first and not the second.
    saveShareAllowed_ = openableSelected;
    deleteAllowed_ = selectedShown > 0 && allSelectedFinished;
    if (selectionMode_) {
        // These two counts are updated only in selection mode and keep their last values after it
        // ends.
        lastSelectedCount_ = int(selection.selectedIds.size());
        lastSelectableCount_ = selectableNow_;
        // An id that is no longer shown or no longer finished ends the whole selection, not just
        // its own part in it.
        for (const QString &id : selection.selectedIds)
            if (!selectableIds.contains(id)) {
                schedulePrune();
                break;
            }
    }

    const QString root = records_->recordsRoot();
    const QMap<QString, TransferProgress> noProgress;
    const QMap<QString, TransferProgress> &progress = progress_ ? progress_->state() : noProgress;
    const bool onDesktop = isDesktop();
    // Rows name their source only when all are shown. This device's null key is stored as an empty
    // string, matching the lookup below.
    QHash<QString, QString> sourceNames;
    if (chosen == -1)
        for (const RecordSource &source : std::as_const(sources_))
            sourceNames.insert(source.key.value_or(QString()), source.name);
    QList<KeyedListModel::Row> recordRows;
    recordRows.reserve(shown_.size());
    QHash<QString, CachedRow> made;
    made.reserve(shown_.size());
    shownAt_.clear();
    shownAt_.reserve(shown_.size());
    withProgress_.clear();
    for (const RecordEntry &record : std::as_const(shown_)) {
        RecordRowState state;
        if (chosen == -1)
            state.sourceName = sourceNames.value(record.captureFingerprint.value_or(QString()));
        state.transferProgress = recordTransferProgress(progress, record.id);
        state.selected = selectionMode_ && selection.selectedIds.contains(record.id);
        state.menu = menuOf(record);
        state.desktop = onDesktop;
        // A row is reused only when both the record and its state are unchanged; otherwise its
        // texts and file paths are made again.
        const auto cached = rows_.constFind(record.id);
        QVariantList row = cached != rows_.cend() && cached->record == record && cached->state == state
                               ? cached->row
                               : recordRow(record, root, state);
        if (state.transferProgress)
            withProgress_.insert(record.id);
        // The size before the append is the position this row is about to take.
        shownAt_.insert(record.id, int(recordRows.size()));
        recordRows.append(row);
        made.insert(record.id, CachedRow{record, std::move(state), std::move(row)});
    }
    // Replaced only after the loop, which still reads the old cache. Records no longer shown drop
    // out here.
    rows_ = std::move(made);
    recordRows_->setRows(std::move(recordRows));

    Q_EMIT changed();
    // Sent apart from changed, and only when the mode really switched.
    if (wasSelecting != selectionMode_)
        Q_EMIT selectionModeChanged();
}

// Edits the progress cells without a rebuild. If A had a progress and a session now lists B, both
// are checked: A goes to -1 when it has none left, and B takes its new value.
void RecordsPageModel::updateProgress() {
    if (!progress_ || !live())
        return;
    const QMap<QString, TransferProgress> &sessions = progress_->state();
    // The records that had a progress and those that have one now; no other row can change.
    QSet<QString> candidates = withProgress_;
    for (const TransferProgress &session : sessions)
        for (auto it = session.fractions.cbegin(); it != session.fractions.cend(); ++it)
            if (shownAt_.contains(it.key()))
                candidates.insert(it.key());
    static const int progressRole = int(recordRoles().indexOf("transferProgress"));
    // Works on a separate set, so withProgress_ can be changed inside the loop.
    for (const QString &id : std::as_const(candidates)) {
        const auto cached = rows_.find(id);
        // A record that has left the shown list has no row to edit.
        if (cached == rows_.end())
            continue;
        const std::optional<double> value = recordTransferProgress(sessions, id);
        if (value)
            withProgress_.insert(id);
        else
            withProgress_.remove(id);
        if (cached->state.transferProgress == value)
            continue;
        // The cached state and the cached row must change together with the model. With only the
        // state updated, the next rebuild would find it equal and bring back the old value from
        // the row.
        cached->state.transferProgress = value;
        cached->row[progressRole] = value.value_or(-1.0);
        recordRows_->setValue(shownAt_.value(id), progressRole, value.value_or(-1.0));
    }
}
