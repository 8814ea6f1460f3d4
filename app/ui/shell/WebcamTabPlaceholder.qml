import QtQuick
import Lumivex

// The webcam tab as it stands with no session and no paired device yet.
EmptyState {
    objectName: "webcamTab"
    iconCode: 0xE33D
    iconColor: Theme.primary
    text: Texts.webcam.selectDeviceHint
    textColor: Theme.onSurfaceVariant
}
