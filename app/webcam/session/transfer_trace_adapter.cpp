/*
 * Connects the transfer code, which describes its events in JSON, to the activity traces, which
 * take Qt variants. The opener is handed to the transfer service once; each call of it starts a
 * "Transfer" trace and returns a wrapper that converts the fields of later events and of the final
 * one.
 */
#include "webcam/session/transfer_trace_adapter.h"

#include "core/app_container.h"
#include "net/network_log_notifier.h"
#include "records/artifact_transfer_service.h"
#include "webcam/session/activity_trace.h"

#include <QPointer>

namespace {

QVariant variantOf(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    // Must come before the signed test, which is true for unsigned numbers as well; values above
    // the signed 64-bit maximum would otherwise be changed.
    if (value.is_number_unsigned())
        return QVariant::fromValue<qulonglong>(value.get<uint64_t>());
    if (value.is_number_integer())
        return QVariant::fromValue<qlonglong>(value.get<int64_t>());
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_null())
        return {};
    // Arrays and objects remain; they are kept as their JSON text, so the array of 1 and 2 becomes
    // the string "[1,2]".
    return QString::fromStdString(value.dump());
}

TraceFields fieldsOf(const Json &object) {
    TraceFields fields;
    // Anything but an object, null included, has no keys to take over and gives empty fields.
    if (!object.is_object())
        return fields;
    for (auto it = object.begin(); it != object.end(); ++it)
        fields.set(QString::fromStdString(it.key()), variantOf(it.value()));
    return fields;
}

class ActivityTransferTrace : public TransferTrace {
public:
    explicit ActivityTransferTrace(std::shared_ptr<ActivityTrace> trace) : trace_(std::move(trace)) {}
    void emitEvent(const QString &event, const Json &extra) override {
        emitTraceEvent(*trace_, event, fieldsOf(extra));
    }
    void finish(const QString &event, const Json &extra) override {
        finishTrace(*trace_, event, fieldsOf(extra));
    }

private:
    std::shared_ptr<ActivityTrace> trace_;
};

} // namespace

TransferTraceOpener transferTraceOpener(NetworkLogNotifier &networkLog) {
    // The opener may outlive the notifier; a trace opened after that is started with a null log
    // instead of a dangling pointer.
    QPointer<NetworkLogNotifier> log(&networkLog);
    return [log](const Json &fields) -> std::shared_ptr<TransferTrace> {
        return std::make_shared<ActivityTransferTrace>(
            startActivityTrace(log.data(), QStringLiteral("Transfer"), fieldsOf(fields)));
    };
}

void wireTransferTraces(AppContainer &container) {
    container.get<ArtifactTransferService>().setTraceOpener(
        transferTraceOpener(container.get<NetworkLogNotifier>()));
}
