#pragma once

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;

// The UDP multicast listener and announcements as the rest of the app drives them. Each operation logs
// its own failures and never throws.
class MulticastControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Forgets the cached interface list, so the next start lists the interfaces again.
    virtual void clearInterfaceCache() = 0;
    virtual QCoro::Task<> startMulticastListener() = 0;
    virtual QCoro::Task<> stopMulticastListener() = 0;
    virtual QCoro::Task<> sendMulticastAnnouncement(bool burst, bool force, bool exit) = 0;

    // The container's multicast service.
    static std::unique_ptr<MulticastControl> create(AppContainer &container);
};
