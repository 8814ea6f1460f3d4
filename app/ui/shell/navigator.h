#pragma once

#include "core/completer.h"

#include <QAbstractListModel>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class QQmlEngine;
class QJSEngine;

// The app's one route stack: every page, dialog and sheet is pushed here and shown by NavigatorView.qml
// above the home page. A route ends by being popped, with a value or without one; no value means
// cancelled (Escape, a tap on the barrier or beside a sheet's panel, closing the app).
//
// C++ (view models, services through the container's Navigator):
//     const QString source = u"common/ConfirmDialog.qml"_s;
//     const QVariantMap properties{{"title", title}, {"message", message}};
//     std::optional<QVariant> r = co_await navigator.push(RouteKind::Dialog, source, properties);
//     if (r && r->toBool()) ...            // act only on a value
//   `source` is a QML file of the Lumivex module relative to app/ui ("about/AboutPage.qml"), or a full URL.
//   Properties are set on the route's root item when it is created.
// QML (singleton `Navigator`):
//     Navigator.pushPage("about/AboutPage.qml", {standalone: true})   // also pushDialog, pushSheet; the
//                                                                       // route id is returned
//     Navigator.pop(value)   closes the top route with that value (closeDialog); Navigator.pop() without one
//     Navigator.maybePop()   what Escape and a barrier tap do: pops with no value unless the top route sets
//                            `popDisabled: true` on its root item (NavigatorView passes it on); such a
//                            route hears `popDeclined(routeId)` and decides itself what back means
//     Navigator.routePopped(routeId, hasValue, value) tells QML openers their result.
// Route items see their own id as `routeId` when they declare that property.
class Navigator : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
public:
    enum class RouteKind { Page, Dialog, Sheet };
    Q_ENUM(RouteKind)
    // How a route comes in: the standard short fade, the 300 ms fade of pages that arrive from outside
    // the app's own navigation (a pair request), or the 300 ms rise from the bottom of the live pages.
    enum class Transition { Standard, Fade, FromBottom };
    Q_ENUM(Transition)
    enum Role { RouteIdRole = Qt::UserRole + 1, KindRole, SourceRole, PropertiesRole, TransitionRole };

    // No default constructor: QML must take the container's instance through create().
    explicit Navigator(QObject *parent);
    ~Navigator() override;
    static std::unique_ptr<Navigator> create(AppContainer &container);
    // QML's instance: the one of the global container.
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // Pushes a route and completes with the value it was popped with; nullopt when it was popped without
    // one or the navigator went away.
    QCoro::Task<std::optional<QVariant>> push(RouteKind kind, QString source, QVariantMap properties = {},
                                              Transition transition = Transition::Standard);
    // Like push, for a route the shell raises over whatever is shown (a pair request): no route below owns
    // it, so a page that closes under it leaves it standing.
    QCoro::Task<std::optional<QVariant>> raise(RouteKind kind, QString source, QVariantMap properties = {},
                                               Transition transition = Transition::Standard);

    Q_INVOKABLE int pushPage(const QString &source, const QVariantMap &properties = {});
    Q_INVOKABLE int pushDialog(const QString &source, const QVariantMap &properties = {});
    Q_INVOKABLE int pushSheet(const QString &source, const QVariantMap &properties = {});
    // Pops the top route with value (an undefined value counts as none). False when the stack is empty.
    Q_INVOKABLE bool pop(const QVariant &value);
    Q_INVOKABLE bool pop();
    // Pops the top route without a value unless it declines. False when nothing was popped.
    Q_INVOKABLE bool maybePop();
    // Ends one route without a value wherever it is on the stack (a route whose view failed to load).
    Q_INVOKABLE bool cancelRoute(int routeId);
    // Closes routeId with value, and first, without a value, the routes above it that it opened (its
    // dialogs and sheets, and theirs): a page that closes itself from under its own dialog. Routes the shell
    // raised over it stay. False when routeId is not on the stack.
    bool popRoute(int routeId, std::optional<QVariant> value);
    // popRoute for QML: with value, or without one (an undefined value counts as none).
    Q_INVOKABLE bool closeRoute(int routeId, const QVariant &value = {});
    // NavigatorView reports a route's `popDisabled`.
    Q_INVOKABLE void setPopDisabled(int routeId, bool disabled);

    int depth() const { return int(routes_.size()); }
    // The source and kind of the top route; empty without one.
    QString topSource() const;
    std::optional<RouteKind> topKind() const;
    static QUrl resolveSource(const QString &source);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void depthChanged();
    void routePopped(int routeId, bool hasValue, const QVariant &value);
    // maybePop() met a top route that declines popping.
    void popDeclined(int routeId);

private:
    struct Route {
        int id;
        RouteKind kind;
        QString source;
        QVariantMap properties;
        bool popDisabled = false;
        Completer<std::optional<QVariant>> result;
        Transition transition = Transition::Standard;
        // The route that was on top when this one came, which opened it; 0 for none (raised by the shell).
        int openerId = 0;
    };
    int add(RouteKind kind, QString source, QVariantMap properties, Completer<std::optional<QVariant>> result,
            Transition transition = Transition::Standard, bool raised = false);
    void popAt(size_t index, std::optional<QVariant> value);

    std::vector<Route> routes_;
    int nextId_ = 1;
};
