import QtQuick
import QtQuick.Controls
import IvyNotes

// One row of the documents list: the title (editable in place), the disclosure arrow, and in
// editing mode the delete control and the reorder handle. A swipe to the left reveals a delete
// button. Every decision is the list screen's (EventsViewController); the row only forwards.
ItemDelegate {
    id: cell

    required property int index
    required property string title
    required property bool linked
    required property EventsViewController screen

    readonly property ListView view: ListView.view
    readonly property bool selected: screen.selectedRow === index
    readonly property bool editMode: screen.editMode
    readonly property bool titleEditable: editMode || screen.editingRow === index
    // Vertical offset while the row is dragged by its handle.
    property real dragOffset: 0
    // Horizontal offset of the swiped row: 0 closed, -deleteWidth open.
    property real swipeOffset: 0
    readonly property real deleteWidth: 88
    readonly property bool swipeEnabled: !editMode && screen.editingRow < 0

    // Gives the title the keyboard (a new document, F2).
    function focusTitle() {
        titleField.text = cell.title
        titleField.forceActiveFocus()
        titleField.selectAll()
    }

    function finishEditing() {
        if (!cell.titleEditable || !titleField.visible)
            return
        const outcome = screen.endRename(cell.index, titleField.text)
        if (outcome === EventsViewController.RefusedDuplicate)
            titleField.text = cell.title
        else if (outcome === EventsViewController.Renamed || outcome === EventsViewController.Unchanged) {
            if (titleField.activeFocus) {
                // The row is a focus scope: while the field stays its focus child, the row would
                // hand the keyboard straight back to it when the list makes the row current.
                titleField.focus = false
                cell.view.forceActiveFocus()
            }
        }
    }

    width: view ? view.width : 0
    height: Theme.rowHeight
    padding: 0
    z: dragOffset !== 0 ? 10 : 0
    transform: Translate { y: cell.dragOffset }
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: cell.title
    Accessible.selected: cell.selected

    onSwipeEnabledChanged: if (!swipeEnabled) swipeOffset = 0

    ListView.onReused: {
        dragOffset = 0
        swipeOffset = 0
    }

    Behavior on swipeOffset {
        enabled: !swipeHandler.active
        NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
    }

    // A horizontal drag to the left opens the row onto its delete button; half-way is the
    // threshold either way.
    DragHandler {
        id: swipeHandler
        property real startOffset: 0
        target: null
        enabled: cell.swipeEnabled
        xAxis.enabled: true
        yAxis.enabled: false
        onActiveChanged: {
            if (active)
                startOffset = cell.swipeOffset
            else
                cell.swipeOffset = cell.swipeOffset < -cell.deleteWidth / 2 ? -cell.deleteWidth : 0
        }
        onTranslationChanged: {
            if (active)
                cell.swipeOffset = Math.max(-cell.deleteWidth, Math.min(0, startOffset + translation.x))
        }
    }

    // Uncovered as the row slides away.
    Rectangle {
        z: 1
        visible: cell.swipeOffset < 0
        width: -cell.swipeOffset
        clip: true
        height: cell.height
        anchors.right: parent.right
        color: Theme.destructive
        AbstractButton {
            anchors.right: parent.right
            width: cell.deleteWidth
            height: parent.height
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Delete %1").arg(cell.title)
            contentItem: Text {
                text: qsTr("Delete")
                color: "white"
                font.pixelSize: Theme.fontSize
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                cell.swipeOffset = 0
                screen.deleteEventAtIndex(cell.index)
            }
        }
    }

    onClicked: {
        if (swipeOffset !== 0) {
            swipeOffset = 0 // a tap on the open row closes it
            return
        }
        if (screen.editingRow >= 0 && !editMode)
            cell.view.forceActiveFocus() // a tap outside the title ends its editing
        else if (!editMode) {
            cell.view.forceActiveFocus()
            screen.selectRow(cell.index)
        }
    }

    background: Rectangle {
        transform: Translate { x: cell.swipeOffset }
        color: cell.selected || cell.down ? Theme.selection : Theme.background
        Rectangle {
            // The keyboard's place in the list.
            visible: cell.selected && cell.view && cell.view.activeFocus
            width: 3
            height: parent.height
            color: Theme.focusMark
        }
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.leftMargin: Theme.margin
            anchors.right: parent.right
            height: 1
            color: Theme.separator
        }
    }

    contentItem: Item {
        transform: Translate { x: cell.swipeOffset }
        RoundButton {
            id: deleteControl
            visible: cell.editMode
            width: 24
            height: 24
            anchors.left: parent.left
            anchors.leftMargin: Theme.margin - 2
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            padding: 0
            Accessible.name: qsTr("Delete %1").arg(cell.title)
            background: Rectangle {
                radius: width / 2
                color: Theme.destructive
                opacity: deleteControl.down ? 0.7 : 1
            }
            contentItem: Icon {
                path: Icons.minus
                color: "white"
                lineWidth: 2.5
            }
            onClicked: screen.deleteEventAtIndex(cell.index)
        }

        Text {
            id: titleLabel
            // Also in editing mode while the title is not being typed: a field cannot cut a long
            // title with an ellipsis, the label can (the idle field lies over it, its text unseen).
            visible: !titleField.visible || !titleField.activeFocus
            anchors.left: deleteControl.visible ? deleteControl.right : parent.left
            anchors.leftMargin: deleteControl.visible ? 12 : Theme.margin
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: cell.title
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: Theme.fontSize
        }

        TextField {
            id: titleField
            visible: cell.titleEditable
            anchors.left: titleLabel.left
            anchors.leftMargin: -leftPadding
            anchors.right: titleLabel.right
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            rightPadding: 4
            text: cell.title
            color: activeFocus ? Theme.text : "transparent"
            selectionColor: Theme.accent
            selectedTextColor: "white"
            font.pixelSize: Theme.fontSize
            Accessible.name: qsTr("Title of %1").arg(cell.title)
            background: Rectangle {
                radius: 5
                color: titleField.activeFocus ? Theme.fieldBackground : "transparent"
                border.width: titleField.activeFocus ? 1 : 0
                border.color: Theme.accent
            }
            onActiveFocusChanged: {
                if (activeFocus)
                    screen.titleEditingBegan(cell.index)
                else
                    cursorPosition = 0 // an idle field shows the start of its title
            }
            onTextChanged: {
                if (!activeFocus)
                    cursorPosition = 0
            }
            Component.onCompleted: cursorPosition = 0
            onEditingFinished: cell.finishEditing()
            // Return ends renaming here and goes no further (on the list it would open the row).
            Keys.onReturnPressed: (event) => { cell.finishEditing(); event.accepted = true }
            Keys.onEnterPressed: (event) => { cell.finishEditing(); event.accepted = true }
            Keys.onEscapePressed: (event) => {
                // Escape gives the old title back and ends renaming.
                titleField.text = cell.title
                cell.finishEditing()
                event.accepted = true
            }
        }

        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: cell.editMode ? 4 : 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Icon {
                visible: cell.linked
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                path: Icons.note
                lineWidth: 1.6
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Kept as a note")
            }
            Icon {
                visible: !cell.editMode
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                path: Icons.disclosure
            }
            Item {
                id: handle
                visible: cell.editMode && screen.canMoveRows()
                width: 40
                height: Theme.rowHeight
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Move %1").arg(cell.title)
                Icon {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    path: Icons.replace
                }
                MouseArea {
                    id: dragArea
                    property real startY: 0
                    anchors.fill: parent
                    cursorShape: Qt.SizeVerCursor
                    preventStealing: true
                    onPressed: (mouse) => { startY = mapToItem(cell.view, mouse.x, mouse.y).y }
                    onPositionChanged: (mouse) => {
                        cell.dragOffset = mapToItem(cell.view, mouse.x, mouse.y).y - startY
                    }
                    onReleased: {
                        const rows = Math.round(cell.dragOffset / cell.height)
                        const target = Math.max(0, Math.min(cell.view.count - 1, cell.index + rows))
                        cell.dragOffset = 0
                        if (target !== cell.index)
                            screen.moveEvent(cell.index, target)
                    }
                    onCanceled: cell.dragOffset = 0
                }
            }
        }
    }

    Connections {
        target: cell.screen
        // A refused title keeps the keyboard once its alert is gone.
        function onAlertVisibleChanged() {
            if (!cell.screen.alertVisible && cell.screen.editingRow === cell.index && titleField.visible)
                titleField.forceActiveFocus()
        }
    }
}
