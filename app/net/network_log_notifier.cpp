/*
 * Publishes the log as notifier state: each new line yields a fresh list handed to setState.
 * disposed_ is never reset, so storing ends for good.
 */
#include "net/network_log_notifier.h"

#include "core/logging.h"

NetworkLogNotifier::NetworkLogNotifier(QObject *parent) : StateNotifier({}, parent) {}

NetworkLogNotifier::~NetworkLogNotifier() {
    dispose();
}

std::unique_ptr<NetworkLogNotifier> NetworkLogNotifier::create(AppContainer &) {
    return std::make_unique<NetworkLogNotifier>();
}

void NetworkLogNotifier::addNetworkLog(const QString &message) {
    Logger(QStringLiteral("Network")).info(message);
    if (disposed_)
        return;
    // ">=" so that a list that somehow grew longer is cut back too.
    const QList<LogEntry> &current = state();
    // At 300 entries the newest 299 are kept, and the append below makes it 300 again.
    QList<LogEntry> next =
        current.size() >= maxEntries ? current.mid(current.size() - (maxEntries - 1)) : current;
    next.append(LogEntry{.timestamp = UtcTime::now(), .log = message});
    setState(std::move(next));
}

void NetworkLogNotifier::clearNetworkLog() {
    setState({});
}

void NetworkLogNotifier::dispose() {
    disposed_ = true;
    transferLineStates_.clear();
}
