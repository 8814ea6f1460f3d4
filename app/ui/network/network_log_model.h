#pragma once

#include "core/model/log_entry.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppContainer;
class NetworkLogNotifier;

// The network log as the log view shows it: one row per line, oldest first, following the notifier as
// lines arrive or go. Rows carry the shown prefix (local time) and the peer-supplied text.
class NetworkLogModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { PrefixRole = Qt::UserRole + 1, TextRole };

    // QML's constructor: the log of the app's container.
    explicit NetworkLogModel(QObject *parent = nullptr);
    NetworkLogModel(NetworkLogNotifier *log, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(entries_.size()); }

    // Copies the shown lines with their UTC times, then says so.
    Q_INVOKABLE void copyNetworkLog();
    Q_INVOKABLE void clearNetworkLog();

    // "[14:03:09.042] ": the local time of the line, to the millisecond.
    static QString shownPrefix(const LogEntry &entry);
    // "[2026-03-04T05:06:07.089Z] text" per line, joined by "\n".
    static QString copiedText(const QList<LogEntry> &entries);

Q_SIGNALS:
    void countChanged();

private:
    void follow();

    QPointer<NetworkLogNotifier> log_;
    QList<LogEntry> entries_;
};
