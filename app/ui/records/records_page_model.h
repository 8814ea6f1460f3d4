#pragma once

#include "core/model/device_type.h"
#include "core/model/favorite_device.h"
#include "core/model/record_entry.h"

#include <QList>
#include <QObject>
#include <optional>

class FavoriteDevicesNotifier;
class KeyedListModel;
class RecordActions;
class RecordsNotifier;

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

// The records page without its view: the source chips, the chosen source and the records shown for it,
// which it hands to the record actions. The chosen source is kept process-wide, so a page made again or
// rebuilt shows the same one while it still exists.
class RecordsPageModel : public QObject {
    Q_OBJECT
    // Roles: key, label, iconName, selected; the "All" chip first when there is not exactly one source.
    Q_PROPERTY(KeyedListModel *chips READ chips CONSTANT)
    Q_PROPERTY(int chosenSourceIndex READ chosenSourceIndex NOTIFY changed)
public:
    RecordsPageModel(RecordsNotifier &records, FavoriteDevicesNotifier &paired, RecordActions &actions,
                     DeviceType ownType, QObject *parent = nullptr);
    ~RecordsPageModel() override;

    KeyedListModel *chips() const { return chips_; }
    int chosenSourceIndex() const { return chosenSourceIndex_; }
    const QList<RecordSource> &sources() const { return sources_; }
    const QList<RecordEntry> &shownRecords() const { return shown_; }

    // -1 for all sources. Choosing while selecting ends selection mode first.
    Q_INVOKABLE void selectRecordSource(int index);
    Q_INVOKABLE int gridColumns(double width, bool handheldCompact) const {
        return recordsGridColumns(width, handheldCompact);
    }
    // Drops the remembered choice, as at the app's start.
    static void forgetChosenSource();

Q_SIGNALS:
    void changed();

private:
    void rebuild();

    RecordsNotifier &records_;
    FavoriteDevicesNotifier &paired_;
    RecordActions &actions_;
    DeviceType ownType_;
    KeyedListModel *chips_;
    QList<RecordSource> sources_;
    QList<RecordEntry> shown_;
    int chosenSourceIndex_ = -1;
};
