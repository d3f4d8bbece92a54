import QtQuick

// Stands in for the Material style's ripple (the highlight of a control under the pointer or
// reached with Tab, and the wave of a press) under Qt Quick's software renderer, which draws that
// ripple at the window's origin instead of on its control. The Material documents that use the
// ripple are loaded with this item in its place (QmlEngineSetup); same properties, so each sets
// it up unchanged.
//
// It draws with plain rectangles on its own item: the colour over the whole item while active,
// and once more while pressed. Round when the document neither clips it nor gives it a corner
// radius (the halo of a check box, radio button or switch), otherwise a rectangle with that radius.
Item {
    id: ripple

    property real clipRadius: 0
    property bool pressed: false
    property bool active: false
    // Where a press begins the wave of the Material ripple; the plain one does not need it.
    property Item anchor: null
    property color color: "transparent"

    readonly property real cornerRadius: clip || clipRadius > 0 ? clipRadius : Math.min(width, height) / 2

    Rectangle {
        objectName: "plainRippleHighlight"
        anchors.fill: parent
        radius: ripple.cornerRadius
        color: ripple.color
        visible: ripple.active || ripple.pressed

        Rectangle {
            anchors.fill: parent
            radius: ripple.cornerRadius
            color: ripple.color
            visible: ripple.pressed
        }
    }
}
