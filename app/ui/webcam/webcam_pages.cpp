#include "ui/webcam/webcam_pages.h"

#include "ui/live/live_pages.h"

std::unique_ptr<WebcamPages> WebcamPages::create(AppContainer &container) {
    return std::make_unique<WebcamPages>(remoteWebcamPageOpener(container), localWebcamPageOpener(container));
}

QCoro::Task<std::optional<RemoteWebcamPageResult>> WebcamPages::openRemoteWebcamPage(FavoriteDevice paired,
                                                                                     Device target) {
    // The page may replace itself here while it runs: keep this one alive until it ends.
    const RemotePage page = remote_;
    co_return co_await page(std::move(paired), std::move(target));
}

QCoro::Task<> WebcamPages::openLocalWebcamPage(Device own) {
    const LocalPage page = local_;
    co_await page(std::move(own));
}
