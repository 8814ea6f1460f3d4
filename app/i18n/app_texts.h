/*
 * Builds short English messages for pairing, the tray menu and webcam notices. The functions keep
 * no state and read no locale: each call returns a fixed text, or one joined around the given
 * name. They are inline so that several source files can include the header.
 */
#pragma once

#include <QString>

// The app's texts that code outside the screens needs, in the current locale. Only English exists yet;
// the translated tree replaces these bodies, not their callers.
namespace texts {

inline QString couldNotStartServer() {
    return QStringLiteral("Could not start the server");
}

// The name is joined in unchanged, not put through a placeholder, so a name holding "%1" appears
// as it is. An empty name leaves its gap: "Pair with ?".
inline QString pairWithTitle(const QString &name) {
    return QStringLiteral("Pair with ") + name + QStringLiteral("?");
}
inline QString pairingExplanation() {
    return QStringLiteral(
        "Pairing lets these devices trust each other. Webcam permissions are managed on the "
        "computer with the webcam.");
}
inline QString sendPairingRequest() {
    return QStringLiteral("Send Pairing Request");
}
inline QString pairingRequestSentTo(const QString &name) {
    return QStringLiteral("Pairing request sent to ") + name;
}
inline QString waitingForApprovalOn(const QString &name) {
    return QStringLiteral("Waiting for approval on ") + name;
}
inline QString pairedWith(const QString &name) {
    return QStringLiteral("Paired with ") + name;
}
// Here the name comes first, followed by a colon and the outcome; the progress texts above end
// with the name.
inline QString pairingRequestDeclined(const QString &name) {
    return name + QStringLiteral(": Pairing request declined");
}
inline QString busyWithAnotherRequest(const QString &name) {
    return name + QStringLiteral(": Busy with another request");
}
inline QString couldNotPairWith(const QString &name) {
    return QStringLiteral("Could not pair with ") + name;
}
inline QString isOffline(const QString &name) {
    return name + QStringLiteral(" is offline");
}
inline QString pairingFailedInvalidResponse(const QString &name) {
    return name + QStringLiteral(": Pairing failed (invalid response)");
}
// The status is written in decimal: "Desk" and 7 give "Desk: Pairing failed (error #7)". The
// variant above is for a reply that has no status to show.
inline QString pairingFailedError(const QString &name, int status) {
    return name + QStringLiteral(": Pairing failed (error #") + QString::number(status) + QLatin1Char(')');
}

// The tray menu.
inline QString showApp() {
    return QStringLiteral("Show Lumivex");
}
inline QString stopRecording() {
    return QStringLiteral("Stop recording");
}
inline QString endSession() {
    return QStringLiteral("End session");
}
inline QString quit() {
    return QStringLiteral("Quit");
}
// Unlike the menu entries, this and the next text are whole sentences with a full stop.
inline QString isRecordingYourWebcam(const QString &name) {
    return name + QStringLiteral(" is recording video from your webcam.");
}
inline QString isViewingYourWebcam(const QString &name) {
    return name + QStringLiteral(" is viewing your webcam.");
}

} // namespace texts
