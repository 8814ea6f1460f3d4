// The shown capture's video player: opened once per capture, released on every reset.
#include "ui/live/live_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/task_util.h"
#include "records/records_notifier.h"
#include "ui/live/capture_video_player.h"

#include <QPointer>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// Errors of a player that is let go do not matter.
QCoro::Task<> disposeQuietly(std::shared_ptr<CaptureVideoPlayer> player) {
    try {
        co_await player->dispose();
    } catch (...) {
    }
}

} // namespace

void LivePageModel::resetCaptureVideo() {
    // Makes an open that is still awaiting stale: begun with generation 5, it finds 6 in
    // openIsCurrent() and lets its own player go.
    ++videoGeneration;
    std::shared_ptr<CaptureVideoPlayer> player = std::move(videoController);
    // Read before openedVideoId is cleared below; it tells a finished open from one still running.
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

// A failed pause is swallowed so that the disposal still runs. The shared_ptr parameter keeps the
// player alive until both steps end.
QCoro::Task<> LivePageModel::releaseCaptureVideo(std::shared_ptr<CaptureVideoPlayer> player) {
    try {
        co_await player->pause();
    } catch (...) {
    }
    co_await disposeQuietly(player);
}

void LivePageModel::openCaptureVideo() {
    detach(openCaptureVideoAsync(), QStringLiteral("Opening a capture video"));
}

QCoro::Task<> LivePageModel::openCaptureVideoAsync() {
    if (!shown())
        co_return;
    const std::optional<QString> opened = openedCaptureId();
    if (!opened)
        co_return;
    const std::optional<RecordEntry> record = recordOf(*opened);
    if (!record || record->kind != RecordKind::video)
        co_return;
    if (openedVideoId == record->id && videoController && videoController->initialized())
        co_return;
    if (openingVideoId == record->id) {
        if (openingVideo) {
            // Awaits a copy, because a reset may clear the openingVideo member during the wait.
            const Completer<> running = *openingVideo;
            co_await running;
        }
        co_return;
    }
    // Must come before the generation is read, since it raises the number; the other way round,
    // this open would be stale from its start.
    resetCaptureVideo();
    const int generation = videoGeneration;
    Completer<> done;
    // Both are set before the first await, so a second request for the same capture joins this
    // open instead of making another player.
    openingVideoId = record->id;
    openingVideo = done;
    co_await openCaptureVideoFor(*record, generation);
    // Reached on failure too, as openCaptureVideoFor() catches its errors. It uses the local copy
    // and no member, so the model may be gone by now.
    done.complete();
}

bool LivePageModel::openIsCurrent(const QString &id, int generation, const CaptureVideoPlayer *player) const {
    return shown() && generation == videoGeneration && openingVideoId == id && openedCaptureId() == id &&
           (!player || player == videoController.get());
}

QCoro::Task<> LivePageModel::openCaptureVideoFor(RecordEntry record, int generation) {
    QPointer<LivePageModel> self(this);
    const QString id = record.id;
    std::shared_ptr<CaptureVideoPlayer> player;
    bool kept = false;
    try {
        const bool available = co_await container_->get<RecordsNotifier>().isRecordMediaAvailable(id);
        if (!self || !openIsCurrent(id, generation, nullptr))
            co_return;
        // An unavailable file takes the same path as a failed initialization: the throw leads to
        // the catch below, which records failedVideoId.
        const std::optional<QString> file = available ? mediaFileOf(record) : std::nullopt;
        if (!file)
            throw StateError(QStringLiteral("Record media unavailable"));
        player = std::make_shared<CaptureVideoPlayer>(*file);
        // Stored before initialization, so openIsCurrent() can tell whether this player is still
        // the model's. openedVideoId follows only on success.
        videoController = player;
        co_await player->initialize();
        if (!self || !openIsCurrent(id, generation, player.get())) {
            co_await disposeQuietly(player);
            co_return;
        }
        // Covers a player that reports its failure through its state instead of throwing.
        if (!player->initialized() || !player->errorString().isEmpty())
            throw StateError(QStringLiteral("Record video could not be initialized"));
        openedVideoId = id;
        failedVideoId.reset();
        kept = true;
        requestRebuild();
    } catch (...) {
        uiLog().fine(QStringLiteral("A capture video could not be opened: ") +
                     errorText(std::current_exception()));
        // Only a current open may report a failure; a stale one would mark the wrong capture. The
        // player is still null when the error came before its creation, and then it is not
        // compared.
        if (self && openIsCurrent(id, generation, player.get())) {
            videoController.reset();
            openedVideoId.reset();
            failedVideoId = id;
            requestRebuild();
        }
    }
    if (player && !kept)
        co_await disposeQuietly(player);
    // A newer open has its own generation, so its joining state is left alone.
    if (self && generation == videoGeneration && openingVideoId == id) {
        openingVideoId.reset();
        openingVideo.reset();
    }
}
