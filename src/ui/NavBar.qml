import QtQuick

// The navigation bar: a dark band with the screen's title in the middle and its buttons on
// either side.
Rectangle {
    id: bar

    property string title
    default property alias leftItems: left.data
    property alias rightItems: right.data

    implicitHeight: Theme.barHeight
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.barTop }
        GradientStop { position: 1; color: Theme.barBottom }
    }

    Row {
        id: left
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
    }
    Row {
        id: right
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
    }
    Text {
        // Centred on the bar, kept clear of the buttons on both sides.
        readonly property real room: bar.width - 2 * Math.max(left.width, right.width) - 32
        anchors.centerIn: parent
        width: Math.max(0, Math.min(implicitWidth, room))
        text: bar.title
        elide: Text.ElideRight
        color: Theme.barText
        font.pixelSize: 17
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.TitleBar
        Accessible.name: bar.title
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.barLine
    }
}
