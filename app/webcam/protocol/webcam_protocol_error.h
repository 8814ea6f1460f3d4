#pragma once

#include "core/errors.h"

#include <QString>

// The failure of any session, command or transfer operation: an HTTP status with a stable code (on the
// controller also one of its own connection codes). Routes answer it as a JSON error reply.
class WebcamProtocolError : public AppError {
public:
    WebcamProtocolError(int httpStatus, const QString &code);

    int httpStatus() const { return httpStatus_; }
    const QString &code() const { return code_; }
    // "Webcam protocol failure (session-not-found)"; also what().
    QString toText() const { return message(); }

private:
    int httpStatus_;
    QString code_;
};
