import QtQuick
import QtQuick.Shapes

// One of the application's own line images, drawn from path data on a 24 × 24 grid, so it is
// sharp at any scale and takes the colour of its place.
Item {
    id: icon

    // SVG path data on the 24 × 24 grid (see Icons.qml).
    property string path
    property color color: Theme.icon
    property real lineWidth: 2
    property color fill: "transparent"

    implicitWidth: 24
    implicitHeight: 24

    Shape {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: Math.min(icon.width, icon.height) / 24
        antialiasing: true

        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.lineWidth
            fillColor: icon.fill
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path }
        }
    }
}
