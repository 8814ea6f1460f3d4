#pragma once

#include "core/model/device.h"
#include "core/model/favorite_device.h"
#include "ui/common/keyed_list_model.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;

// One row of the webcam tab: the paired record (or a stand-in for an unpaired device) and the nearby entry.
struct WebcamTabEntry {
    FavoriteDevice favorite;
    Device device;
    bool isPaired = false;
    friend bool operator==(const WebcamTabEntry &, const WebcamTabEntry &) = default;
};

// The tab's two lists as one rebuild sees them.
struct WebcamTabLists {
    QList<WebcamTabEntry> visible;
    QList<WebcamTabEntry> hidden;
    bool thisDeviceListed = false;
    bool thisDeviceHidden = false;
    // The visible list, plus this device's tile when it is listed and not hidden.
    int visibleCount = 0;
    friend bool operator==(const WebcamTabLists &, const WebcamTabLists &) = default;
};

// Sorts after every paired device.
constexpr int unpairedSortKey = 1 << 20;

// The device types whose bit is set, in index order; indexes above 63 have no bit.
QList<DeviceType> decodeHiddenDeviceTypes(qint64 bits);
// What the tile of an unpaired nearby device shows; never stored.
FavoriteDevice unpairedPlaceholder(const Device &device);
// Only Mac and Windows computers are listed; paired ones first, in the paired list's order.
WebcamTabLists buildWebcamTabLists(const QList<Device> &nearby, const QList<FavoriteDevice> &paired,
                                   bool hideUnpaired, qint64 hideDeviceTypes,
                                   const std::optional<Device> &ownDevice);

// The webcam tab: the nearby capture computers and this one, and what a tap on them does.
class WebcamTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One row per tile, by fingerprint: title, deviceModel, ip, paired and iconName as the tile shows them.
    Q_PROPERTY(KeyedListModel *visibleDevices READ visibleDevices CONSTANT)
    Q_PROPERTY(KeyedListModel *hiddenDevices READ hiddenDevices CONSTANT)
    Q_PROPERTY(bool thisDeviceListed READ thisDeviceListed NOTIFY listsChanged)
    Q_PROPERTY(bool thisDeviceHidden READ thisDeviceHidden NOTIFY listsChanged)
    Q_PROPERTY(QVariantMap thisDevice READ thisDevice NOTIFY listsChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY listsChanged)
    Q_PROPERTY(QVariantList hiddenTypes READ hiddenTypes NOTIFY listsChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    // After the remote page closed with "unpaired-devices", pairing is offered again this much later.
    static constexpr std::chrono::milliseconds repairDelay{2000};

    explicit WebcamTabModel(QObject *parent = nullptr);
    ~WebcamTabModel() override;

    const WebcamTabLists &lists() const { return lists_; }
    KeyedListModel *visibleDevices() { return &visibleDevices_; }
    KeyedListModel *hiddenDevices() { return &hiddenDevices_; }
    bool thisDeviceListed() const { return lists_.thisDeviceListed; }
    bool thisDeviceHidden() const { return lists_.thisDeviceHidden; }
    QVariantMap thisDevice() const;
    int visibleCount() const { return lists_.visibleCount; }
    QVariantList hiddenTypes() const;
    bool scanning() const { return scanning_; }
    bool busy() const { return busy_; }

    // A tap on a nearby device's tile: pairs first when needed, then opens its remote webcam page.
    Q_INVOKABLE void onWebcamTabDeviceTap(const QString &fingerprint);
    // A tap on this device's tile.
    Q_INVOKABLE void openLocalWebcamPageFromTab();
    // Pull-to-refresh and the scan button.
    Q_INVOKABLE void rescanNearbyDevices();
    // The filter menu: shows the type when it is hidden, else hides it.
    Q_INVOKABLE void toggleHiddenDeviceType(int type);
    Q_INVOKABLE void openHelp() const;

Q_SIGNALS:
    void listsChanged();
    void scanningChanged();
    void busyChanged();

private:
    void rebuild();
    std::optional<Device> ownDevice() const;
    void setBusy(bool value);
    QCoro::Task<> runDeviceTap(WebcamTabEntry entry);
    QCoro::Task<> runLocalPage(Device own);
    static QList<KeyedListModel::Row> tilesOf(const QList<WebcamTabEntry> &entries);

    AppContainer *container_ = nullptr;
    WebcamTabLists lists_;
    KeyedListModel visibleDevices_;
    KeyedListModel hiddenDevices_;
    std::optional<Device> own_;
    qint64 hiddenBits_ = 0;
    bool scanning_ = false;
    bool busy_ = false;
};
