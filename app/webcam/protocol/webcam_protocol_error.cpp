/*
 * Composes the exception text around the code and keeps status and code separately for callers.
 */
#include "webcam/protocol/webcam_protocol_error.h"

WebcamProtocolError::WebcamProtocolError(int httpStatus, const QString &code)
    : AppError(QStringLiteral("Webcam protocol failure (") + code + QLatin1Char(')')),
      httpStatus_(httpStatus), code_(code) {}
