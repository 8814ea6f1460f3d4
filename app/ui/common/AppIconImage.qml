import QtQuick
import QtQuick.Window
import Lumivex

// The app icon in a 256 × 256 box, from the file that suits the display's pixel ratio.
Image {
    // An Image's implicit size is read-only (it follows the file): the box is its size.
    width: 256
    height: 256
    source: AppLayout.appIconSource(Screen.devicePixelRatio)
    fillMode: Image.PreserveAspectFit
    horizontalAlignment: Image.AlignHCenter
    verticalAlignment: Image.AlignVCenter
    smooth: true
    mipmap: true
}
