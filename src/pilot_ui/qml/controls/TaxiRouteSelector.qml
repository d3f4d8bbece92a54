import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi.ViewModels 1.0

// The taxi route of the Auto UNICOM departure: the taxiways and the holding point, or the
// intersection of an intersection departure. The values are the panel's own properties; the
// window starts them from the state and writes their changes back.
GroupBox {
    id: panel

    property string taxiRoute: ""
    property string intersection: ""
    property bool intersectionDeparture: false

    title: "Taxi Route"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "Taxiways"
        }
        UpperCaseField {
            objectName: "taxiwaysField"
            Layout.fillWidth: true
            maximumLength: 20
            placeholderText: "(Example: W2  W  A3  E  E1)"
            text: panel.taxiRoute
            onEdited: (text) => panel.taxiRoute = text
        }

        Label {
            objectName: "intersectionLabel"
            Layout.preferredWidth: 50
            horizontalAlignment: Text.AlignLeft
            text: panel.intersectionDeparture ? "Intersection" : "Holding point"
            color: AutoUnicomViewModel.flightStage === AutoUnicomViewModel.INTERSECTION_TAKE_OFF
                   && panel.intersection === "" ? "red" : Material.foreground
        }
        UpperCaseField {
            objectName: "intersectionField"
            Layout.fillWidth: true
            maximumLength: 3
            text: panel.intersection
            onEdited: (text) => panel.intersection = text
        }
    }
}
