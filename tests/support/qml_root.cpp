/*
 * Loads the app's real root QML over a container stored in a temporary directory, then finds,
 * counts or adds items in its scene. The constructor builds container, engine and window in that
 * order. A root that fails to load or is not a QQuickWindow leaves window null: the lookups then
 * find nothing, while create needs a window.
 */
#include "support/qml_root.h"

#include "core/dynamic_colors.h"
#include "core/persistence_service.h"
#include "support/test_container.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"

#include <QQmlComponent>
#include <functional>

QmlRoot::QmlRoot(bool welcomeCompleted, QSize size) {
    AppContainer::Overrides overrides = testContainerOverrides(dir);
    // The platform offers no colours of its own here.
    overrides.dynamicColors = std::make_shared<const std::shared_ptr<const DynamicColors>>();
    container = std::make_unique<AppContainer>(std::move(overrides));
    if (welcomeCompleted)
        container->persistence().storeWelcomeCompleted();
    AppContainer::setGlobal(container.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    setUpQmlEngine(*engine);
    engine->load(appRootUrl());
    if (!engine->rootObjects().isEmpty())
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
    if (window) {
        window->resize(size);
        window->show();
    }
}

QmlRoot::~QmlRoot() {
    // The engine goes first, taking the root objects with it while the container still exists; the
    // global pointer is cleared before its container is freed.
    engine.reset();
    AppContainer::setGlobal(nullptr);
    container.reset();
}

namespace {
void walk(QQuickItem *item, const std::function<bool(QQuickItem *)> &visit) {
    // False skips only this item's children, not its siblings, so find also tests found to keep
    // the first match in parent-before-child order.
    if (!visit(item))
        return;
    for (QQuickItem *child : item->childItems())
        walk(child, visit);
}
} // namespace

QQuickItem *QmlRoot::find(const QString &name) const {
    QQuickItem *found = nullptr;
    if (window)
        walk(window->contentItem(), [&](QQuickItem *item) {
            if (!found && item->objectName() == name)
                found = item;
            return !found;
        });
    return found;
}

int QmlRoot::count(const QString &name) const {
    int n = 0;
    if (window)
        walk(window->contentItem(), [&](QQuickItem *item) {
            n += item->objectName() == name;
            return true;
        });
    return n;
}

bool QmlRoot::shown(const QString &name) const {
    QQuickItem *item = find(name);
    return item && item->isVisible();
}

QQuickItem *QmlRoot::create(const QString &source, const QVariantMap &properties) {
    QQmlComponent component(engine.get(), Navigator::resolveSource(source));
    auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
    if (!item) {
        qWarning() << component.errors();
        return nullptr;
    }
    item->setParentItem(window->contentItem());
    // The visual parent does not own the item; this QObject parent deletes it along with the
    // window's content.
    item->setParent(window->contentItem());
    item->setZ(100);
    return item;
}
