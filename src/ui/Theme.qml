pragma Singleton
import QtQuick

// Colours and sizes of the whole application, for the light and the dark desktop.
QtObject {
    id: theme

    // "light", "dark" or "" for the desktop's own (set by the window from the settings).
    property string appearance: ""
    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: appearance === "" ? system.window.hslLightness < 0.5 : appearance === "dark"

    // The list's separators and selection (the light values are the product's own).
    readonly property color separator: dark ? "#2c3947" : Qt.rgba(0.879, 0.926, 0.965, 1)
    readonly property color selection: dark ? "#243447" : Qt.rgba(0.941, 0.96, 0.977, 1)
    readonly property color focusMark: dark ? "#5ea1e6" : "#2f7bd1"

    readonly property color background: dark ? "#161c23" : "#ffffff"
    readonly property color groupedBackground: dark ? "#10151a" : "#f2f5f8"
    readonly property color text: dark ? "#e8edf2" : "#1b232c"
    readonly property color secondaryText: dark ? "#94a3b3" : "#66727f"
    readonly property color accent: dark ? "#5ea1e6" : "#2f7bd1"
    readonly property color destructive: dark ? "#ff6b61" : "#d93a2f"
    readonly property color fieldBackground: dark ? "#222b35" : "#eef2f6"
    readonly property color fieldBorder: dark ? "#364453" : "#d3dbe3"
    readonly property color icon: dark ? "#b7c4d1" : "#8a97a5"

    // The navigation bar is dark in both appearances.
    readonly property color barTop: dark ? "#1d2732" : "#2a3644"
    readonly property color barBottom: dark ? "#151d26" : "#1c2631"
    readonly property color barLine: dark ? "#0b0f13" : "#121920"
    readonly property color barText: "#f4f7fa"
    readonly property color barButtonDown: "#3d4c5c"

    readonly property int rowHeight: 44
    readonly property int barHeight: 52
    readonly property int margin: 14
    readonly property int fontSize: 16
    readonly property int smallFontSize: 13
}
