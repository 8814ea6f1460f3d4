#pragma once

#include "core/model/device.h"
#include "core/model/favorite_device.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;

// What the remote webcam page closes with when its session could not start or ended.
struct RemoteWebcamPageResult {
    QString code;
};

// Where the webcam tab opens the live pages: the real pages from the start; tests put their own in place.
class WebcamPages : public QObject {
    Q_OBJECT
public:
    using RemotePage = std::function<QCoro::Task<std::optional<RemoteWebcamPageResult>>(FavoriteDevice paired,
                                                                                        Device target)>;
    using LocalPage = std::function<QCoro::Task<>(Device own)>;

    WebcamPages(RemotePage remote, LocalPage local) : remote_(std::move(remote)), local_(std::move(local)) {}
    static std::unique_ptr<WebcamPages> create(AppContainer &container);

    void setRemoteWebcamPage(RemotePage page) { remote_ = std::move(page); }
    void setLocalWebcamPage(LocalPage page) { local_ = std::move(page); }

    // Completes when the page is closed, with the page's result.
    QCoro::Task<std::optional<RemoteWebcamPageResult>> openRemoteWebcamPage(FavoriteDevice paired,
                                                                            Device target);
    QCoro::Task<> openLocalWebcamPage(Device own);

private:
    RemotePage remote_;
    LocalPage local_;
};
