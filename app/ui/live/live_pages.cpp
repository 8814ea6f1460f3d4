/*
 * Builds the two functions through which the webcam tab opens a live page. Each call packs the
 * devices into the page's initial properties, pushes the QML page through the Navigator and waits
 * until it is popped. The container is captured by pointer, so it must outlive the returned
 * functions.
 */
#include "ui/live/live_pages.h"

#include "core/app_container.h"
#include "ui/shell/navigator.h"
#include "ui/webcam/webcam_pages.h"

namespace {

// Completes when the page is popped; it pops without a result.
QCoro::Task<> openLocalWebcamPage(AppContainer *container, Device own) {
    const QVariantMap properties{{QStringLiteral("device"), QVariant::fromValue(own)}};
    const QString source = QStringLiteral("live/LocalWebcamPage.qml");
    co_await container->get<Navigator>().push(Navigator::RouteKind::Page, source, properties,
                                              Navigator::Transition::FromBottom);
}

// The page pops a code when its session could not start or ended; the user's close pops nothing.
QCoro::Task<std::optional<RemoteWebcamPageResult>>
openRemoteWebcamPage(AppContainer *container, FavoriteDevice paired, Device target) {
    const QVariantMap properties{{QStringLiteral("paired"), QVariant::fromValue(paired)},
                                 {QStringLiteral("target"), QVariant::fromValue(target)}};
    const QString source = QStringLiteral("live/RemoteWebcamPage.qml");
    const std::optional<QVariant> popped = co_await container->get<Navigator>().push(
        Navigator::RouteKind::Page, source, properties, Navigator::Transition::FromBottom);
    // A pop without a value, or with one that is no QString, gives the caller no result; a string
    // "webcam-busy" would arrive as the code.
    if (!popped || popped->typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return RemoteWebcamPageResult{popped->toString()};
}

} // namespace

WebcamPages::LocalPage localWebcamPageOpener(AppContainer &container) {
    // A plain lambda that calls a coroutine: container pointer and device are passed as arguments,
    // so the task does not depend on the lambda's lifetime.
    return [c = &container](Device own) { return openLocalWebcamPage(c, std::move(own)); };
}

WebcamPages::RemotePage remoteWebcamPageOpener(AppContainer &container) {
    return [c = &container](FavoriteDevice paired, Device target) {
        return openRemoteWebcamPage(c, std::move(paired), std::move(target));
    };
}
