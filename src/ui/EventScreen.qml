import QtQuick
import QtQuick.Controls
import IvyNotes

// The outline editor screen; for now it shows the open document's outline as it stands.
FocusScope {
    id: page

    required property EventViewController editor
    required property string backTitle
    readonly property alias rowsView: rows

    signal backRequested()

    // Escape goes back to the list (when no title is being typed: a field takes it first).
    Keys.onEscapePressed: page.backRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    NavBar {
        id: bar
        width: parent.width
        title: page.editor.title
        BarButton {
            text: page.backTitle
            iconPath: Icons.back
            display: AbstractButton.TextBesideIcon
            Accessible.name: qsTr("Back to %1").arg(page.backTitle)
            onClicked: page.backRequested()
        }
    }

    ListView {
        id: rows
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        focus: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.editor.rows
        Accessible.role: Accessible.Tree
        Accessible.name: page.editor.title
        ScrollBar.vertical: ScrollBar { }

        delegate: Item {
            id: row
            required property string title
            required property int level
            required property int checked
            required property bool group
            required property bool expanded

            width: ListView.view.width
            height: Math.max(Theme.rowHeight, label.implicitHeight + 20)
            Accessible.role: Accessible.TreeItem
            Accessible.name: row.title

            Icon {
                id: disclosure
                x: Theme.margin + row.level * 22
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                visible: row.group
                path: Icons.disclosure
                rotation: row.expanded ? 90 : 0
            }
            Rectangle {
                id: box
                visible: page.editor.showCheckboxes
                x: disclosure.x + 22
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                radius: 4
                color: row.checked === 2 ? Theme.accent : "transparent"
                border.width: 1.5
                border.color: row.checked === 0 ? Theme.icon : Theme.accent
                Icon {
                    anchors.fill: parent
                    visible: row.checked !== 0
                    path: row.checked === 2 ? "M6 12.5 L10.5 17 L18 8" : Icons.minus
                    color: row.checked === 2 ? "white" : Theme.accent
                    lineWidth: 2.6
                }
            }
            Text {
                id: label
                anchors.left: box.visible ? box.right : disclosure.left
                anchors.leftMargin: box.visible ? 10 : 22
                anchors.right: parent.right
                anchors.rightMargin: Theme.margin
                anchors.verticalCenter: parent.verticalCenter
                text: row.title
                wrapMode: Text.Wrap
                color: row.checked === 2 ? Theme.secondaryText : Theme.text
                font.pixelSize: Theme.fontSize
                font.strikeout: row.checked === 2
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: label.left
                anchors.right: parent.right
                height: 1
                color: Theme.separator
            }
        }

        Text {
            visible: rows.count === 0 && page.editor.hasEvent
            anchors.centerIn: parent
            text: qsTr("This outline is empty.")
            color: Theme.secondaryText
            font.pixelSize: Theme.fontSize
        }
    }
}
