#include "ui/devices/pair_request_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/favorite_devices_notifier.h"
#include "ui/common/device_type_label.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"

#include <QJSEngine>
#include <QPointer>

namespace {

const Logger &log() {
    static const Logger logger(QStringLiteral("Pairing"));
    return logger;
}

QString shownName(const FavoriteDevice &device) {
    return isolatePeerText(device.editedAlias.value_or(device.alias));
}

} // namespace

PairRequestModel::PairRequestModel(AppContainer &container, FavoriteDevice pending, PairAnswer answer,
                                   QObject *parent)
    : QObject(parent), container_(container), pending_(std::move(pending)), answer_(std::move(answer)) {
    detachTask(closeWhenAnswered(), log(), QStringLiteral("Watching a pair request"));
}

QCoro::Task<> PairRequestModel::closeWhenAnswered() {
    QPointer<PairRequestModel> self(this);
    const PairAnswer answer = answer_;
    // Completed by the user's answer, by the end of the requester's wait, or at the latest when the page
    // goes; a page left standing could no longer answer anything.
    co_await answer;
    if (self)
        Q_EMIT self->closeRequested();
}

QCoro::Task<> PairRequestModel::show(AppContainer &container, FavoriteDevice pending, PairAnswer answer) {
    QPointer<Navigator> navigator(&container.get<Navigator>());
    QPointer<PairRequestModel> model(new PairRequestModel(container, std::move(pending), answer));
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}};
    // It comes over whatever is shown; a page closing under it leaves it standing.
    co_await navigator->raise(Navigator::RouteKind::Page, QStringLiteral("devices/PairRequestPage.qml"),
                              properties, Navigator::Transition::Fade);
    // However the page went, a request still open is declined now, not when its wait runs out.
    answer.complete(std::nullopt);
    if (model)
        model->deleteLater();
}

QString PairRequestModel::name() const {
    return shownName(pending_);
}

QString PairRequestModel::iconName() const {
    return deviceTypeIconName(pending_.deviceType);
}

void PairRequestModel::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

void PairRequestModel::editPermissions() {
    detachTask(runEditPermissions(), log(), QStringLiteral("Editing the permissions of a pair request"));
}

QCoro::Task<> PairRequestModel::runEditPermissions() {
    QPointer<PairRequestModel> self(this);
    try {
        const QVariantMap properties{{QStringLiteral("record"), QVariant::fromValue(pending_)}};
        const std::optional<QVariant> result = co_await container_.get<Navigator>().push(
            Navigator::RouteKind::Dialog, QStringLiteral("devices/DeviceEditPage.qml"), properties);
        if (!self || !result || result->metaType() != QMetaType::fromType<FavoriteDevice>())
            co_return;
        pending_ = result->value<FavoriteDevice>();
        Q_EMIT pendingChanged();
    } catch (...) {
        log().warning(QStringLiteral("Could not edit the permissions"), errorText(std::current_exception()));
    }
}

void PairRequestModel::approve() {
    if (busy_)
        return;
    detachTask(runApprove(), log(), QStringLiteral("Approving a pair request"));
}

QCoro::Task<> PairRequestModel::runApprove() {
    QPointer<PairRequestModel> self(this);
    PairAnswer answer = answer_;
    const FavoriteDevice record = pending_;
    // The requester was already turned away: storing it now would pair one side only.
    if (answer.isCompleted()) {
        Q_EMIT closeRequested();
        co_return;
    }
    setBusy(true);
    QPointer<FavoriteDevicesNotifier> favorites(&container_.get<FavoriteDevicesNotifier>());
    QPointer<SnackBarMessenger> snackBars(&container_.get<SnackBarMessenger>());
    const std::optional<FavoriteDevice> previous = favorites->findByFingerprint(record.fingerprint);
    try {
        co_await favorites->addOrReplaceFavorite(record);
    } catch (...) {
        // Nothing is answered: the requester is declined when its wait ends, and the page stays.
        log().warning(QStringLiteral("Could not store the paired device"),
                      errorText(std::current_exception()));
        if (!self)
            co_return;
        self->setBusy(false);
        if (snackBars)
            snackBars->showErrorSnackBar(
                currentTranslations().pairing().couldNotPairWith({.deviceName = shownName(record)}));
        co_return;
    }
    const bool answered = answer.complete(record);
    if (!answered && favorites) {
        // The request ended while the record was being stored: put back what was there.
        try {
            if (previous)
                co_await favorites->addOrReplaceFavorite(*previous);
            else
                co_await favorites->removeFavorite(record.fingerprint);
        } catch (...) {
            log().warning(QStringLiteral("Could not undo the paired device"),
                          errorText(std::current_exception()));
        }
    }
    if (!self)
        co_return;
    self->setBusy(false);
    Q_EMIT self->closeRequested();
    if (answered && snackBars)
        snackBars->showMessage(currentTranslations().pairing().pairedWith({.deviceName = shownName(record)}));
}

void PairRequestModel::decline() {
    answer_.complete(std::nullopt);
    Q_EMIT closeRequested();
}
