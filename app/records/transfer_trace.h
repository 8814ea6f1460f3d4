#pragma once

#include "core/model_mapping.h"

#include <QString>
#include <functional>
#include <memory>

// One "Transfer" activity trace as the transfer code sees it. The webcam subsystem's activity traces
// implement it (their events become "[Transfer]" lines of the network log); the container wires them in.
class TransferTrace {
public:
    virtual ~TransferTrace() = default;
    virtual void emitEvent(const QString &event, const Json &extra) = 0;
    // The final event: emitted once, later ones are ignored.
    virtual void finish(const QString &event, const Json &extra) = 0;
};

// Opens a trace of scope "Transfer" with these fields, attached to the network log.
using TransferTraceOpener = std::function<std::shared_ptr<TransferTrace>(const Json &fields)>;
