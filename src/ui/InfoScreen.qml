import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import IvyNotes

// The information screen: the synchronisation's state, the settings, and what this program is.
Item {
    id: page

    required property InfoViewController info
    signal doneRequested()

    Keys.onEscapePressed: page.doneRequested()

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    NavBar {
        id: bar
        width: parent.width
        title: qsTr("Information")
        rightItems: BarButton {
            text: qsTr("Done")
            display: AbstractButton.TextOnly
            implicitWidth: doneLabel.implicitWidth + 24
            contentItem: Text {
                id: doneLabel
                text: qsTr("Done")
                color: Theme.barText
                font.pixelSize: Theme.fontSize
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.doneRequested()
        }
    }

    component SectionTitle: Text {
        Layout.fillWidth: true
        Layout.topMargin: 18
        Layout.leftMargin: Theme.margin
        Layout.bottomMargin: 6
        color: Theme.secondaryText
        font.pixelSize: Theme.smallFontSize
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.4
    }
    component Group: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        implicitHeight: column.implicitHeight + 8
        radius: 10
        color: Theme.background
        border.width: Theme.dark ? 0 : 1
        border.color: Theme.separator
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 4
            anchors.leftMargin: Theme.margin - 4
            anchors.rightMargin: Theme.margin - 4
            spacing: 0
        }
    }
    component Line: Text {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.fontSize - 1
    }
    component Detail: Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        wrapMode: Text.WrapAnywhere
        color: Theme.secondaryText
        font.pixelSize: Theme.smallFontSize
    }
    component Field: TextField {
        id: field
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        color: Theme.text
        placeholderTextColor: Theme.secondaryText
        selectionColor: Theme.accent
        selectedTextColor: "white"
        font.pixelSize: Theme.fontSize - 1
        background: Rectangle {
            radius: 7
            color: Theme.fieldBackground
            border.width: field.activeFocus ? 1 : 0
            border.color: Theme.accent
        }
    }
    component ActionButton: Button {
        id: action
        property bool destructive: false
        Layout.topMargin: 4
        Layout.bottomMargin: 8
        font.pixelSize: Theme.fontSize - 1
        Accessible.name: text
        contentItem: Text {
            text: action.text
            color: !action.enabled ? Theme.secondaryText : action.destructive ? Theme.destructive : Theme.accent
            font: action.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 36
            implicitWidth: 96
            radius: 8
            color: action.down ? Theme.selection : Theme.fieldBackground
            border.width: action.visualFocus ? 1 : 0
            border.color: Theme.accent
        }
    }
    component Toggle: Switch {
        id: toggle
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        Accessible.name: text
        leftPadding: 0
        rightPadding: 0
        contentItem: Text {
            text: toggle.text
            color: Theme.text
            font.pixelSize: Theme.fontSize - 1
            verticalAlignment: Text.AlignVCenter
            rightPadding: toggle.indicator.width + 8
        }
        indicator: Rectangle {
            x: toggle.width - width - toggle.rightPadding
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 44
            implicitHeight: 26
            radius: 13
            color: toggle.checked ? Theme.accent : Theme.fieldBorder
            Rectangle {
                x: toggle.checked ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                radius: 10
                color: "white"
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
    }

    FolderDialog {
        id: folderDialog
        title: qsTr("Choose the cloud folder")
        currentFolder: page.info.folderDialogStart
        onAccepted: page.info.setCloudFolder(selectedFolder)
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: content.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: content
            width: flick.width
            spacing: 0

            SectionTitle { text: qsTr("Cloud folder") }
            Group {
                Line {
                    text: page.info.cloudFolder.length > 0 ? page.info.cloudFolder : qsTr("None")
                    wrapMode: Text.WrapAnywhere
                    Accessible.name: qsTr("Cloud folder")
                    Accessible.description: text
                }
                Detail {
                    text: page.info.cloudStatus
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
                Detail {
                    visible: page.info.cloudProblem.length > 0
                    text: page.info.cloudProblem
                    color: Theme.destructive
                    wrapMode: Text.Wrap
                }
                Detail {
                    visible: page.info.cloudFolderFromCommandLine
                    text: qsTr("Given on the command line (--cloud).")
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    visible: !page.info.cloudFolderFromCommandLine
                    spacing: 8
                    ActionButton {
                        text: qsTr("Choose…")
                        Accessible.name: qsTr("Choose the cloud folder")
                        onClicked: folderDialog.open()
                    }
                    ActionButton {
                        visible: page.info.cloudFolder.length > 0
                        text: qsTr("Use none")
                        Accessible.name: qsTr("Use no cloud folder")
                        onClicked: page.info.clearCloudFolder()
                    }
                }
                Toggle {
                    visible: page.info.cloudFolder.length > 0
                    text: qsTr("Synchronise with the cloud folder")
                    checked: page.info.cloudEnabled
                    onToggled: page.info.cloudEnabled = checked
                }
            }

            SectionTitle { text: qsTr("Evernote") }
            Group {
                Line {
                    text: page.info.noteStatus
                    Accessible.name: qsTr("Note service state")
                    Accessible.description: text
                }
                Detail {
                    visible: page.info.noteProblem.length > 0
                    text: page.info.noteProblem
                    color: Theme.destructive
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: 8
                    ActionButton {
                        visible: !page.info.noteSignedIn && !page.info.noteSigningIn
                        enabled: page.info.noteConsumerKey.length > 0 && page.info.noteConsumerSecret.length > 0
                        text: qsTr("Sign in")
                        onClicked: page.info.signIn()
                    }
                    ActionButton {
                        visible: page.info.noteSigningIn
                        text: qsTr("Cancel sign-in")
                        onClicked: page.info.cancelSignIn()
                    }
                    ActionButton {
                        visible: page.info.noteSignedIn
                        destructive: true
                        text: qsTr("Sign out")
                        onClicked: page.info.signOut()
                    }
                }
                Detail {
                    text: qsTr("API key (consumer key and secret from the service's developer pages)")
                    wrapMode: Text.Wrap
                }
                Field {
                    placeholderText: qsTr("Consumer key")
                    Accessible.name: qsTr("Consumer key")
                    text: page.info.noteConsumerKey
                    onEditingFinished: page.info.noteConsumerKey = text
                }
                Field {
                    placeholderText: qsTr("Consumer secret")
                    Accessible.name: qsTr("Consumer secret")
                    echoMode: TextInput.PasswordEchoOnEdit
                    text: page.info.noteConsumerSecret
                    onEditingFinished: page.info.noteConsumerSecret = text
                }
                Field {
                    Layout.bottomMargin: 8
                    placeholderText: qsTr("Service host (www.evernote.com)")
                    Accessible.name: qsTr("Service host")
                    text: page.info.noteHost
                    onEditingFinished: page.info.noteHost = text
                }
            }

            SectionTitle { text: qsTr("Settings") }
            Group {
                Toggle {
                    text: qsTr("Click sound")
                    checked: page.info.clickSound
                    onToggled: page.info.clickSound = checked
                }
                RowLayout {
                    Layout.bottomMargin: 6
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Appearance")
                        color: Theme.text
                        font.pixelSize: Theme.fontSize - 1
                    }
                    Repeater {
                        model: [["", qsTr("System")], ["light", qsTr("Light")], ["dark", qsTr("Dark")]]
                        delegate: AbstractButton {
                            id: choice
                            required property var modelData
                            readonly property bool chosen: page.info.appearance === modelData[0]
                            implicitWidth: choiceLabel.implicitWidth + 20
                            implicitHeight: 30
                            focusPolicy: Qt.StrongFocus
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData[1]
                            Accessible.checked: chosen
                            background: Rectangle {
                                radius: 8
                                color: choice.chosen ? Theme.accent : Theme.fieldBackground
                            }
                            contentItem: Text {
                                id: choiceLabel
                                text: choice.modelData[1]
                                color: choice.chosen ? "white" : Theme.text
                                font.pixelSize: Theme.smallFontSize
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: page.info.appearance = modelData[0]
                        }
                    }
                }
            }

            SectionTitle { text: qsTr("About") }
            Group {
                Line {
                    text: qsTr("Ivy Notes %1").arg(page.info.version)
                    font.weight: Font.DemiBold
                }
                Detail {
                    text: qsTr("An outliner: documents of items with check boxes, kept in step with a cloud folder and with Evernote.")
                    wrapMode: Text.Wrap
                }
                Detail { text: qsTr("Data folder") ; color: Theme.text; Layout.bottomMargin: 0 }
                Detail {
                    text: page.info.dataFolder
                    Accessible.name: qsTr("Data folder")
                    Accessible.description: text
                }
            }
        }
    }
}
