import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An alert: an optional title, a message and one or two buttons.
Dialog {
    id: alert

    property string message
    property string acceptText: qsTr("Ok")
    property string rejectText
    property bool destructive: false

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 48 : 320, 340)
    padding: 20
    topPadding: title.length > 0 ? 8 : 22
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: Rectangle { color: Theme.dark ? "#80000000" : "#50000000" }

    background: Rectangle {
        radius: 14
        color: Theme.dark ? "#26303b" : "#ffffff"
        border.width: Theme.dark ? 1 : 0
        border.color: "#34414f"
    }
    header: Label {
        visible: alert.title.length > 0
        text: alert.title
        topPadding: 20
        leftPadding: 20
        rightPadding: 20
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Theme.fontSize + 1
        font.weight: Font.DemiBold
        color: Theme.text
        wrapMode: Text.Wrap
    }
    contentItem: Text {
        focus: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: alert.message
        Keys.onReturnPressed: alert.accept()
        Keys.onEnterPressed: alert.accept()
        text: alert.message
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.text
        font.pixelSize: Theme.fontSize - 1
        lineHeight: 1.15
    }
    footer: RowLayout {
        spacing: 0
        Repeater {
            model: alert.rejectText.length > 0 ? [alert.rejectText, alert.acceptText] : [alert.acceptText]
            delegate: AbstractButton {
                id: button
                required property string modelData
                required property int index
                readonly property bool accepting: index === (alert.rejectText.length > 0 ? 1 : 0)
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 46
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: modelData
                text: modelData
                background: Rectangle {
                    color: button.down ? Theme.selection : "transparent"
                    radius: 14
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Theme.separator
                    }
                    Rectangle {
                        visible: button.index > 0
                        width: 1
                        height: parent.height
                        color: Theme.separator
                    }
                }
                contentItem: Text {
                    text: button.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: button.accepting && alert.destructive ? Theme.destructive : Theme.accent
                    font.pixelSize: Theme.fontSize
                    font.weight: button.accepting ? Font.DemiBold : Font.Normal
                }
                onClicked: button.accepting ? alert.accept() : alert.reject()
            }
        }
    }
}
