#pragma once

#include <QString>

// The application identifier: a second process sends it to the running one's "show" route.
inline QString applicationId() {
    return QStringLiteral("app.orvane.lumivex.local");
}
inline QString applicationName() {
    return QStringLiteral("Lumivex");
}
inline QString organizationName() {
    return QStringLiteral("Orvane");
}
