import QtQuick
import QtQuick.Controls

// The overlay shown over everything while a document list or an outline is read or a title is
// saved: a dimmed window with a label.
Popup {
    id: overlay

    property string text

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    padding: 22
    Overlay.modal: Rectangle { color: "#40000000" }
    background: Rectangle {
        radius: 14
        color: "#e6202a35"
    }
    contentItem: Column {
        spacing: 12
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            running: overlay.visible
            palette.dark: "white"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: overlay.text
            color: "white"
            font.pixelSize: Theme.fontSize
            Accessible.role: Accessible.StaticText
            Accessible.name: overlay.text
        }
    }
}
