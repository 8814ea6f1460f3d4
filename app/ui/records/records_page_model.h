#pragma once

#include "core/model/device_type.h"
#include "core/model/favorite_device.h"
#include "core/model/record_entry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class ArtifactTransferService;
class FavoriteDevicesNotifier;
class KeyedListModel;
class RecordActions;
class RecordDragSource;
class RecordsNotifier;
class SettingsNotifier;
class TransferProgressNotifier;

// One chip of the records page: the capturing device's fingerprint (none for this device), its name and
// its type when it is paired (or this device).
struct RecordSource {
    std::optional<QString> key{};
    QString name{};
    std::optional<DeviceType> deviceType{};
    friend bool operator==(const RecordSource &, const RecordSource &) = default;
};

// The page never shows canceled records.
bool isVisibleRecord(const RecordEntry &record);
// The sources of the visible records (newest first): paired devices in the paired order, then the others by
// their newest record, then "This Device" when a record has no capture fingerprint.
QList<RecordSource> recordSources(const QList<RecordEntry> &visible, const QList<FavoriteDevice> &paired,
                                  DeviceType ownType);
// Square cells over the page width W with side padding g (none on a handheld compact page), at least two.
int recordsGridColumns(double width, bool handheldCompact);

// What a record's row gets besides the record itself.
struct RecordRowState {
    // The record's source name, while all sources are shown.
    std::optional<QString> sourceName{};
    std::optional<double> transferProgress{};
    bool selected = false;
    QStringList menu{};
    bool desktop = false;
    friend bool operator==(const RecordRowState &, const RecordRowState &) = default;
};
// A record's row as the tiles show it, in the order of RecordsPageModel::recordRoles(). Never throws: a file
// name that is not a safe path inside the records folder shows as a missing file.
QVariantList recordRow(const RecordEntry &record, const QString &recordsRoot, const RecordRowState &state);

// The records page without its view: the source chips, the chosen source and the records shown for it,
// which it hands to the record actions, one row per shown record as the tiles show it, the selection and
// the toolbar's flags, and each record's menu. The chosen source is kept process-wide, so a page made again
// or rebuilt shows the same one while it still exists. Made by QML, it takes its services from the app's
// container and owns the page's record actions and drag source.
class RecordsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("ui/common/keyed_list_model.h")
    Q_MOC_INCLUDE("ui/records/record_drag_source.h")
    // The store is loaded; before, the waiting view.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    // The store failed to load: the page only says so.
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    // Roles: key, label, iconName, selected; the "All" chip first when there is not exactly one source.
    Q_PROPERTY(KeyedListModel *chips READ chips CONSTANT)
    Q_PROPERTY(int chosenSourceIndex READ chosenSourceIndex NOTIFY changed)
    // One row per shown record by id; the roles are recordRoles().
    Q_PROPERTY(KeyedListModel *records READ records CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionModeChanged)
    // The toolbar's counts; kept while not selecting so that it fades out with its last numbers.
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(int selectableCount READ selectableCount NOTIFY changed)
    // The "Select" button: not selecting and a selectable record shown.
    Q_PROPERTY(bool canSelect READ canSelect NOTIFY changed)
    Q_PROPERTY(bool saveShareAllowed READ saveShareAllowed NOTIFY changed)
    Q_PROPERTY(bool deleteAllowed READ deleteAllowed NOTIFY changed)
    Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY changed)
    Q_PROPERTY(bool filePreviews READ filePreviews NOTIFY changed)
    // Whether records is the current home tab: leaving ends selection mode, entering refreshes availability.
    Q_PROPERTY(bool tabShown READ tabShown WRITE setTabShown NOTIFY changed)
    Q_PROPERTY(RecordDragSource *dragSource READ dragSource CONSTANT)
public:
    // Over the global container; without one (or when it fails) the page stays empty and waiting.
    explicit RecordsPageModel(QObject *parent = nullptr);
    // Over a container, with the given actions (made from the container when null); the model is their page.
    RecordsPageModel(AppContainer &container, std::unique_ptr<RecordActions> actions,
                     QObject *parent = nullptr);
    // Chips and shown records only, over actions owned elsewhere.
    RecordsPageModel(RecordsNotifier &records, FavoriteDevicesNotifier &paired, RecordActions &actions,
                     DeviceType ownType, QObject *parent = nullptr);
    ~RecordsPageModel() override;

    // The roles of a record row, the key first.
    static QList<QByteArray> recordRoles();

    bool ready() const { return ready_; }
    bool loadFailed() const { return loadFailed_; }
    KeyedListModel *chips() const { return chips_; }
    int chosenSourceIndex() const { return chosenSourceIndex_; }
    KeyedListModel *records() const { return recordRows_; }
    int shownCount() const { return int(shown_.size()); }
    bool selectionMode() const { return selectionMode_; }
    int selectedCount() const { return lastSelectedCount_; }
    int selectableCount() const { return lastSelectableCount_; }
    bool canSelect() const { return !selectionMode_ && selectableNow_ > 0; }
    bool saveShareAllowed() const { return saveShareAllowed_; }
    bool deleteAllowed() const { return deleteAllowed_; }
    bool selectAllEnabled() const { return lastSelectedCount_ < lastSelectableCount_; }
    bool filePreviews() const { return filePreviews_; }
    bool tabShown() const { return tabShown_; }
    void setTabShown(bool shown);
    RecordDragSource *dragSource() const { return dragSource_; }
    RecordActions *actions() const { return actions_; }

    const QList<RecordSource> &sources() const { return sources_; }
    const QList<RecordEntry> &shownRecords() const { return shown_; }

    // -1 for all sources. Choosing while selecting ends selection mode first.
    Q_INVOKABLE void selectRecordSource(int index);
    // The "Select" button: selection mode with nothing selected.
    Q_INVOKABLE void enterSelectionMode();
    // The toolbar's close button.
    Q_INVOKABLE void closeSelection();
    Q_INVOKABLE void tapRecord(int index);
    Q_INVOKABLE void longPressRecord(int index);
    // The selection indicator of a tile.
    Q_INVOKABLE void toggleSelectedRecord(int index);
    Q_INVOKABLE void selectAllRecords();
    Q_INVOKABLE void invertRecordSelection();
    Q_INVOKABLE void saveSelected();
    // The anchor is the share button's rectangle in the window.
    Q_INVOKABLE void shareSelected(QRectF anchorInWindow);
    Q_INVOKABLE void deleteSelected();
    // An entry of the record's menu ("retry", "cancelTransfer", "open", "save", "share", "delete"); the
    // tile's rectangle anchors the share sheet.
    Q_INVOKABLE void menuAction(int index, const QString &entry, QRectF tileRectInWindow);
    Q_INVOKABLE int gridColumns(double width, bool handheldCompact) const {
        return recordsGridColumns(width, handheldCompact);
    }
    // Drops the remembered choice, as at the app's start.
    static void forgetChosenSource();

Q_SIGNALS:
    void changed();
    void selectionModeChanged();

private:
    class Host;

    // The actions while the services they work on stand; none once the container is disposed.
    RecordActions *live() const;
    void connectSources();
    void rebuild();
    // Only the rows whose whole percent moved; a transfer's tick must not rebuild the page.
    void updateProgress();
    void updateFilePreviews();
    // Ends selection mode when it is on or ids are selected.
    void requestRecordsRebuild();
    void schedulePrune();
    QCoro::Task<> watchLoading();
    QCoro::Task<> refreshAvailability();
    void runAction(QCoro::Task<> task, const QString &what);
    QStringList menuOf(const RecordEntry &record) const;

    AppContainer *container_ = nullptr;
    RecordsNotifier *records_ = nullptr;
    FavoriteDevicesNotifier *paired_ = nullptr;
    ArtifactTransferService *transfers_ = nullptr;
    TransferProgressNotifier *progress_ = nullptr;
    SettingsNotifier *settings_ = nullptr;
    std::unique_ptr<RecordActions> ownedActions_;
    RecordActions *actions_ = nullptr;
    std::shared_ptr<Host> host_;
    DeviceType ownType_ = DeviceType::mac;
    KeyedListModel *chips_;
    KeyedListModel *recordRows_;
    RecordDragSource *dragSource_ = nullptr;
    QList<RecordSource> sources_;
    QList<RecordEntry> shown_;
    // Each shown record's row with what it was made from: a rebuild remakes only the rows whose record
    // or state changed.
    struct CachedRow {
        RecordEntry record;
        RecordRowState state;
        QVariantList row;
    };
    QHash<QString, CachedRow> rows_;
    QHash<QString, int> shownAt_;
    // The shown records that have a transfer progress now.
    QSet<QString> withProgress_;
    int chosenSourceIndex_ = -1;
    bool ready_ = false;
    bool loadFailed_ = false;
    bool selectionMode_ = false;
    int lastSelectedCount_ = 0;
    int lastSelectableCount_ = 0;
    int selectableNow_ = 0;
    bool saveShareAllowed_ = false;
    bool deleteAllowed_ = false;
    bool filePreviews_ = true;
    bool tabShown_ = false;
    bool pruneScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
