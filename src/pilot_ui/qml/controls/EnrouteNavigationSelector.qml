import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi
import PilotUi.ViewModels 1.0

// The en-route navigation of the Auto UNICOM assistant: how the aircraft tracks, its next fix and
// the kind of that fix, written into the state (shared with the inbound panel).
GroupBox {
    id: panel

    property var fixModel: null
    readonly property bool cruise: AutoUnicomViewModel.flightStage === AutoUnicomViewModel.CRUISE

    title: "Enroute Navigation"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            objectName: "situationLabel"
            text: "Situation"
            color: panel.cruise && AutoUnicomViewModel.trackType === "" ? "red" : Material.foreground
        }
        ChoiceList {
            objectName: "situationList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.situations
            storedValue: AutoUnicomViewModel.trackType
            onPicked: (text) => AutoUnicomViewModel.trackType = text
        }

        Label {
            objectName: "targetLabel"
            text: "Target"
            color: panel.cruise && AutoUnicomViewModel.flightPlanNextWaypoint === "" ? "red" : Material.foreground
        }
        FixList {
            objectName: "targetList"
            Layout.fillWidth: true
            fixModel: panel.fixModel
            storedValue: AutoUnicomViewModel.flightPlanNextWaypoint
            onPicked: (text) => AutoUnicomViewModel.flightPlanNextWaypoint = text
            onTyped: (text) => AutoUnicomViewModel.flightPlanNextWaypoint = text.toUpperCase()
        }

        Label {
            text: "Type"
        }
        ChoiceList {
            objectName: "navList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.fixTypes
            storedValue: AutoUnicomViewModel.nav
            onPicked: (text) => AutoUnicomViewModel.nav = text
        }
    }
}
