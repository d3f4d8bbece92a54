import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.ViewModels 1.0

// The VFR arrival of the Auto UNICOM assistant: how the circuit is joined, its direction and what
// follows the final, written into the state. Both switches start off and write their starting
// values when the panel is made.
GroupBox {
    id: panel

    title: "VFR Approach"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "Circuit Entry"
        }
        ChoiceList {
            objectName: "circuitEntryList"
            Layout.fillWidth: true
            entries: ["", "on", "joining", "situated", "turning"]
            storedValue: AutoUnicomViewModel.circEntry
            onPicked: (text) => AutoUnicomViewModel.circEntry = text
        }

        Label {
            text: "Circuit Direction"
        }
        Switch {
            objectName: "circuitDirectionSwitch"
            text: checked ? "Right" : "Left"
            checked: false
            onToggled: AutoUnicomViewModel.circDirection = checked ? "RIGHT" : "LEFT"
            Component.onCompleted: AutoUnicomViewModel.circDirection = "LEFT"
        }

        Label {
            text: "Intentions"
        }
        Switch {
            objectName: "intentionsSwitch"
            text: checked ? "Touch `n` Go" : "Full Stop"
            checked: false
            onToggled: AutoUnicomViewModel.circIntentions = checked ? "Touch And Go" : "Full Stop"
            Component.onCompleted: AutoUnicomViewModel.circIntentions = "Full Stop"
        }
    }
}
