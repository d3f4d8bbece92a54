import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.ViewModels 1.0

// The departure of the Auto UNICOM assistant: SID or other kind of departure, initial climb and
// transition altitude, written into the state.
GroupBox {
    id: panel

    property var fixModel: null

    // "" (0), then 3000 to 10000 ft in steps of 500.
    function climbEntries() {
        var entries = [{ text: "", value: 0 }];
        for (var feet = 3000; feet <= 10000; feet += 500)
            entries.push({ text: String(feet), value: feet });
        return entries;
    }

    // A typed altitude: the number, 0 for an empty text.
    function typedFeet(text) {
        return text === "" ? 0 : parseInt(text, 10);
    }

    title: "Departure Type"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "SID"
        }
        FixList {
            objectName: "sidList"
            Layout.fillWidth: true
            fixModel: panel.fixModel
            storedValue: AutoUnicomViewModel.sid
            onPicked: (text) => AutoUnicomViewModel.sid = text.trim()
            onTyped: (text) => AutoUnicomViewModel.sid = text.trim().toUpperCase()
        }

        Label {
            text: "Other Types"
        }
        ChoiceList {
            objectName: "otherDepartureList"
            Layout.fillWidth: true
            entries: ["", "Visual", "Straight Out", "Left Downwind", "Right Downwind", "To The North", "To The East",
                      "To The South", "To The West"]
            storedValue: AutoUnicomViewModel.otherDeparture
            onPicked: (text) => AutoUnicomViewModel.otherDeparture = text
        }

        Label {
            text: "Initial Climb (ft)"
        }
        ChoiceList {
            objectName: "initialClimbList"
            Layout.fillWidth: true
            editable: true
            validator: IntValidator { bottom: 0; top: 660000 }
            entries: panel.climbEntries()
            storedValue: AutoUnicomViewModel.initialClimbAltitude
            onPicked: (text, value) => AutoUnicomViewModel.initialClimbAltitude = value
            onTyped: (text) => AutoUnicomViewModel.initialClimbAltitude = panel.typedFeet(text)
        }

        Label {
            text: "Transition Altitude (ft)"
        }
        ChoiceList {
            objectName: "transitionAltitudeList"
            Layout.fillWidth: true
            editable: true
            validator: IntValidator { bottom: 0; top: 660000 }
            entries: panel.climbEntries().concat([{ text: "13000", value: 13000 }, { text: "18000", value: 18000 }])
            storedValue: AutoUnicomViewModel.transitionAltitude
            onPicked: (text, value) => AutoUnicomViewModel.transitionAltitude = value
            onTyped: (text) => AutoUnicomViewModel.transitionAltitude = panel.typedFeet(text)
        }
    }
}
