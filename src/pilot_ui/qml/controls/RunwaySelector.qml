import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material

// A runway of the Auto UNICOM assistant: its number 01 to 36 and its designator (blank, L, C or
// R). The boxes show the panel's number and designator (the window binds them to the state), the
// number box blank while no number is chosen (the report then shows its error); a step of a box
// writes its text into the panel's number or designator, which the window writes back to the
// state. A step from the blank number starts at 18. The title is the window's ("Departure
// Runway", "Arrival Runway").
GroupBox {
    id: panel

    property string number: "18"
    property string designator: ""

    readonly property var designators: ["", "L", "C", "R"]

    function numberText(value) {
        return (value < 10 ? "0" : "") + value;
    }

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            objectName: "runwayLabel"
            text: "Runway"
            color: panel.number === "" ? "red" : Material.foreground
        }
        SpinBox {
            objectName: "runwayNumberBox"
            Layout.preferredWidth: 120
            Layout.preferredHeight: 30
            from: 1
            to: 36
            value: panel.number === "" || isNaN(parseInt(panel.number, 10)) ? 18 : parseInt(panel.number, 10)
            wrap: false
            editable: false
            wheelEnabled: true
            textFromValue: (value) => panel.numberText(value)
            onValueModified: panel.number = panel.numberText(value)
            // Blank while no number is chosen.
            Component.onCompleted: contentItem.text = Qt.binding(() => panel.number === "" ? "" : displayText)
        }

        Label {
            text: "L | C | R"
        }
        SpinBox {
            objectName: "runwayDesignatorBox"
            Layout.preferredWidth: 120
            Layout.preferredHeight: 30
            from: 0
            to: 3
            value: Math.max(0, panel.designators.indexOf(panel.designator))
            wrap: false
            editable: false
            wheelEnabled: true
            textFromValue: (value) => panel.designators[value]
            onValueModified: panel.designator = panel.designators[value]
        }
    }
}
