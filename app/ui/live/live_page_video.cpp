// The shown capture's video player: opened once per capture, released on every reset.
#include "ui/live/live_page_model.h"

#include "core/logging.h"
#include "core/task_util.h"

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

void LivePageModel::resetCaptureVideo() {
    ++videoGeneration;
    std::shared_ptr<CaptureVideoPlayer> player = std::move(videoController);
    const bool opened = openedVideoId.has_value();
    videoController.reset();
    openedVideoId.reset();
    failedVideoId.reset();
    openingVideoId.reset();
    openingVideo.reset();
    // A player still being opened is released by its own open.
    if (player && opened)
        detachTask(releaseCaptureVideo(std::move(player)), uiLog(),
                   QStringLiteral("Releasing a capture video"));
}

QCoro::Task<> LivePageModel::releaseCaptureVideo(std::shared_ptr<CaptureVideoPlayer>) {
    co_return;
}

void LivePageModel::openCaptureVideo() {
    detach(openCaptureVideoAsync(), QStringLiteral("Opening a capture video"));
}

QCoro::Task<> LivePageModel::openCaptureVideoAsync() {
    static bool logged = false;
    if (!logged)
        uiLog().info(QStringLiteral("The capture video player is not built yet"));
    logged = true;
    co_return;
}
