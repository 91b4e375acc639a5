import QtQuick
import QtQuick.Controls
import IvyNotes

// The application window: the navigation stack (the documents list at the root, the editor
// above it), the information screen, the alerts and the progress overlay, and the keys that work
// everywhere.
ApplicationWindow {
    id: window

    required property RosterAppDelegate app
    readonly property EventsViewController listScreen: app.eventsViewController
    readonly property alias stack: stack
    readonly property alias infoVisible: infoSheet.visible

    function showInfo() { infoSheet.open() }

    width: 420
    height: 720
    minimumWidth: 320
    minimumHeight: 400
    visible: true
    title: app.screen === RosterAppDelegate.EditorScreen && app.eventViewController.title.length > 0
           ? qsTr("%1 – Ivy Notes").arg(app.eventViewController.title) : qsTr("Ivy Notes")
    color: Theme.background
    // Every role, so the stock controls (the folder dialog, scroll bars) follow the appearance.
    palette.window: Theme.background
    palette.windowText: Theme.text
    palette.base: Theme.fieldBackground
    palette.alternateBase: Theme.groupedBackground
    palette.text: Theme.text
    palette.brightText: Theme.text
    palette.placeholderText: Theme.secondaryText
    palette.button: Theme.fieldBackground
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.light: Theme.dark ? "#2c3742" : "#ffffff"
    palette.midlight: Theme.dark ? "#26303b" : "#eef2f6"
    palette.mid: Theme.icon
    palette.dark: Theme.icon
    palette.shadow: "#000000"
    palette.toolTipBase: Theme.groupedBackground
    palette.toolTipText: Theme.text
    palette.link: Theme.accent

    Binding {
        target: Theme
        property: "appearance"
        value: window.app.infoViewController.appearance
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: EventsScreen {
            id: eventsScreen
            screen: window.listScreen
            info: window.app.infoViewController
            onInfoRequested: window.showInfo()
            StackView.onActivated: {
                window.app.didShowScreen(RosterAppDelegate.ListScreen)
                eventsScreen.focusList()
            }
            Component.onCompleted: window.listScreen.viewDidLoad()
        }
    }

    Component {
        id: editorPage
        EventScreen {
            editor: window.app.eventViewController
            backTitle: window.listScreen.title
            onBackRequested: window.app.goBack()
            StackView.onActivated: {
                window.app.didShowScreen(RosterAppDelegate.EditorScreen)
                forceActiveFocus()
                rowsView.forceActiveFocus()
            }
        }
    }

    Connections {
        target: window.app
        function onScreenChanged() {
            // A change that comes while a transition runs (a document opened the moment the list
            // came back) is made at once: one transition interrupting another leaves the stack
            // busy, which blocks every touch.
            const animated = window.app.screenAnimated && !stack.busy
            if (window.app.screen === RosterAppDelegate.EditorScreen && stack.depth === 1) {
                infoSheet.close()
                stack.push(editorPage, {}, animated ? StackView.PushTransition : StackView.Immediate)
            } else if (window.app.screen === RosterAppDelegate.ListScreen && stack.depth > 1) {
                stack.pop(null, animated ? StackView.PopTransition : StackView.Immediate)
            }
        }
        function onRaiseRequested() {
            window.raise()
            window.requestActivate()
        }
    }

    // --- keys that work on the list ---
    readonly property bool listKeys: app.screen === RosterAppDelegate.ListScreen && !infoSheet.visible
                                     && !alert.visible && !deleteQuestion.visible
    Shortcut {
        sequence: StandardKey.New
        enabled: window.listKeys
        onActivated: window.listScreen.addEvent()
    }
    Shortcut {
        sequence: StandardKey.Find
        enabled: window.listKeys
        onActivated: eventsScreen.focusSearch()
    }
    Shortcut {
        sequences: [StandardKey.Quit, "Ctrl+Q"]
        onActivated: window.app.quit()
    }
    onClosing: window.app.quit()

    // --- the information screen ---
    Popup {
        id: infoSheet
        parent: Overlay.overlay
        width: parent.width
        height: parent.height
        padding: 0
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        onOpened: window.app.infoViewController.refresh()
        enter: Transition { NumberAnimation { property: "y"; from: infoSheet.height; to: 0; duration: 220; easing.type: Easing.OutCubic } }
        exit: Transition { NumberAnimation { property: "y"; from: 0; to: infoSheet.height; duration: 180; easing.type: Easing.InCubic } }
        onClosed: eventsScreen.focusList()
        contentItem: InfoScreen {
            info: window.app.infoViewController
            onDoneRequested: infoSheet.close()
        }
    }

    // --- alerts ---
    AlertDialog {
        id: alert
        title: window.listScreen.alertTitle
        message: window.listScreen.alertMessage
        acceptText: window.listScreen.alertButton
        onClosed: window.listScreen.dismissAlert()
    }
    Connections {
        target: window.listScreen
        function onAlertChanged() {
            if (window.listScreen.alertVisible && !alert.visible)
                alert.open()
        }
        function onDeleteQuestionChanged() {
            if (window.listScreen.deleteQuestion.length > 0 && !deleteQuestion.visible)
                deleteQuestion.open()
        }
    }
    Component.onCompleted: {
        if (listScreen.alertVisible)
            alert.open()
    }
    AlertDialog {
        id: deleteQuestion
        message: window.listScreen.deleteQuestion
        rejectText: qsTr("Cancel")
        acceptText: qsTr("Delete")
        destructive: true
        onAccepted: window.listScreen.confirmDelete(true)
        onRejected: window.listScreen.confirmDelete(false)
        onClosed: eventsScreen.focusList()
    }

    ProgressOverlay {
        visible: window.listScreen.overlayVisible
        text: window.listScreen.overlayText
    }
}
