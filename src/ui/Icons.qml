pragma Singleton
import QtQuick

// The application's images as path data on a 24 × 24 grid (drawn by Icon.qml).
QtObject {
    readonly property string add: "M12 5 V19 M5 12 H19"
    // "redact": the pencil of the edit button; "redact_h" is the same, filled, while editing.
    readonly property string redact: "M4 20 L5 15 L15.5 4.5 Q16.5 3.5 17.5 4.5 L19.5 6.5 Q20.5 7.5 19.5 8.5 L9 19 Z M13.5 6.5 L17.5 10.5"
    readonly property string info: "M12 3 A9 9 0 1 1 11.99 3 Z M12 11 V17 M12 7.4 V7.6"
    readonly property string disclosure: "M9.5 6 L15.5 12 L9.5 18"
    readonly property string back: "M15 5 L8 12 L15 19"
    // "replace": the reorder handle.
    readonly property string replace: "M5 8 H19 M5 12 H19 M5 16 H19"
    readonly property string minus: "M8 12 H16"
    readonly property string search: "M10.5 4 A6.5 6.5 0 1 1 10.49 4 Z M15.5 15.5 L20 20"
    readonly property string clear: "M8.5 8.5 L15.5 15.5 M15.5 8.5 L8.5 15.5"
    readonly property string cloud: "M7 18 H17.5 A4 4 0 0 0 17.5 10 A5.5 5.5 0 0 0 7 9.5 A4.25 4.25 0 0 0 7 18 Z"
    readonly property string warning: "M12 3.5 L21.5 20 H2.5 Z M12 10 V14 M12 17 V17.2"
    readonly property string note: "M6 3.5 H14.5 L19 8 V20.5 H6 Z M14.5 3.5 V8 H19 M9 12.5 H16 M9 16 H14"
    readonly property string computer: "M4 5 H20 V16 H4 Z M9 20 H15 M12 16 V20"
}
