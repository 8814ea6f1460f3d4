import QtQuick
import Lumivex

// The shown capture: its title, its subtitle, and its kind with the webcam's name when it has one.
LiveInfoCard {
    // LiveViewState.detailsRecord: title, subtitle, kind ("photo" or "video"), webcamName.
    property var record: ({})

    title: record.title || ""
    details: record.subtitle || ""
    subtitle: (record.kind === "video" ? Texts.liveControls.video : Texts.liveControls.photo)
              + (record.webcamName ? " \u2022 " + record.webcamName : "")
}
