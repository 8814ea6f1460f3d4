#include "ui/webcam/connection_status_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/peer_text.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "webcam/session/coordinator_session_watch.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

ConnectionStatusModel::ConnectionStatusModel(QObject *parent) : QObject(parent) {
    connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, this,
            &ConnectionStatusModel::changed);
    AppContainer *container = AppContainer::global();
    if (!container)
        return;
    // The card never makes the coordinator (it brings up the media engine, which the first frame must not
    // wait for): it shows no session until the desktop or a session makes it.
    container->whenCreated<WebcamSessionCoordinator>(this, [this](WebcamSessionCoordinator &coordinator) {
        watch_ = new CoordinatorSessionWatch(coordinator, this);
        // Every state of the coordinator arrives here; the card changes only with the incoming session.
        connect(watch_, &IncomingSessionWatch::changed, this, &ConnectionStatusModel::refresh);
        refresh();
    });
}

ConnectionStatusModel::~ConnectionStatusModel() = default;

void ConnectionStatusModel::refresh() {
    const std::optional<QString> peer = watch_->incomingPeer();
    const bool recording = peer.has_value() && watch_->incomingRecording();
    if (peer == peer_ && recording == recording_)
        return;
    peer_ = peer;
    recording_ = recording;
    Q_EMIT changed();
}

QString ConnectionStatusModel::text() const {
    const AppTranslations &texts = currentTranslations();
    if (!peer_)
        return texts.webcam().selectDeviceHint();
    // The alias comes from the controller: its direction marks must not reorder the sentence.
    const QString name = isolatePeerText(*peer_);
    return recording_ ? texts.tray().isRecordingYourWebcam({.deviceName = name})
                      : texts.tray().isViewingYourWebcam({.deviceName = name});
}

void ConnectionStatusModel::endSession() {
    if (!watch_ || !peer_ || ending_)
        return;
    ending_ = true;
    detachTask(runEnd(), uiLog(), QStringLiteral("Ending the incoming session"));
}

QCoro::Task<> ConnectionStatusModel::runEnd() {
    QPointer<ConnectionStatusModel> self(this);
    QPointer<CoordinatorSessionWatch> watch(watch_);
    try {
        co_await watch->endIncomingSession();
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not end the incoming session"),
                        errorText(std::current_exception()));
    }
    if (self)
        self->ending_ = false;
}
