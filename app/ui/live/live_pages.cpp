#include "ui/live/live_pages.h"

#include "core/app_container.h"
#include "ui/live/local_webcam_page_model.h"
#include "ui/shell/navigator.h"
#include "ui/webcam/webcam_pages.h"

namespace {

// Completes when the page is popped; it pops without a result.
QCoro::Task<> openLocalWebcamPage(AppContainer *container, Device own) {
    const QVariantMap properties{{QStringLiteral("device"), QVariant::fromValue(own)}};
    const QString source = QStringLiteral("live/LocalWebcamPage.qml");
    co_await container->get<Navigator>().push(Navigator::RouteKind::Page, source, properties);
}

} // namespace

void installLivePages(AppContainer &container) {
    container.get<WebcamPages>().setLocalWebcamPage(
        [c = &container](Device own) { return openLocalWebcamPage(c, std::move(own)); });
}
