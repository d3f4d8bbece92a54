import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.ViewModels 1.0

// The IFR arrival of the Auto UNICOM assistant: the STAR and the kind of approach, written into the
// state.
GroupBox {
    id: panel

    property var fixModel: null

    title: "IFR Arrival"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "STAR"
        }
        FixList {
            objectName: "starList"
            Layout.fillWidth: true
            fixModel: panel.fixModel
            storedValue: AutoUnicomViewModel.star
            onPicked: (text) => AutoUnicomViewModel.star = text.trim()
            onTyped: (text) => AutoUnicomViewModel.star = text.trim().toUpperCase()
        }

        Label {
            text: "Approach"
        }
        ChoiceList {
            objectName: "approachList"
            Layout.fillWidth: true
            entries: ["", "ILS", "LOC", "RNAV", "RNP", "RNP AR", "VOR", "VOR/DME", "NDB", "visual", "straight-in"]
            storedValue: AutoUnicomViewModel.approach
            onPicked: (text) => AutoUnicomViewModel.approach = text
        }
    }
}
