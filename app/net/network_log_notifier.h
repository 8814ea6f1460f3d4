#pragma once

#include "core/model/log_entry.h"
#include "core/notifier.h"

#include <QList>
#include <functional>
#include <map>
#include <memory>

class AppContainer;
// One open transfer line of the activity traces; they define it, fill the map and bound its size.
struct TransferLineState;

// How code below the notifier writes to the network log: addNetworkLog as a plain callable.
using NetworkLogSink = std::function<void(const QString &)>;

// The in-memory network log: the newest lines, oldest first. Every line also goes to the "Network" logger.
class NetworkLogNotifier : public StateNotifier<QList<LogEntry>> {
    Q_OBJECT
public:
    static constexpr qsizetype maxEntries = 300;

    explicit NetworkLogNotifier(QObject *parent = nullptr);
    ~NetworkLogNotifier() override;
    static std::unique_ptr<NetworkLogNotifier> create(AppContainer &container);

    void addNetworkLog(const QString &message);
    void clearNetworkLog();

    // Stops storing lines (they are still logged) and drops the transfer line states; the list stays.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // Keyed by "sessionId:artifactId:direction".
    std::map<QString, std::shared_ptr<TransferLineState>> &transferLineStates() {
        return transferLineStates_;
    }

private:
    bool disposed_ = false;
    std::map<QString, std::shared_ptr<TransferLineState>> transferLineStates_;
};
