import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material

// A runway of the Auto UNICOM assistant: its number 01 to 36 and its designator (blank, L, C or
// R). Both boxes start at 18 and the blank whatever is stored; a step of a box writes its text into
// the panel's number or designator, which the window writes back to the state. The title is the
// window's ("Departure Runway", "Arrival Runway").
GroupBox {
    id: panel

    property string number: "18"
    property string designator: ""

    readonly property var designators: ["", "L", "C", "R"]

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
            value: 18
            wrap: false
            editable: false
            wheelEnabled: true
            textFromValue: (value) => (value < 10 ? "0" : "") + value
            onValueModified: panel.number = textFromValue(value)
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
            value: 0
            wrap: false
            editable: false
            wheelEnabled: true
            textFromValue: (value) => panel.designators[value]
            onValueModified: panel.designator = panel.designators[value]
        }
    }
}
