import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumivex

// The in-app network log, oldest line first, following new lines as they arrive; "Copy" and "Clear" act
// on it while it has lines.
PageContainer {
    id: root

    NetworkLogModel {
        id: log
    }

    Item {
        implicitHeight: 20
    }

    Repeater {
        objectName: "logLines"
        model: log
        delegate: LogLine {
            required property string linePrefix
            required property string lineText
            Layout.fillWidth: true
            prefix: linePrefix
            text: lineText
        }
    }

    Label {
        objectName: "emptyLog"
        visible: log.count === 0
        topPadding: 20
        bottomPadding: 20
        text: Texts.common.empty
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
    }

    Item {
        implicitHeight: 20
    }

    Flow {
        Layout.fillWidth: true
        spacing: 10
        ActionButton {
            objectName: "copyLog"
            text: Texts.actions.copy
            enabled: log.count > 0
            onClicked: log.copyNetworkLog()
        }
        ActionButton {
            objectName: "clearLog"
            text: Texts.actions.clear
            enabled: log.count > 0
            onClicked: log.clearNetworkLog()
        }
    }

    Item {
        implicitHeight: 10
    }
}
