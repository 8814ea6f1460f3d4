#pragma once

#include "platform/media_probe.h"

// The records code's media probe: the host's "probeRecordMedia" through the host channel. An error
// reply is passed on as the host channel's error.
class HostChannelMediaProbe : public MediaProbe {
public:
    QCoro::Task<QVariantMap> probeRecordMedia(QVariantMap arguments) override;
};
