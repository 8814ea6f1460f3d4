#pragma once

#include "core/app_container.h"
#include "core/persistence_service.h"
#include "support/qml_items.h"
#include "support/qml_root.h"
#include "support/test_container.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

// The app's real root view over a fresh container, shown offscreen, for tests that drive pages, dialogs
// and sheets as a user would.
struct QmlTestRoot : QmlRoot {
    using QmlRoot::QmlRoot;
    QmlTestRoot(const QmlTestRoot &) = delete;
    QmlTestRoot &operator=(const QmlTestRoot &) = delete;

    // By objectName, in the object tree or in the visual tree (route items live in the latter only).
    template <typename T = QQuickItem> T *find(const QString &name) const {
        if (!window)
            return nullptr;
        if (T *found = window->findChild<T *>(name))
            return found;
        return qobject_cast<T *>(findItem(window->contentItem(), name));
    }
    static QObject *findItem(QQuickItem *item, const QString &name) {
        return qml_items::findItem(item, name);
    }
    // Shown: visible and inside the window, so a click can reach it.
    bool shown(const QString &name) const { return qml_items::shown(find(name)); }
    // A left click in the middle of a named item, as the user makes it.
    void click(const QString &name) const {
        QQuickItem *item = find(name);
        QVERIFY2(item, qPrintable(name));
        clickItem(item);
    }
    static void scrollIntoView(QQuickItem *item) { qml_items::scrollIntoView(item); }
    void clickItem(QQuickItem *item) const { qml_items::click(window, item); }
    void clickAt(QPoint point) const { QTest::mouseClick(window, Qt::LeftButton, {}, point); }
    Navigator &navigator() const { return container->get<Navigator>(); }
};

// A route pushed from C++ and what it was popped with. Declare it before the root: the root's navigator
// completes its routes when it goes, and that writes here.
struct RouteOutcome {
    bool done = false;
    std::optional<QVariant> value;
};
inline QCoro::Task<> pushRoute(Navigator &navigator, Navigator::RouteKind kind, QString source,
                               QVariantMap properties, RouteOutcome &out) {
    out.value = co_await navigator.push(kind, std::move(source), std::move(properties));
    out.done = true;
}
