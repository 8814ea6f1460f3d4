/*
 * Keeps one process-wide set of services and sends host calls through its channel, turning each
 * reply into a value or an exception.
 */
#include "core/platform_services.h"

#include "core/host_channel.h"

namespace {
PlatformServices &registered() {
    static PlatformServices services;
    return services;
}
} // namespace

void registerPlatformServices(PlatformServices services) {
    registered() = std::move(services);
}

const PlatformServices &platformServices() {
    return registered();
}

QCoro::Task<QVariant> invokeHostMethod(QString method, QVariant arguments) {
    // This copy of the shared pointer keeps the channel alive across the co_await, even if other
    // services are registered meanwhile.
    std::shared_ptr<HostChannel> channel = registered().hostChannel;
    if (!channel)
        throw HostMethodMissingError(QStringLiteral("No host channel for ") + method);
    const HostReply reply = co_await channel->invokeMethod(method, std::move(arguments));
    switch (reply.kind) {
    case HostReply::Kind::value:
        co_return reply.value;
    case HostReply::Kind::error:
        throw HostChannelError(reply.code, reply.message);
    case HostReply::Kind::notImplemented:
        break;
    }
    throw HostMethodMissingError(QStringLiteral("The host does not implement ") + method);
}
