#pragma once

#include "core/model/favorite_device.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

class AppContainer;

// Where a dropped row ends: `to` is the drop position counted before the move (0 = before the first row,
// n = after the last of n rows); moving down, the row's own slot no longer counts.
int reorderTarget(int from, int to);

// The home page's devices tab: this device's name and the paired devices, which it reorders, edits and
// unpairs.
class DevicesTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One map per paired device: id, fingerprint, name (isolated) and iconName, in the paired list's order.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    // The name other devices see: the running server's alias, "-" without one.
    Q_PROPERTY(QString ownAlias READ ownAlias NOTIFY ownAliasChanged)
public:
    explicit DevicesTabModel(QObject *parent = nullptr);

    QVariantList devices() const;
    QString ownAlias() const { return ownAlias_; }
    const QList<FavoriteDevice> &rows() const { return rows_; }

    // A row dropped at position `to` (counted before the move); the tab's copy shows it at once.
    Q_INVOKABLE void onMove(int from, int to);
    Q_INVOKABLE void editPairedDevice(const QString &id);
    Q_INVOKABLE void confirmUnpairDevice(const QString &id);
    // Asks for a new name for this device, stores it and restarts the server under it.
    Q_INVOKABLE void editOwnDeviceName();

Q_SIGNALS:
    void devicesChanged();
    void ownAliasChanged();

private:
    void rebuild();
    std::optional<FavoriteDevice> rowById(const QString &id) const;
    QCoro::Task<> runMove(int from, int to);
    QCoro::Task<> runEdit(FavoriteDevice record);
    QCoro::Task<> runUnpair(FavoriteDevice record);
    QCoro::Task<> runRename();

    AppContainer *container_ = nullptr;
    // The paired list as last received: a drop reorders this copy before the notifier confirms it.
    QList<FavoriteDevice> rows_;
    QString ownAlias_;
};
