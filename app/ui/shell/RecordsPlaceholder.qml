import QtQuick
import Lumivex

// The records tab with no record.
EmptyState {
    objectName: "recordsTab"
    iconName: "tab-records"
    iconSize: 128
    text: Texts.records.recordsEmptyHint
}
