import QtQuick
import QtQuick.Window
import Lumivex

// The app icon in a 256 × 256 box, from the file that suits the display's pixel ratio.
Image {
    implicitWidth: 256
    implicitHeight: 256
    source: AppLayout.appIconSource(Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    horizontalAlignment: Image.AlignHCenter
    verticalAlignment: Image.AlignVCenter
    smooth: true
    mipmap: true
}
