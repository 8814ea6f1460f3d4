#pragma once

#include "core/model/favorite_device.h"
#include "core/notifier.h"
#include "core/serial_runner.h"

#include <QList>
#include <qcoro/qcorotask.h>

class AppContainer;

// A device about to be paired again keeps what the user chose for it: its edited name, permissions and
// hidden flag. A new one gets every permission and is shown.
FavoriteDevice keepUserChoices(FavoriteDevice pending, const std::optional<FavoriteDevice> &existing);
class PersistenceService;

// The paired devices in the user's order: the system's trust store. Each change is written to the
// preference store first and published after the write; changes run one after another so overlapping
// ones never lose each other's result.
class FavoriteDevicesNotifier : public StateNotifier<QList<FavoriteDevice>> {
    Q_OBJECT
public:
    FavoriteDevicesNotifier(PersistenceService &persistence, QList<FavoriteDevice> initial);
    static std::unique_ptr<FavoriteDevicesNotifier> create(AppContainer &container);

    // Replaces the first entry with the same fingerprint in place, else appends.
    QCoro::Task<QList<FavoriteDevice>> addOrReplaceFavorite(FavoriteDevice device);
    // New alias, ip and port for the first entry with the fingerprint; nothing when none or unchanged.
    QCoro::Task<QList<FavoriteDevice>> refreshFavoriteEndpoint(QString fingerprint, QString alias, QString ip,
                                                               qint64 port);
    // The user's choices in `edited` (edited name, permissions, hidden flag) onto its entry as stored when
    // the change runs; everything else stays as stored (an address learned meanwhile). Nothing is written
    // when no entry has that fingerprint, id and pair id any more (unpaired, or paired again meanwhile):
    // then the result is none, else the entry as stored.
    QCoro::Task<std::optional<FavoriteDevice>> applyUserChoices(FavoriteDevice edited);
    // Removes every entry with the fingerprint; writes even when nothing was removed.
    QCoro::Task<QList<FavoriteDevice>> removeFavorite(QString fingerprint);
    QCoro::Task<QList<FavoriteDevice>> moveFavorite(int from, int to);

    // The paired device with exactly this fingerprint.
    std::optional<FavoriteDevice> findByFingerprint(const QString &fingerprint) const;
    // The paired device whose local id is this one (the peer's x-webcam-pair-id).
    std::optional<FavoriteDevice> findById(const QString &id) const;

    static QList<FavoriteDevice> moved(QList<FavoriteDevice> list, int from, int to);

private:
    QCoro::Task<QList<FavoriteDevice>> commit(QList<FavoriteDevice> next);

    PersistenceService &persistence_;
    SerialRunner runner_;
};
