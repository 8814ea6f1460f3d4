#include "records/host_media_probe.h"

#include "core/host_channel.h"

QCoro::Task<QVariantMap> HostChannelMediaProbe::probeRecordMedia(QVariantMap arguments) {
    const QString method = QStringLiteral("probeRecordMedia");
    const QVariant variantArguments(arguments);
    const QVariant reply = co_await invokeHostMethod(method, variantArguments);
    // A reply that is not a map reads as an empty one, which the caller's checks refuse.
    co_return reply.toMap();
}
