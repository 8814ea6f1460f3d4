#pragma once

#include "core/errors.h"

#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

// One reply of the host channel: a value (a Boolean, null or a map), an error with code and message, or
// the answer for a method the host does not implement.
struct HostReply {
    enum class Kind { value, error, notImplemented };
    Kind kind = Kind::value;
    QVariant value;
    QString code;
    QString message;

    static HostReply success(QVariant value = {}) { return {Kind::value, std::move(value), {}, {}}; }
    static HostReply failure(QString code, QString message) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    static HostReply notImplemented() { return {Kind::notImplemented, {}, {}, {}}; }
    bool operator==(const HostReply &) const = default;
};

// The library's one path to services of the host executable: a method name and an arguments value in,
// exactly one reply out. The host answers on the main thread and keeps nothing after replying.
class HostChannel {
public:
    virtual ~HostChannel() = default;
    virtual QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) = 0;
};

// The host answered with an error.
class HostChannelError : public AppError {
public:
    HostChannelError(QString code, const QString &message) : AppError(message), code_(std::move(code)) {}
    const QString &code() const { return code_; }

private:
    QString code_;
};

// No host channel, or the host does not implement the method.
class HostMethodMissingError : public AppError {
public:
    using AppError::AppError;
};

// Calls the registered host channel; an error reply or a missing method fails.
QCoro::Task<QVariant> invokeHostMethod(QString method, QVariant arguments = {});
