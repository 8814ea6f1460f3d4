#include "ui/webcam/webcam_pages.h"

#include "core/logging.h"

namespace {

void logMissingOnce(bool &logged, const QString &page) {
    if (logged)
        return;
    logged = true;
    Logger(QStringLiteral("UI")).info(page + QStringLiteral(" is not built yet"));
}

} // namespace

QCoro::Task<std::optional<RemoteWebcamPageResult>> WebcamPages::openRemoteWebcamPage(FavoriteDevice paired,
                                                                                     Device target) {
    if (!remote_) {
        logMissingOnce(remoteMissingLogged_, QStringLiteral("The remote webcam page"));
        co_return std::nullopt;
    }
    // The page may replace itself here while it runs: keep this one alive until it ends.
    const RemotePage page = remote_;
    co_return co_await page(std::move(paired), std::move(target));
}

QCoro::Task<> WebcamPages::openLocalWebcamPage(Device own) {
    if (!local_) {
        logMissingOnce(localMissingLogged_, QStringLiteral("The local webcam page"));
        co_return;
    }
    const LocalPage page = local_;
    co_await page(std::move(own));
}
