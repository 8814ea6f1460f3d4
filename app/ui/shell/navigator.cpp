/*
 * Holds the stack of open routes as a list model whose last row is the top one. New routes go in
 * at the end through add(), and each kind of pop ends in popAt(), which removes the row, signals
 * it and completes the route's result. A C++ caller of push() or raise() stays suspended on that
 * result, while QML callers get the route id at once and match it against routePopped. Ids, not
 * rows, name a route over time, since rows shift when a lower route is removed.
 */
#include "ui/shell/navigator.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "ui/common/qml_singleton.h"

#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QQmlEngine>

Navigator::Navigator(QObject *parent) : QAbstractListModel(parent) {}

// Unlike popAt(), this sends no row removal and no routePopped; only the awaiting coroutines are
// told.
Navigator::~Navigator() {
    // Whoever still waits for a route learns that it ended without a value.
    for (Route &route : routes_)
        route.result.complete(std::nullopt);
}

std::unique_ptr<Navigator> Navigator::create(AppContainer &) {
    return std::make_unique<Navigator>(nullptr);
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *engine) {
    return containerSingleton<Navigator>(engine);
}

QCoro::Task<std::optional<QVariant>> Navigator::push(RouteKind kind, QString source, QVariantMap properties,
                                                     Transition transition) {
    // The route keeps a copy of this completer, so completing that copy in popAt() resumes the
    // await below.
    Completer<std::optional<QVariant>> result;
    add(kind, std::move(source), std::move(properties), result, transition);
    co_return co_await result;
}

QCoro::Task<std::optional<QVariant>> Navigator::raise(RouteKind kind, QString source, QVariantMap properties,
                                                      Transition transition) {
    Completer<std::optional<QVariant>> result;
    // The final true marks the route as raised, so it gets opener 0 and popRoute() on a page below
    // does not take it along.
    add(kind, std::move(source), std::move(properties), result, transition, true);
    co_return co_await result;
}

// Nobody awaits the empty completer passed here; the opener learns the result from routePopped by
// the returned id.
int Navigator::pushPage(const QString &source, const QVariantMap &properties) {
    return add(RouteKind::Page, source, properties, {});
}

int Navigator::pushDialog(const QString &source, const QVariantMap &properties) {
    return add(RouteKind::Dialog, source, properties, {});
}

int Navigator::pushSheet(const QString &source, const QVariantMap &properties) {
    return add(RouteKind::Sheet, source, properties, {});
}

int Navigator::add(RouteKind kind, QString source, QVariantMap properties,
                   Completer<std::optional<QVariant>> result, Transition transition, bool raised) {
    const int row = int(routes_.size());
    // Ids start at 1, so 0 matches no route. The opener is read before the new route is appended,
    // or it would name itself.
    const int openerId = raised || routes_.empty() ? 0 : routes_.back().id;
    beginInsertRows({}, row, row);
    routes_.push_back(Route{nextId_++, kind, std::move(source), std::move(properties), false, result,
                            transition, openerId});
    endInsertRows();
    Q_EMIT depthChanged();
    return routes_.back().id;
}

// Ignores popDisabled; only maybePop() asks the route first.
bool Navigator::pop(const QVariant &value) {
    if (routes_.empty())
        return false;
    popAt(routes_.size() - 1, value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
    return true;
}

bool Navigator::pop() {
    return pop(QVariant());
}

// False has two meanings here: an empty stack, which is silent, or a declining top route, which is
// told through popDeclined.
bool Navigator::maybePop() {
    if (routes_.empty())
        return false;
    if (routes_.back().popDisabled) {
        Q_EMIT popDeclined(routes_.back().id);
        return false;
    }
    popAt(routes_.size() - 1, std::nullopt);
    return true;
}

bool Navigator::cancelRoute(int routeId) {
    for (size_t i = 0; i < routes_.size(); ++i)
        if (routes_[i].id == routeId) {
            // Returning straight after the removal matters, as popAt() shifts the indexes this
            // loop runs on. Routes above stay, even those this one opened.
            popAt(i, std::nullopt);
            return true;
        }
    return false;
}

// Say page 1 opened dialog 2, page 3 was raised and dialog 4 was opened from 3. Closing 1 collects
// {1, 2}, pops 2 without a value and then 1 with the value; 3 (opener 0) and 4 (opener 3) stay.
bool Navigator::popRoute(int routeId, std::optional<QVariant> value) {
    const auto indexOf = [this](int id) -> std::optional<size_t> {
        for (size_t i = 0; i < routes_.size(); ++i)
            if (routes_[i].id == id)
                return i;
        return std::nullopt;
    };
    const std::optional<size_t> index = indexOf(routeId);
    if (!index)
        return false;
    // Routes are pushed in order, so whoever opened a route lies below it.
    QList<int> owned{routeId};
    for (size_t i = *index + 1; i < routes_.size(); ++i)
        if (owned.contains(routes_[i].openerId))
            owned.append(routes_[i].id);
    // Newest first; each is looked up again, as a popped route's listeners may change the stack.
    for (qsizetype i = owned.size() - 1; i > 0; --i)
        if (const std::optional<size_t> at = indexOf(owned[i]))
            popAt(*at, std::nullopt);
    // The loop above stops before owned[0], which is routeId itself, because only that one takes
    // the value. If a listener has already ended it, nothing is popped here and the result is
    // still true.
    if (const std::optional<size_t> at = indexOf(routeId))
        popAt(*at, std::move(value));
    return true;
}

bool Navigator::closeRoute(int routeId, const QVariant &value) {
    return popRoute(routeId, value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
}

// An unknown id is ignored, so a late report for a popped route does no harm.
void Navigator::setPopDisabled(int routeId, bool disabled) {
    for (Route &route : routes_)
        if (route.id == routeId)
            route.popDisabled = disabled;
}

// The index must be within the stack. Listeners already see the stack without the route, and
// routePopped goes out before the awaiting coroutine is completed.
void Navigator::popAt(size_t index, std::optional<QVariant> value) {
    const int row = int(index);
    beginRemoveRows({}, row, row);
    // Moved out before the erase, since the id and the completer are still needed below and
    // listeners may change routes_ meanwhile.
    Route route = std::move(routes_[index]);
    routes_.erase(routes_.begin() + row);
    endRemoveRows();
    Q_EMIT depthChanged();
    // QML gets a JS value: a QJSValue from a QML caller becomes a plain variant for C++ awaiters.
    std::optional<QVariant> plain = value;
    if (plain && plain->canConvert<QJSValue>())
        plain = plain->value<QJSValue>().toVariant();
    // The flag tells "no value" apart, as the signal then carries just an invalid variant.
    Q_EMIT routePopped(route.id, plain.has_value(), plain.value_or(QVariant()));
    route.result.complete(plain);
}

QString Navigator::topSource() const {
    return routes_.empty() ? QString() : routes_.back().source;
}

std::optional<Navigator::RouteKind> Navigator::topKind() const {
    if (routes_.empty())
        return std::nullopt;
    return routes_.back().kind;
}

// "about/AboutPage.qml" becomes "qrc:/qt/qml/Lumivex/about/AboutPage.qml"; a source that already
// has a scheme is returned as it is.
QUrl Navigator::resolveSource(const QString &source) {
    const QUrl url(source);
    if (!url.scheme().isEmpty())
        return url;
    return QUrl(QStringLiteral("qrc:/qt/qml/Lumivex/") + source);
}

int Navigator::rowCount(const QModelIndex &parent) const {
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : int(routes_.size());
}

QVariant Navigator::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(routes_.size()))
        return {};
    const Route &route = routes_[size_t(index.row())];
    switch (role) {
    case RouteIdRole:
        return route.id;
    case KindRole:
        return QVariant::fromValue(int(route.kind));
    case SourceRole:
        // Views get the full URL, whereas topSource() gives the source as it was pushed.
        return resolveSource(route.source);
    case PropertiesRole:
        return route.properties;
    case TransitionRole:
        return QVariant::fromValue(int(route.transition));
    default:
        return {};
    }
}

QHash<int, QByteArray> Navigator::roleNames() const {
    return {{RouteIdRole, "routeId"},
            {KindRole, "kind"},
            {SourceRole, "source"},
            {PropertiesRole, "properties"},
            {TransitionRole, "transition"}};
}
