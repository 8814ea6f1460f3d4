#pragma once

#include "core/host_channel.h"
#include "platform/media_probe.h"

// The host's media probe as the app's host answers it, over the probe helper of the build; refuse makes
// every check fail.
class ProbeChannel : public HostChannel {
public:
    bool refuse = false;

    QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) override {
        if (method != QLatin1String("probeRecordMedia"))
            co_return HostReply::notImplemented();
        const HostReply refused = HostReply::failure(QStringLiteral("MediaValidationFailed"),
                                                     QStringLiteral("Media validation failed"));
        if (refuse)
            co_return refused;
        std::optional<QVariantMap> reply;
        try {
            reply = co_await probe_.probeRecordMedia(arguments.toMap());
        } catch (...) {
        }
        co_return reply ? HostReply::success(*reply) : refused;
    }

private:
    LinuxMediaProbe probe_{QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER)};
};
