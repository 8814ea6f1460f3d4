/*
 * Holds the paired devices and changes them through queued operations. A change wraps its work in
 * a coroutine lambda, hands it to runner_, and inside it copies state(), edits the copy and passes
 * the whole list to commit(), which saves and publishes it. The find methods bypass the queue and
 * read the published list, so they do not see a change that is still waiting.
 */
#include "net/favorite_devices_notifier.h"

#include "core/app_container.h"
#include "core/persistence_service.h"
#include "core/secure_random.h"

#include <QPointer>

FavoriteDevicesNotifier::FavoriteDevicesNotifier(PersistenceService &persistence,
                                                 QList<FavoriteDevice> initial)
    : StateNotifier(std::move(initial)), persistence_(persistence) {}

std::unique_ptr<FavoriteDevicesNotifier> FavoriteDevicesNotifier::create(AppContainer &container) {
    PersistenceService &persistence = container.persistence();
    return std::make_unique<FavoriteDevicesNotifier>(persistence, loadFavoriteDevices(persistence));
}

// Replaces the whole list without merging. Call it only from an operation inside runner_, with a
// list built from state() in that same operation; otherwise it overwrites changes made in between.
QCoro::Task<QList<FavoriteDevice>> FavoriteDevicesNotifier::commit(QList<FavoriteDevice> next) {
    persistence_.persistFavorites(next); // a failed write leaves the published list as it was
    setState(next);
    co_return next;
}

QCoro::Task<QList<FavoriteDevice>> FavoriteDevicesNotifier::addOrReplaceFavorite(FavoriteDevice device) {
    // The lambda captures by value and stays in this frame until run() has finished, so its
    // captures remain valid while the operation waits its turn.
    auto op = [this, device]() -> QCoro::Task<QList<FavoriteDevice>> {
        // Read when the operation runs, not when it is queued, so results of earlier operations
        // are included.
        QList<FavoriteDevice> next = state();
        const auto it = std::find_if(next.begin(), next.end(), [&](const FavoriteDevice &d) {
            return d.fingerprint == device.fingerprint;
        });
        if (it != next.end())
            *it = device;
        else
            next.append(device);
        co_return co_await commit(next);
    };
    co_return co_await runner_.run(op);
}

QCoro::Task<QList<FavoriteDevice>> FavoriteDevicesNotifier::refreshFavoriteEndpoint(QString fingerprint,
                                                                                    QString alias, QString ip,
                                                                                    qint64 port) {
    auto op = [this, fingerprint, alias, ip, port]() -> QCoro::Task<QList<FavoriteDevice>> {
        QList<FavoriteDevice> next = state();
        const auto it = std::find_if(next.begin(), next.end(),
                                     [&](const FavoriteDevice &d) { return d.fingerprint == fingerprint; });
        // A device seen again at its stored address with the same alias ends here, without a write
        // or a state change.
        if (it == next.end() || (it->alias == alias && it->ip == ip && it->port == port))
            co_return next;
        *it = it->copyWith({.ip = ip, .port = port, .alias = alias});
        co_return co_await commit(next);
    };
    co_return co_await runner_.run(op);
}

QCoro::Task<std::optional<FavoriteDevice>> FavoriteDevicesNotifier::applyUserChoices(FavoriteDevice edited) {
    auto op = [this, edited]() -> QCoro::Task<std::optional<FavoriteDevice>> {
        QList<FavoriteDevice> next = state();
        const auto it = std::find_if(next.begin(), next.end(), [&](const FavoriteDevice &d) {
            return d.fingerprint == edited.fingerprint;
        });
        // The fingerprint alone is not enough: a device paired again may keep it while its id or
        // pairId differs, and an edit made for the old pairing must not reach the new one.
        if (it == next.end() || it->id != edited.id || it->pairId != edited.pairId)
            co_return std::nullopt;
        *it = it->copyWith({.allowViewWebcam = edited.allowViewWebcam,
                            .allowTakePhotos = edited.allowTakePhotos,
                            .allowRecordVideo = edited.allowRecordVideo,
                            .allowSelectWebcam = edited.allowSelectWebcam,
                            .hideDevice = edited.hideDevice,
                            .editedAlias = NullableChange<QString>::to(edited.editedAlias)});
        // The merged entry is returned rather than `edited`, whose address or alias may be out of
        // date.
        const FavoriteDevice stored = *it;
        co_await commit(next);
        co_return stored;
    };
    co_return co_await runner_.run(op);
}

QCoro::Task<QList<FavoriteDevice>> FavoriteDevicesNotifier::removeFavorite(QString fingerprint) {
    auto op = [this, fingerprint]() -> QCoro::Task<QList<FavoriteDevice>> {
        QList<FavoriteDevice> next = state();
        next.removeIf([&](const FavoriteDevice &d) { return d.fingerprint == fingerprint; });
        co_return co_await commit(next);
    };
    co_return co_await runner_.run(op);
}

// The indexes apply to the list as it is when the operation runs, so an earlier queued removal can
// shift what they point at. A bad index throws before commit(), leaving store and state unchanged.
QCoro::Task<QList<FavoriteDevice>> FavoriteDevicesNotifier::moveFavorite(int from, int to) {
    auto op = [this, from, to]() -> QCoro::Task<QList<FavoriteDevice>> {
        QList<FavoriteDevice> next = moved(state(), from, to);
        co_return co_await commit(next);
    };
    co_return co_await runner_.run(op);
}

// `to` is the position after the move: [A, B, C, D] from 0 to 2 gives [B, C, A, D]. An empty list
// rejects any pair of indexes; equal valid ones return the list unchanged.
QList<FavoriteDevice> FavoriteDevicesNotifier::moved(QList<FavoriteDevice> list, int from, int to) {
    if (from < 0 || to < 0 || from >= list.size() || to >= list.size())
        throw StateError(QStringLiteral("Cannot move a paired device from %1 to %2").arg(from).arg(to));
    list.move(from, to);
    return list;
}

std::optional<FavoriteDevice> FavoriteDevicesNotifier::findByFingerprint(const QString &fingerprint) const {
    for (const FavoriteDevice &d : state())
        if (d.fingerprint == fingerprint)
            return d;
    return std::nullopt;
}

// The id is supplied by the peer, hence constantTimeEquals instead of ==, which may stop at the
// first difference.
std::optional<FavoriteDevice> FavoriteDevicesNotifier::findById(const QString &id) const {
    for (const FavoriteDevice &d : state())
        if (constantTimeEquals(d.id, id))
            return d;
    return std::nullopt;
}

// Overwrites these six fields of `pending` in both cases, even for a new device, and saves nothing
// itself. A new user-editable field has to be added here and in applyUserChoices(), or pairing
// again loses it.
FavoriteDevice keepUserChoices(FavoriteDevice pending, const std::optional<FavoriteDevice> &existing) {
    pending.allowViewWebcam = existing ? existing->allowViewWebcam : true;
    pending.allowTakePhotos = existing ? existing->allowTakePhotos : true;
    pending.allowRecordVideo = existing ? existing->allowRecordVideo : true;
    pending.allowSelectWebcam = existing ? existing->allowSelectWebcam : true;
    pending.hideDevice = existing ? existing->hideDevice : false;
    pending.editedAlias = existing ? existing->editedAlias : std::nullopt;
    return pending;
}
