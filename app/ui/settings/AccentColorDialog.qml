import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Lumivex

// Picks the app's accent colour. Every pick is stored and the whole app follows it at once; "Cancel"
// puts back the colour the dialog opened with, any other close keeps the pick.
DialogLayout {
    id: root
    objectName: "accentColorDialog"

    // The stored primary colour when the dialog was opened; undefined when none is stored.
    property var initialColor

    title: Texts.settings.colors.accentColor
    insetPadding: 0

    AccentColorDialogModel {
        id: accent
        initialColor: root.initialColor
    }

    // The wheel's own hue: a grey has none, and a drag through the grey middle must not lose it.
    property real hue: Math.max(0, accent.color.hsvHue)
    Connections {
        target: accent
        function onChanged() {
            if (accent.color.hsvHue >= 0 && accent.color.hsvSaturation > 0)
                root.hue = accent.color.hsvHue
        }
    }

    ColumnLayout {
        Layout.preferredWidth: 258
        Layout.maximumWidth: 258
        Layout.alignment: Qt.AlignHCenter
        spacing: 12

        TabBar {
            id: modes
            objectName: "pickerModes"
            Layout.fillWidth: true
            background: null
            TabButton {
                objectName: "paletteTab"
                text: Texts.settings.colors.palette
                font.capitalization: Font.MixedCase
            }
            TabButton {
                objectName: "customTab"
                text: Texts.settings.colors.custom
                font.capitalization: Font.MixedCase
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 222
            currentIndex: modes.currentIndex

            Grid {
                objectName: "palette"
                columns: 6
                spacing: 8
                Repeater {
                    model: accent.palette
                    delegate: Rectangle {
                        required property color modelData
                        required property int index
                        objectName: "swatch" + index
                        width: 36
                        height: 36
                        radius: 18
                        color: modelData
                        border.width: 1
                        border.color: Theme.withAlpha(Theme.onSurface, 0.2)
                        IconGlyph {
                            anchors.centerIn: parent
                            visible: Qt.colorEqual(parent.color, accent.color) && !accent.dynamicColor
                            name: "check"
                            size: 20
                            color: parent.color.hslLightness > 0.6 ? "black" : "white"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                accent.pick(parent.color)
                                accent.commit()
                            }
                        }
                    }
                }
            }

            // The wheel keeps its size, centred in the picker's width.
            Item {
                Item {
                    id: wheel
                    objectName: "hueWheel"
                    readonly property real diameter: 220
                    readonly property real ring: 24
                    readonly property real inner: diameter - 2 * ring
                    readonly property real square: Math.floor(inner / Math.SQRT2) - 4
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: diameter
                    height: diameter

                    Shape {
                        anchors.fill: parent
                        // Smooth edges without a second render pass.
                        antialiasing: true
                        ShapePath {
                            strokeWidth: -1
                            fillGradient: ConicalGradient {
                                centerX: wheel.diameter / 2
                                centerY: wheel.diameter / 2
                                angle: 0
                                GradientStop { position: 0 / 6; color: Qt.hsva(0 / 6, 1, 1, 1) }
                                GradientStop { position: 1 / 6; color: Qt.hsva(1 / 6, 1, 1, 1) }
                                GradientStop { position: 2 / 6; color: Qt.hsva(2 / 6, 1, 1, 1) }
                                GradientStop { position: 3 / 6; color: Qt.hsva(3 / 6, 1, 1, 1) }
                                GradientStop { position: 4 / 6; color: Qt.hsva(4 / 6, 1, 1, 1) }
                                GradientStop { position: 5 / 6; color: Qt.hsva(5 / 6, 1, 1, 1) }
                                GradientStop { position: 1; color: Qt.hsva(0, 1, 1, 1) }
                            }
                            PathAngleArc {
                                centerX: wheel.diameter / 2
                                centerY: wheel.diameter / 2
                                radiusX: wheel.diameter / 2
                                radiusY: wheel.diameter / 2
                                startAngle: 0
                                sweepAngle: 360
                            }
                        }
                    }
                    // The hole of the ring, in the dialog's colour.
                    Rectangle {
                        anchors.centerIn: parent
                        width: wheel.inner
                        height: wheel.inner
                        radius: width / 2
                        color: root.color
                    }
                    // Saturation from left to right, value from top to bottom, at the wheel's hue.
                    Rectangle {
                        id: field
                        anchors.centerIn: parent
                        width: wheel.square
                        height: wheel.square
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "white" }
                            GradientStop { position: 1; color: Qt.hsva(root.hue, 1, 1, 1) }
                        }
                        Rectangle {
                            anchors.fill: parent
                            gradient: Gradient {
                                GradientStop { position: 0; color: "transparent" }
                                GradientStop { position: 1; color: "black" }
                            }
                        }
                    }
                    // Where the colour lies on the ring and in the field.
                    Rectangle {
                        readonly property real angle: root.hue * 2 * Math.PI
                        readonly property real r: (wheel.diameter - wheel.ring) / 2
                        x: wheel.diameter / 2 + r * Math.cos(angle) - width / 2
                        y: wheel.diameter / 2 - r * Math.sin(angle) - height / 2
                        width: wheel.ring - 4
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 3
                        border.color: "white"
                    }
                    Rectangle {
                        x: field.x + Math.max(0, accent.color.hsvSaturation) * field.width - width / 2
                        y: field.y + (1 - accent.color.hsvValue) * field.height - height / 2
                        width: 16
                        height: 16
                        radius: 8
                        color: accent.color
                        border.width: 2
                        border.color: "white"
                    }

                    MouseArea {
                        anchors.fill: parent
                        property bool onRing: false
                        function place(mx, my) {
                            const dx = mx - wheel.diameter / 2
                            const dy = wheel.diameter / 2 - my
                            if (onRing) {
                                let turn = Math.atan2(dy, dx) / (2 * Math.PI)
                                if (turn < 0)
                                    turn += 1
                                root.hue = turn
                                const s = accent.color.hsvSaturation > 0 ? accent.color.hsvSaturation : 1
                                const v = accent.color.hsvValue > 0 ? accent.color.hsvValue : 1
                                accent.pick(Qt.hsva(turn, s, v, 1))
                            } else {
                                const s = Math.min(1, Math.max(0, (mx - field.x) / field.width))
                                const v = 1 - Math.min(1, Math.max(0, (my - field.y) / field.height))
                                accent.pick(Qt.hsva(root.hue, s, v, 1))
                            }
                        }
                        onPressed: mouse => {
                            const dx = mouse.x - wheel.diameter / 2
                            const dy = mouse.y - wheel.diameter / 2
                            onRing = Math.sqrt(dx * dx + dy * dy) > wheel.inner / 2
                            place(mouse.x, mouse.y)
                        }
                        onPositionChanged: mouse => place(mouse.x, mouse.y)
                        onReleased: accent.commit()
                        onCanceled: accent.commit()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                width: 24
                height: 24
                radius: 12
                color: accent.color
                border.width: 1
                border.color: Theme.withAlpha(Theme.onSurface, 0.2)
            }
            Label {
                text: "#"
                font: Theme.bodyLarge
                color: Theme.onSurfaceVariant
            }
            // The code as RRGGBB: copied from here, and a pasted code is picked on Enter.
            TextField {
                id: codeField
                objectName: "colorCode"
                Layout.fillWidth: true
                text: accent.code
                font: Theme.bodyLarge
                maximumLength: 7
                inputMethodHints: Qt.ImhNoPredictiveText
                onAccepted: {
                    if (!accent.pickCode(text))
                        text = Qt.binding(() => accent.code)
                }
            }
        }

        Button {
            objectName: "dynamicColorButton"
            flat: true
            font.capitalization: Font.MixedCase
            contentItem: RowLayout {
                spacing: 8
                IconGlyph {
                    name: accent.dynamicColor ? "checkbox-checked" : "checkbox-blank"
                    color: Theme.primary
                }
                Label {
                    text: Texts.settings.colors.dynamicColor
                    font: Theme.labelLarge
                    color: Theme.primary
                }
            }
            onClicked: accent.toggleDynamicColor()
        }
    }

    actions: [
        Button {
            objectName: "cancelButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.cancel
            onClicked: accent.cancel()
        },
        Button {
            objectName: "okButton"
            flat: true
            font.capitalization: Font.MixedCase
            text: Texts.common.ok
            onClicked: accent.ok()
        }
    ]
}
