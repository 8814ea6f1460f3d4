#include "records/host_media_probe.h"

#include "core/host_channel.h"

QCoro::Task<QVariantMap> HostChannelMediaProbe::probeRecordMedia(QVariantMap arguments) {
    const QVariant reply = co_await invokeHostMethod(QStringLiteral("probeRecordMedia"), QVariant(arguments));
    // A reply that is not a map reads as an empty one, which the caller's checks refuse.
    co_return reply.toMap();
}
