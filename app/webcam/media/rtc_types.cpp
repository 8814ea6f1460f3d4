/*
 * Gives peer connection and ICE connection states their text names. Both stateTextForm overloads
 * put a fixed prefix before the result of stateName, so the name of a new state has to be added
 * only in stateName.
 */
#include "webcam/media/rtc_types.h"

QString stateName(PeerConnectionState state) {
    switch (state) {
    case PeerConnectionState::new_:
        return QStringLiteral("new");
    case PeerConnectionState::connecting:
        return QStringLiteral("connecting");
    case PeerConnectionState::connected:
        return QStringLiteral("connected");
    case PeerConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PeerConnectionState::failed:
        return QStringLiteral("failed");
    case PeerConnectionState::closed:
        return QStringLiteral("closed");
    }
    // Reached only by a value that is none of the enumerators. Since the switch has no default,
    // compilers can warn when a new state lacks a case.
    return QStringLiteral("unknown");
}

// ICE has two states of its own, checking and completed; the argument's type picks the overload.
QString stateName(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::new_:
        return QStringLiteral("new");
    case IceConnectionState::checking:
        return QStringLiteral("checking");
    case IceConnectionState::connected:
        return QStringLiteral("connected");
    case IceConnectionState::completed:
        return QStringLiteral("completed");
    case IceConnectionState::failed:
        return QStringLiteral("failed");
    case IceConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case IceConnectionState::closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("unknown");
}

QString stateTextForm(PeerConnectionState state) {
    // PeerConnectionState::connected gives "PeerConnectionState.connected".
    return QStringLiteral("PeerConnectionState.") + stateName(state);
}
QString stateTextForm(IceConnectionState state) {
    return QStringLiteral("IceConnectionState.") + stateName(state);
}
