#pragma once

#include "core/model/device.h"
#include "core/model/favorite_device.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppContainer;

// Nearby devices that no paired record names (exact fingerprint), in the nearby list's order; every type.
QList<Device> unpairedCandidates(const QList<Device> &nearby, const QList<FavoriteDevice> &paired);

// Starts a pairing that outlives the dialog that asked for it. pairWithDevice reports its own failures;
// anything it lets through is logged and shown as a failed pairing.
void startPairing(AppContainer &container, Device device, bool confirm);

// The add-device dialog: the unpaired nearby devices, a scan, and what a tap on a row does.
class AddDeviceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Each candidate as its row shows it: fingerprint, alias (plain, isolated) and icon name.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY candidatesChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    // The navigator's id of the dialog's route, so that a tap can close it.
    Q_PROPERTY(int routeId MEMBER routeId_)
public:
    explicit AddDeviceModel(QObject *parent = nullptr);

    QVariantList candidates() const;
    bool scanning() const { return scanning_; }

    // After the first frame: a smart scan with its defaults, not awaited.
    Q_INVOKABLE void startScan();
    // The scan button: a forced smart scan.
    Q_INVOKABLE void rescanNearbyDevices();
    // Closes the dialog, then pairs without the confirmation sheet: the tap is the confirmation.
    Q_INVOKABLE void pairWith(const QString &fingerprint);
    // Closes the dialog, then opens the address dialog.
    Q_INVOKABLE void openAddressDialog();

Q_SIGNALS:
    void candidatesChanged();
    void scanningChanged();

private:
    void rebuild();
    void runScan(bool force);
    void close();

    AppContainer *container_ = nullptr;
    QList<Device> candidates_;
    bool scanning_ = false;
    int routeId_ = -1;
};
