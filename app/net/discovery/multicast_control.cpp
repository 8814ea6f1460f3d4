#include "net/discovery/multicast_control.h"

#include "net/discovery/absent_service.h"

namespace {

class AbsentMulticast : public MulticastControl {
public:
    void clearInterfaceCache() override { absent_.note(); }
    QCoro::Task<> startMulticastListener() override { return nothing(); }
    QCoro::Task<> stopMulticastListener() override { return nothing(); }
    QCoro::Task<> sendMulticastAnnouncement(bool, bool, bool) override { return nothing(); }

private:
    QCoro::Task<> nothing() {
        absent_.note();
        co_return;
    }
    AbsentService absent_{QStringLiteral("Multicast discovery")};
};

} // namespace

std::unique_ptr<MulticastControl> MulticastControl::create(AppContainer &) {
    return std::make_unique<AbsentMulticast>();
}
