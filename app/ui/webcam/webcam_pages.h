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

// Where the webcam tab opens the live pages. The live pages come with their own screens; until they are
// set here, opening one logs once that it is not built yet and ends at once without a result.
class WebcamPages : public QObject {
    Q_OBJECT
public:
    using RemotePage = std::function<QCoro::Task<std::optional<RemoteWebcamPageResult>>(FavoriteDevice paired,
                                                                                        Device target)>;
    using LocalPage = std::function<QCoro::Task<>(Device own)>;

    static std::unique_ptr<WebcamPages> create(AppContainer &) { return std::make_unique<WebcamPages>(); }

    void setRemoteWebcamPage(RemotePage page) { remote_ = std::move(page); }
    void setLocalWebcamPage(LocalPage page) { local_ = std::move(page); }

    // Completes when the page is closed, with the page's result.
    QCoro::Task<std::optional<RemoteWebcamPageResult>> openRemoteWebcamPage(FavoriteDevice paired,
                                                                            Device target);
    QCoro::Task<> openLocalWebcamPage(Device own);

private:
    RemotePage remote_;
    LocalPage local_;
    bool remoteMissingLogged_ = false;
    bool localMissingLogged_ = false;
};
