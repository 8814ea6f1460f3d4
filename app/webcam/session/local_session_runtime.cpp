/*
 * Drops the capture subscription with the runtime and keeps the displayed track matching the open
 * binding.
 */
#include "webcam/session/local_session_runtime.h"

LocalSessionRuntime::~LocalSessionRuntime() {
    QObject::disconnect(captureEventsSubscription);
}

void LocalSessionRuntime::setBinding(std::shared_ptr<CaptureBinding> next) {
    binding = std::move(next);
    renderer.setSource(binding ? binding->track : nullptr);
}
