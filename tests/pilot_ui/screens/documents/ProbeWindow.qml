import QtQuick

// A tool window for the popup manager's window map.
Window {
    width: 200
    height: 100
    property string label: ""
}
