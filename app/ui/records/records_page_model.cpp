#include "ui/records/records_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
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

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// The user's choice while the app runs, across rebuilds and new pages; never stored.
int chosenIndexMemory = -1;
std::optional<QString> chosenKeyMemory;

void forgetChoice() {
    chosenIndexMemory = -1;
    chosenKeyMemory.reset();
}

const QString allChipKey = QStringLiteral("all");

Logger pageLog() {
    return Logger(QStringLiteral("RecordsPage"));
}

QString chipKey(const RecordSource &source) {
    return source.key ? QStringLiteral("source:") + *source.key : QStringLiteral("thisDevice");
}

} // namespace

bool isVisibleRecord(const RecordEntry &record) {
    return record.status != RecordStatus::canceled;
}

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
        if (std::any_of(sources.cbegin(), sources.cend(),
                        [&](const RecordSource &s) { return s.key == key; }))
            continue;
        RecordSource source{key, {}, std::nullopt};
        const auto device = byFingerprint.constFind(key);
        if (device != byFingerprint.cend()) {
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

    bool isMounted() const override { return !page_.isNull(); }
    void showError(const QString &text) override { messenger().showErrorSnackBar(text); }
    void showMessage(const QString &text, std::optional<SnackBarAction> action) override {
        messenger().showMessage(text, std::move(action));
    }
    void hideSnackBar() override { messenger().dismiss(); }
    QCoro::Task<bool> confirm(QString title, QString text) override {
        const QVariantMap properties{{QStringLiteral("title"), title}, {QStringLiteral("message"), text}};
        const QString source = QStringLiteral("common/ConfirmDialog.qml");
        const std::optional<QVariant> answer =
            co_await container_.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        co_return answer && answer->toBool();
    }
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
    SnackBarMessenger &messenger() { return container_.get<SnackBarMessenger>(); }

    QPointer<RecordsPageModel> page_;
    AppContainer &container_;
};

QList<QByteArray> RecordsPageModel::recordRoles() {
    return {"key",        "mediaKind",        "isVideo",      "status",      "broken",    "title",
            "subtitle",   "gridTitle",        "gridSubtitle", "statusLabel", "mediaFile", "posterFile",
            "durationMs", "transferProgress", "selected",     "finished",    "menu",      "draggable"};
}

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
        container_ = nullptr;
    }
}

RecordsPageModel::RecordsPageModel(AppContainer &container, std::unique_ptr<RecordActions> actions,
                                   QObject *parent)
    : QObject(parent), container_(&container),
      chips_(new KeyedListModel({"key", "label", "iconName", "selected"}, this)),
      recordRows_(new KeyedListModel(recordRoles(), this)) {
    ownedActions_ = actions ? std::move(actions) : RecordActions::create(container);
    actions_ = ownedActions_.get();
    connectSources();
}

RecordsPageModel::RecordsPageModel(RecordsNotifier &records, FavoriteDevicesNotifier &paired,
                                   RecordActions &actions, DeviceType ownType, QObject *parent)
    : QObject(parent), records_(&records), paired_(&paired), actions_(&actions), ownType_(ownType),
      chips_(new KeyedListModel({"key", "label", "iconName", "selected"}, this)),
      recordRows_(new KeyedListModel(recordRoles(), this)) {
    dragSource_ = new RecordDragSource(*actions_, this);
    connect(records_, &Notifier::changed, this, &RecordsPageModel::rebuild);
    connect(paired_, &Notifier::changed, this, &RecordsPageModel::rebuild);
    rebuild();
}

RecordsPageModel::~RecordsPageModel() {
    alive_.reset();
}

void RecordsPageModel::connectSources() {
    // stub: filled in next
    rebuild();
}

void RecordsPageModel::forgetChosenSource() {
    forgetChoice();
}

void RecordsPageModel::setTabShown(bool shown) {
    tabShown_ = shown;
}

void RecordsPageModel::requestRecordsRebuild() {}
void RecordsPageModel::schedulePrune() {}
void RecordsPageModel::updateFilePreviews() {}
QCoro::Task<> RecordsPageModel::watchLoading() {
    co_return;
}
QCoro::Task<> RecordsPageModel::refreshAvailability() {
    co_return;
}
void RecordsPageModel::runAction(QCoro::Task<> task, const QString &what) {
    detachTask(std::move(task), pageLog(), what);
}
QVariantList RecordsPageModel::rowOf(const RecordEntry &, const std::optional<QString> &) const {
    return {};
}
QStringList RecordsPageModel::menuOf(const RecordEntry &) const {
    return {};
}

void RecordsPageModel::enterSelectionMode() {}
void RecordsPageModel::closeSelection() {}
void RecordsPageModel::tapRecord(int) {}
void RecordsPageModel::longPressRecord(int) {}
void RecordsPageModel::toggleSelectedRecord(int) {}
void RecordsPageModel::selectAllRecords() {}
void RecordsPageModel::invertRecordSelection() {}
void RecordsPageModel::saveSelected() {}
void RecordsPageModel::shareSelected(QRectF) {}
void RecordsPageModel::deleteSelected() {}
void RecordsPageModel::menuAction(int, const QString &, QRectF) {}

void RecordsPageModel::selectRecordSource(int index) {
    if (!actions_)
        return;
    const RecordSelection &selection = actions_->state();
    if (selection.selectionMode || !selection.selectedIds.isEmpty())
        actions_->leaveSelectionMode();
    if (sources_.size() < 2 || index < 0 || index >= sources_.size()) {
        forgetChoice();
    } else {
        chosenIndexMemory = index;
        chosenKeyMemory = sources_.at(index).key;
    }
    rebuild();
}

void RecordsPageModel::rebuild() {
    if (!records_ || !paired_ || !actions_)
        return;
    QList<RecordEntry> visible;
    for (const RecordEntry &record : records_->state())
        if (isVisibleRecord(record))
            visible.append(record);
    sources_ = recordSources(visible, paired_->state(), ownType_);

    int chosen = -1;
    if (chosenIndexMemory >= 0) {
        const auto found = std::find_if(sources_.cbegin(), sources_.cend(),
                                        [](const RecordSource &s) { return s.key == chosenKeyMemory; });
        chosen = found == sources_.cend() ? -1 : int(found - sources_.cbegin());
    }
    if (sources_.size() == 1 && chosen == -1) {
        chosen = 0;
        forgetChoice();
    }
    if (chosen < 0 || chosen >= sources_.size()) {
        chosen = -1;
        forgetChoice();
        shown_ = visible;
    } else if (sources_.size() >= 2) {
        const std::optional<QString> key = sources_.at(chosen).key;
        shown_.clear();
        for (const RecordEntry &record : visible)
            if (record.captureFingerprint == key)
                shown_.append(record);
    } else {
        shown_ = visible;
    }
    chosenSourceIndex_ = chosen;

    QList<KeyedListModel::Row> rows;
    if (sources_.size() != 1)
        rows.append({allChipKey, currentTranslations().common().all(), QString(), chosen == -1});
    for (int i = 0; i < sources_.size(); ++i) {
        const RecordSource &source = sources_.at(i);
        rows.append({chipKey(source), truncateSourceName(source.name),
                     source.deviceType ? deviceTypeIconName(*source.deviceType) : QString(), chosen == i});
    }
    chips_->setRows(std::move(rows));
    actions_->setVisibleRecords(shown_);
    Q_EMIT changed();
}
