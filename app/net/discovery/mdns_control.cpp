/*
 * Forwards the four start and stop calls to the container's MdnsService and waits for them. The
 * restart can hold this object without owning the service.
 */
#include "net/discovery/mdns_control.h"

#include "core/app_container.h"
#include "net/discovery/mdns_service.h"

#include <QPointer>

namespace {

// The restart's view of the container's mDNS service.
class ContainerMdns : public MdnsControl {
public:
    explicit ContainerMdns(MdnsService &service) : service_(&service) {}
    QCoro::Task<> startMdnsAdvertise(quint16 port) override {
        if (service_)
            co_await service_->startMdnsAdvertise(port);
    }
    QCoro::Task<> stopMdnsAdvertise() override {
        if (service_)
            co_await service_->stopMdnsAdvertise();
    }
    QCoro::Task<> startMdnsBrowse() override {
        if (service_)
            co_await service_->startMdnsBrowse();
    }
    QCoro::Task<> stopMdnsBrowse() override {
        if (service_)
            co_await service_->stopMdnsBrowse();
    }

private:
    // Becomes null when the service is destroyed, so this object may outlive it; the calls then
    // complete at once and do nothing.
    QPointer<MdnsService> service_;
};

} // namespace

std::unique_ptr<MdnsControl> MdnsControl::create(AppContainer &container) {
    return std::make_unique<ContainerMdns>(container.get<MdnsService>());
}
