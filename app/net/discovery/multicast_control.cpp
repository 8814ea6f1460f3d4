/*
 * Adapts the container's multicast service to the MulticastControl interface by forwarding each
 * call through a QPointer, so a call made once the service is destroyed does nothing.
 */
#include "net/discovery/multicast_control.h"

#include "core/app_container.h"
#include "net/discovery/multicast_service.h"

#include <QPointer>

namespace {

// The restart's view of the container's multicast service.
class ContainerMulticast : public MulticastControl {
public:
    explicit ContainerMulticast(MulticastService &service) : service_(&service) {}
    void clearInterfaceCache() override {
        if (service_)
            service_->clearInterfaceCache();
    }
    QCoro::Task<> startMulticastListener() override {
        if (service_)
            co_await service_->startMulticastListener();
    }
    // The service reports whether a listener was running; that result is dropped here because the
    // interface returns nothing.
    QCoro::Task<> stopMulticastListener() override {
        if (service_)
            co_await service_->stopMulticastListener();
    }
    // The service takes exit before force, the reverse of this signature, so the two are swapped
    // when forwarded.
    QCoro::Task<> sendMulticastAnnouncement(bool burst, bool force, bool exit) override {
        if (service_)
            co_await service_->sendMulticastAnnouncement(burst, exit, force);
    }

private:
    QPointer<MulticastService> service_;
};

} // namespace

std::unique_ptr<MulticastControl> MulticastControl::create(AppContainer &container) {
    return std::make_unique<ContainerMulticast>(container.get<MulticastService>());
}
