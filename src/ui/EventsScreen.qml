import QtQuick
import QtQuick.Controls
import IvyNotes

// The documents list screen: the bar (add, edit, information), the search field, the list and
// the synchronisation line at the bottom. The keyboard goes to the list when the screen gets it.
FocusScope {
    id: page

    required property EventsViewController screen
    required property InfoViewController info
    readonly property alias list: list
    readonly property alias searchField: searchField

    signal infoRequested()

    function focusList() { list.forceActiveFocus() }
    function focusSearch() {
        searchField.forceActiveFocus()
        searchField.selectAll()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    NavBar {
        id: bar
        width: parent.width
        title: page.screen.title
        BarButton {
            text: qsTr("New outline")
            iconPath: Icons.add
            onClicked: page.screen.addEvent()
        }
        rightItems: [
            BarButton {
                text: page.screen.editMode ? qsTr("Done") : qsTr("Edit")
                iconPath: Icons.redact
                // "redact_h": the pencil filled while editing.
                highlighted: page.screen.editMode
                iconFill: page.screen.editMode ? Theme.barText : "transparent"
                onClicked: page.screen.edit()
            },
            BarButton {
                text: qsTr("Information")
                iconPath: Icons.info
                onClicked: page.infoRequested()
            }
        ]
    }

    Rectangle {
        id: searchBar
        anchors.top: bar.bottom
        width: parent.width
        height: 52
        color: Theme.background

        TextField {
            id: searchField
            anchors.fill: parent
            anchors.margins: 8
            anchors.topMargin: 9
            anchors.bottomMargin: 7
            leftPadding: 36
            rightPadding: clearButton.visible ? 36 : 12
            placeholderText: qsTr("Search")
            placeholderTextColor: Theme.secondaryText
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: "white"
            font.pixelSize: Theme.fontSize - 1
            Accessible.name: qsTr("Search")
            background: Rectangle {
                radius: 10
                color: Theme.fieldBackground
                border.width: searchField.activeFocus ? 1 : 0
                border.color: Theme.accent
            }
            Icon {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                path: Icons.search
                color: Theme.secondaryText
            }
            AbstractButton {
                id: clearButton
                visible: searchField.text.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Clear search")
                contentItem: Icon {
                    path: Icons.clear
                    color: Theme.secondaryText
                }
                onClicked: page.screen.clearSearch()
            }
            onTextEdited: page.screen.searchTextEdited(text)
            // The search button (Return) ends search editing; the filter stays.
            onAccepted: page.focusList()
            Keys.onEscapePressed: page.screen.clearSearch()
            Keys.onDownPressed: page.focusList()
        }
        Connections {
            target: page.screen
            function onSearchBarTextChanged() {
                if (searchField.text !== page.screen.searchBarText)
                    searchField.text = page.screen.searchBarText
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separator
        }
    }

    ListView {
        id: list
        objectName: "eventsList"
        anchors.top: searchBar.bottom
        anchors.bottom: statusLine.top
        width: parent.width
        clip: true
        focus: true
        reuseItems: true
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        highlightMoveDuration: 0
        model: page.screen.events
        currentIndex: -1
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Outlines")
        ScrollBar.vertical: ScrollBar { }

        delegate: EventCell {
            screen: page.screen
        }

        onCurrentIndexChanged: {
            if (currentIndex >= 0 && currentIndex !== page.screen.selectedRow)
                page.screen.selectedRow = currentIndex
        }

        Keys.onPressed: (event) => {
            const screen = page.screen
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                screen.selectRow(screen.selectedRow)
            } else if (event.key === Qt.Key_F2) {
                screen.beginRename(screen.selectedRow)
            } else if (event.key === Qt.Key_Delete) {
                screen.askToDeleteSelected()
            } else if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && (event.modifiers & Qt.AltModifier)) {
                const row = screen.selectedRow
                screen.moveEvent(row, row + (event.key === Qt.Key_Up ? -1 : 1))
            } else if (event.key === Qt.Key_Up && list.currentIndex <= 0) {
                page.focusSearch()
            } else {
                return
            }
            event.accepted = true
        }

        // The empty list says what to do.
        Column {
            visible: list.count === 0 && page.screen.loaded
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 6
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.screen.searchMode ? qsTr("No outline has “%1” in its title.").arg(page.screen.searchBarText)
                                             : qsTr("No outlines yet")
                color: Theme.text
                font.pixelSize: Theme.fontSize + 1
            }
            Text {
                visible: !page.screen.searchMode
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Make one with + or Ctrl+N.")
                color: Theme.secondaryText
                font.pixelSize: Theme.smallFontSize + 1
            }
        }
    }

    Connections {
        target: page.screen
        function onSelectedRowChanged() {
            if (list.currentIndex !== page.screen.selectedRow)
                list.currentIndex = page.screen.selectedRow
        }
        function onTitleFocusRequested(row) {
            list.forceLayout()
            list.positionViewAtIndex(row, ListView.Center)
            list.currentIndex = row
            const cell = list.itemAtIndex(row)
            if (cell)
                cell.focusTitle()
        }
    }

    // What the synchronisation is doing, always in sight; a tap opens the information screen.
    AbstractButton {
        id: statusLine
        anchors.bottom: parent.bottom
        width: parent.width
        height: 30
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.StaticText
        Accessible.name: page.info.syncSummary
        onClicked: page.infoRequested()
        background: Rectangle {
            color: Theme.groupedBackground
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                width: Math.min(implicitWidth, statusLine.width - 24)
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    lineWidth: 1.8
                    path: page.info.syncTrouble ? Icons.warning : (page.info.cloudInUse ? Icons.cloud : Icons.computer)
                    color: page.info.syncTrouble ? Theme.destructive : Theme.secondaryText
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, statusLine.width - 48)
                    text: page.info.syncSummary
                    elide: Text.ElideMiddle
                    color: page.info.syncTrouble ? Theme.destructive : Theme.secondaryText
                    font.pixelSize: Theme.smallFontSize
                }
            }
        }
    }
}
