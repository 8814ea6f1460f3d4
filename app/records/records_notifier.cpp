#include "records/records_notifier.h"

#include "core/app_container.h"
#include "core/persistence_service.h"

#include <QTimer>

RecordsNotifier::RecordsNotifier(QString recordsRoot)
    : StateNotifier({}), recordsRoot_(std::move(recordsRoot)) {
    // Loading finishes on a later turn of the event loop, as reading the records folder will.
    QTimer::singleShot(0, this, &RecordsNotifier::finishLoading);
}

std::unique_ptr<RecordsNotifier> RecordsNotifier::create(AppContainer &container) {
    return std::make_unique<RecordsNotifier>(container.persistence().recordsDirectory());
}

QCoro::Task<> RecordsNotifier::initialized() const {
    co_await initialized_;
}

void RecordsNotifier::finishLoading() {
    // No record is kept yet; the stored metadata files are read here once records are written.
    if (initialized_.complete())
        Q_EMIT ready();
}
