#include "net/discovery/mdns_control.h"

#include "net/discovery/absent_service.h"

namespace {

class AbsentMdns : public MdnsControl {
public:
    QCoro::Task<> startMdnsAdvertise(quint16) override { return nothing(); }
    QCoro::Task<> stopMdnsAdvertise() override { return nothing(); }
    QCoro::Task<> startMdnsBrowse() override { return nothing(); }
    QCoro::Task<> stopMdnsBrowse() override { return nothing(); }

private:
    QCoro::Task<> nothing() {
        absent_.note();
        co_return;
    }
    AbsentService absent_{QStringLiteral("mDNS discovery")};
};

} // namespace

std::unique_ptr<MdnsControl> MdnsControl::create(AppContainer &) {
    return std::make_unique<AbsentMdns>();
}
