#pragma once

#include "core/model/favorite_device.h"
#include "net/server_state.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

class AppContainer;

// The pair request page's view model: one waiting request from a peer, the record that approving it
// stores (as the user edits it), and the request's one-shot answer. Only this request's own answer is
// ever given, so a page left open from an ended request cannot answer a newer one.
class PairRequestModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for each pair request by the pairing prompts")
    // The requester's name as shown (edited name, else its own; direction marks kept inside it).
    Q_PROPERTY(QString name READ name NOTIFY pendingChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY pendingChanged)
    Q_PROPERTY(QString iconName READ iconName NOTIFY pendingChanged)
    // Approving: the page can be neither left nor approved again until the record is stored.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    PairRequestModel(AppContainer &container, FavoriteDevice pending, PairAnswer answer,
                     QObject *parent = nullptr);

    // Raises the page for one request and waits until it is gone; leaving it without a choice declines. It
    // closes itself when the request ends.
    static QCoro::Task<> show(AppContainer &container, FavoriteDevice pending, PairAnswer answer);

    const FavoriteDevice &pending() const { return pending_; }
    QString name() const;
    QString ip() const { return pending_.ip; }
    QString iconName() const;
    bool busy() const { return busy_; }

    // "Permissions:": the device edit dialog over the pending record; its result replaces it.
    Q_INVOKABLE void editPermissions();
    // Stores the record, then answers yes; a request that has ended stores nothing.
    Q_INVOKABLE void approve();
    Q_INVOKABLE void decline();

Q_SIGNALS:
    void pendingChanged();
    void busyChanged();
    // The page closes itself (it knows its route).
    void closeRequested();

private:
    // The page closes once the request is over, however it ended.
    QCoro::Task<> closeWhenAnswered();
    QCoro::Task<> runEditPermissions();
    QCoro::Task<> runApprove();
    void setBusy(bool busy);

    AppContainer &container_;
    FavoriteDevice pending_;
    PairAnswer answer_;
    bool busy_ = false;
};
