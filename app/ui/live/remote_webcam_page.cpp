/*
 * Pushes the remote webcam page and turns the code it pops into a RemoteWebcamPageResult;
 * WebcamPages receives this as the function that opens the page.
 */
#include "ui/live/remote_webcam_page.h"

#include "core/app_container.h"
#include "ui/shell/navigator.h"
#include "ui/webcam/webcam_pages.h"

#include <QPointer>

namespace {

// Parameters are taken by value because this coroutine is suspended while the page is open; its
// frame keeps the copies until then.
QCoro::Task<std::optional<RemoteWebcamPageResult>>
pushRemoteWebcamPage(QPointer<Navigator> navigator, FavoriteDevice paired, Device target) {
    if (!navigator)
        co_return std::nullopt;
    const QVariantMap properties{{QStringLiteral("paired"), QVariant::fromValue(paired)},
                                 {QStringLiteral("target"), QVariant::fromValue(target)}};
    const QString source = QStringLiteral("live/RemoteWebcamPage.qml");
    const std::optional<QVariant> popped =
        co_await navigator->push(Navigator::RouteKind::Page, source, properties);
    // The page pops a code when its session could not start or ended; the user's close pops nothing.
    if (!popped || popped->typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return RemoteWebcamPageResult{popped->toString()};
}

} // namespace

void installRemoteWebcamPage(AppContainer &container) {
    QPointer<Navigator> navigator(&container.get<Navigator>());
    // The QPointer turns null if the navigator is destroyed first, and opening the page then gives
    // no result.
    container.get<WebcamPages>().setRemoteWebcamPage([navigator](FavoriteDevice paired, Device target) {
        return pushRemoteWebcamPage(navigator, std::move(paired), std::move(target));
    });
}
