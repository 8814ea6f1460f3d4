/*
 * Loads the app's real QML root view over a test node's container and turns text commands into
 * reads of, or clicks on, its item tree. Construction sets up the engine, window and prompts in
 * that order; handle() then either takes a snapshot at once or waits for an item to settle before
 * it answers. Items are looked up again by objectName on each pass, because QML may destroy them
 * while a coroutine is suspended.
 */
#include "node_screens.h"

#include "core/app_container.h"
#include "core/persistence_service.h"
#include "support/qml_items.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"
#include "ui/shell_prompts.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <optional>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {

// The app's prompts with its snack bars as the app shell shows them (the node has no shell: the shell
// would restart the node's network services on every address change).
class NodePrompts : public ShellPrompts {
public:
    NodePrompts(AppContainer &container, QQuickWindow *window)
        : ShellPrompts(container, window, nullptr), container_(container) {}
    void showMessage(const QString &text) override { container_.get<SnackBarMessenger>().showMessage(text); }
    void showError(const QString &text) override {
        container_.get<SnackBarMessenger>().showErrorSnackBar(text);
    }

private:
    AppContainer &container_;
};

// A null scope searches the whole window. A missing item and an item without text both give an
// empty string.
QString textOf(QQuickWindow *window, QQuickItem *scope, const QString &name) {
    QObject *item = scope ? qml_items::findItem(scope, name) : qml_items::find(window, name);
    return item ? item->property("text").toString() : QString();
}

// Walks depth first without testing visibility, so hidden tiles are collected too.
void collectTiles(QQuickItem *item, QList<QQuickItem *> &out) {
    if (item->objectName().startsWith(QLatin1String("deviceTile-")))
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collectTiles(child, out);
}

} // namespace

NodeScreens::NodeScreens(AppContainer &container, Output output)
    : container_(container), output_(std::move(output)) {
    // As a person who has been through the welcome pages finds the app.
    container_.persistence().storeWelcomeCompleted();
    // Must precede the load, since QML objects read the global container while they are being
    // created.
    AppContainer::setGlobal(&container_);
    // Qt Quick Controls fixes its style when first imported, so this has to come before the load.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    setUpQmlEngine(*engine_);
    engine_->load(appRootUrl());
    if (!engine_->rootObjects().isEmpty())
        window_ = qobject_cast<QQuickWindow *>(engine_->rootObjects().constFirst());
    // Reached when loading failed or the root object is not a QQuickWindow; prompts_ then stays
    // null and ok() is false.
    if (!window_)
        return;
    window_->resize(960, 640);
    window_->show();
    prompts_ = std::make_shared<NodePrompts>(container_, window_);
    SnackBarMessenger &snackBars = container_.get<SnackBarMessenger>();
    QObject::connect(&snackBars, &SnackBarMessenger::changed, &snackBars,
                     [this, &snackBars, last = 0]() mutable {
                         // The signal can fire again for a bar already reported, so the serial
                         // limits output to one line per bar.
                         if (!snackBars.visible() || snackBars.serial() == last)
                             return;
                         last = snackBars.serial();
                         output_({{"event", "snack"},
                                  {"text", snackBars.message().toStdString()},
                                  {"error", snackBars.error()}});
                     });
}

NodeScreens::~NodeScreens() {
    // The view goes before the state it shows.
    engine_.reset();
    // Cleared only once the engine is gone, so QML being torn down can still reach the container.
    AppContainer::setGlobal(nullptr);
}

bool NodeScreens::handles(const QString &command) {
    return command == QLatin1String("screen") || command == QLatin1String("await") ||
           command == QLatin1String("press");
}

// Takes the words by value so that the coroutine frame owns them across suspensions.
QCoro::Task<Json> NodeScreens::handle(QStringList words) {
    const QString command = words.value(0);
    if (command == QLatin1String("screen"))
        co_return screenJson();
    if (command == QLatin1String("await"))
        co_return co_await awaitShown(words.value(1));
    // Any other command ends up here, so callers check handles() first.
    co_return co_await press(words.value(1));
}

Json NodeScreens::screenJson() const {
    Json tiles = Json::array();
    Json pairRequest = nullptr;
    Json sheet = nullptr;
    if (window_) {
        QList<QQuickItem *> found;
        collectTiles(window_->contentItem(), found);
        // The prefix "deviceTile-" has 11 characters, so "deviceTile-AB12" yields "AB12". The
        // title is searched within its tile because the tiles share that objectName.
        for (QQuickItem *tile : found)
            tiles.push_back(
                {{"fingerprint", tile->objectName().mid(11).toStdString()},
                 {"title", textOf(window_, tile, QStringLiteral("deviceTileTitle")).toStdString()}});
        if (qml_items::shown(qml_items::find(window_, QStringLiteral("pairRequestPage"))))
            pairRequest = {
                {"title", textOf(window_, nullptr, QStringLiteral("pairRequestTitle")).toStdString()},
                {"name", textOf(window_, nullptr, QStringLiteral("pairRequestName")).toStdString()}};
        if (qml_items::shown(qml_items::find(window_, QStringLiteral("sheetPanel"))))
            sheet = {{"title", textOf(window_, nullptr, QStringLiteral("sheetTitle")).toStdString()},
                     {"button", textOf(window_, nullptr, QStringLiteral("confirmButton")).toStdString()}};
    }
    return {{"event", "screen"},
            {"tiles", tiles},
            {"top", container_.get<Navigator>().topSource().toStdString()},
            {"pairRequest", pairRequest},
            {"sheet", sheet}};
}

QCoro::Task<bool> NodeScreens::settled(QString name, std::chrono::milliseconds bound) {
    // As a person waits for the screen to settle before tapping: shown, and in the same place over a few
    // frames (page transitions and the tab's list animations move items).
    QElapsedTimer timer;
    timer.start();
    std::optional<QRectF> last;
    int still = 0;
    // The bound is tested only between waits, so the last wait can overrun it by up to a second.
    while (window_ && timer.elapsed() < bound.count()) {
        QQuickItem *item = qml_items::find(window_, name);
        if (!qml_items::shown(item)) {
            // An item that vanishes must prove itself still from the start when it returns.
            last.reset();
            still = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            continue;
        }
        // Scene coordinates also reveal movement of an ancestor, which the item's own position
        // would miss.
        const QRectF at = item->mapRectToScene(item->boundingRect());
        // The first sample counts 0 and equal ones 1, 2, 3, so four matching positions in a row
        // are needed; any move restarts at 0.
        still = last == at ? still + 1 : 0;
        if (still == 3)
            co_return true;
        last = at;
        // Requests a frame, since an idle scene might not swap one and the wait would run to its
        // timeout.
        window_->update();
        co_await qCoro(window_.data(), &QQuickWindow::frameSwapped, std::chrono::milliseconds(1000));
    }
    co_return false;
}

QCoro::Task<Json> NodeScreens::awaitShown(QString name) {
    const bool isShown = co_await settled(name, std::chrono::seconds(30));
    co_return Json{{"event", "await"}, {"name", name.toStdString()}, {"shown", isShown}};
}

QCoro::Task<Json> NodeScreens::press(QString name) {
    const bool ready = co_await settled(name, std::chrono::seconds(10));
    QQuickItem *item = ready ? qml_items::find(window_, name) : nullptr;
    // A disabled item is not waited for: the answer is "pressed": false at once, without a click.
    const bool pressable = item && item->isEnabled();
    if (pressable)
        qml_items::click(window_, item);
    co_return Json{{"event", "press"}, {"name", name.toStdString()}, {"pressed", pressable}};
}
