import QtQuick
import QtQuick.Controls

// A button of the navigation bar: one image, or an image with a text (the back button).
AbstractButton {
    id: button

    property string iconPath
    property bool highlighted: false
    // The image's fill, for a button that shows a state (the edit button while editing).
    property color iconFill: "transparent"

    implicitWidth: Math.max(44, row.implicitWidth + 16)
    implicitHeight: 44
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Rectangle {
        radius: 8
        color: button.down || button.highlighted ? Theme.barButtonDown : "transparent"
        opacity: button.down ? 1 : 0.85
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: 24
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 2
            Icon {
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                path: button.iconPath
                color: Theme.barText
                fill: button.iconFill
            }
            Text {
                visible: button.display !== AbstractButton.IconOnly && button.text.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: Theme.barText
                font.pixelSize: Theme.fontSize
            }
        }
    }
    display: AbstractButton.IconOnly
}
