import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The parking of the Auto UNICOM departure: its type and the gate or stand. The values are the
// panel's own properties; the window starts them from the state and writes their changes back.
GroupBox {
    id: panel

    property string parkingType: ""
    property string gateNumber: ""

    title: "Parking"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "Parking type"
        }
        ChoiceList {
            objectName: "parkingTypeList"
            Layout.fillWidth: true
            entries: ["", "Gate", "Stand", "GA Apron", "Cargo Ramp", "Domestic", "International"]
            storedValue: panel.parkingType
            onPicked: (text) => panel.parkingType = text
        }

        Label {
            text: "Gate ID"
        }
        UpperCaseField {
            objectName: "gateField"
            Layout.fillWidth: true
            maximumLength: 4
            text: panel.gateNumber
            onEdited: (text) => panel.gateNumber = text
        }
    }
}
