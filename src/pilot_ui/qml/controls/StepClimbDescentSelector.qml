import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi
import PilotUi.ViewModels 1.0

// The step climb or descent of the Auto UNICOM assistant: the new altitude, in flight levels
// 010 to 450, written into the state in feet.
GroupBox {
    id: panel

    title: "Step Climb/Descent"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            objectName: "stepAltitudeLabel"
            text: "Altitude adjustment"
            color: AutoUnicomViewModel.flightStage === AutoUnicomViewModel.STEP_CLIMB_DESCENT
                   && AutoUnicomViewModel.stepClimbAltitude === 0 ? "red" : Material.foreground
        }
        ChoiceList {
            objectName: "stepAltitudeList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.numberEntries(10, 450, 10, function (n) { return AutoUnicomChoices.padded(n, 3); },
                                                     100)
            storedValue: AutoUnicomViewModel.stepClimbAltitude
            onPicked: (text, value) => AutoUnicomViewModel.stepClimbAltitude = value
        }
    }
}
