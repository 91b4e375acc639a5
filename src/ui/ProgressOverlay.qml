import QtQuick
import QtQuick.Controls
import IvyNotes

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
        color: "#26313d"
    }
    contentItem: Column {
        spacing: 12
        Icon {
            // Three quarters of a ring, turning.
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 36
            path: "M12 3 A9 9 0 1 1 3 12"
            color: "white"
            lineWidth: 2.2
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: overlay.visible
            }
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
