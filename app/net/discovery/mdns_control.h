#pragma once

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;

// mDNS advertising and browsing as the rest of the app drives them. Each operation logs its own failures
// and never throws.
class MdnsControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> startMdnsAdvertise(quint16 port) = 0;
    virtual QCoro::Task<> stopMdnsAdvertise() = 0;
    virtual QCoro::Task<> startMdnsBrowse() = 0;
    virtual QCoro::Task<> stopMdnsBrowse() = 0;

    // The container's mDNS service.
    static std::unique_ptr<MdnsControl> create(AppContainer &container);
};
