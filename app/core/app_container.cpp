/*
 * Supplies the start-up values and tears down what the container made. The get() template records
 * each new notifier twice, in instances_ for lookup by type and in order_ for ownership, and then
 * calls notifyCreated() so that code queued by whenCreated() receives it. Start-up values are
 * checked when read, so asking for a missing one throws StateError.
 */
#include "core/app_container.h"

namespace {
AppContainer *g_global = nullptr;
}

AppContainer::AppContainer(Overrides overrides) : overrides_(std::move(overrides)) {}

AppContainer::~AppContainer() {
    dispose();
    // Only clears the pointer when it still names this container, so another one set in the
    // meantime stays reachable.
    if (g_global == this)
        g_global = nullptr;
}

PersistenceService &AppContainer::persistence() const {
    if (!overrides_.persistence)
        throw StateError(QStringLiteral("persistenceProvider not initialized"));
    return *overrides_.persistence;
}

const LocalDeviceInfo &AppContainer::deviceRawInfo() const {
    if (!overrides_.deviceRawInfo)
        throw StateError(QStringLiteral("deviceRawInfoProvider not initialized"));
    return *overrides_.deviceRawInfo;
}

std::shared_ptr<const DynamicColors> AppContainer::dynamicColors() const {
    if (!overrides_.dynamicColors)
        throw StateError(QStringLiteral("not initialized"));
    // Two levels of pointer: a null outer one means nobody has looked yet and throws above, while
    // a null inner one is a valid answer of no colours.
    return *overrides_.dynamicColors;
}

void AppContainer::dispose() {
    if (disposed_)
        return;
    // Set before the loop, so a destructor that asks get() for a type not yet created gets a
    // StateError instead of adding to order_ during teardown.
    disposed_ = true;
    // Newest first: a notifier may still use the ones it read while it was created.
    while (!order_.empty()) {
        std::unique_ptr<QObject> last = std::move(order_.back());
        order_.pop_back();
        last.reset();
    }
    instances_.clear();
    waiters_.clear();
}

void AppContainer::notifyCreated(std::type_index key, QObject *created) {
    const auto it = waiters_.find(key);
    if (it == waiters_.end())
        return;
    // A waiter may read the container again: the list is taken out first.
    std::vector<Waiter> waiters = std::move(it->second);
    waiters_.erase(it);
    // The context is tested per waiter, right before its call, because an earlier waiter may have
    // destroyed it.
    for (Waiter &waiter : waiters)
        if (waiter.context)
            waiter.attach(created);
}

AppContainer *AppContainer::global() {
    return g_global;
}
void AppContainer::setGlobal(AppContainer *container) {
    g_global = container;
}
