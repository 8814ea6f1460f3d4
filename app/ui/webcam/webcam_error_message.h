#pragma once

#include <QString>
#include <optional>

// The sentence for the code with which a webcam session or a connection attempt failed, in the current
// language. Codes compare exactly (case matters); no code means the session simply ended. deviceName is the
// paired record's edited name, else its alias.
QString webcamErrorMessage(const std::optional<QString> &code, const QString &deviceName);
