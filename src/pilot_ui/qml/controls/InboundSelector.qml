import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The inbound leg of the Auto UNICOM arrival: where the aircraft comes from, how it tracks to which
// fix (shared with the en-route panel), and the transition level, written into the state.
GroupBox {
    id: panel

    property var fixModel: null

    // "" (0), "FL030" to "FL100" in steps of 5, then "FL110" to "FL180" in steps of 10.
    function levelEntries() {
        var name = function (level) { return "FL" + AutoUnicomChoices.padded(level, 3); };
        var entries = AutoUnicomChoices.numberEntries(30, 100, 5, name, 1);
        return entries.concat(AutoUnicomChoices.numberEntries(110, 180, 10, name, 1).slice(1));
    }

    // A typed level: the number after an optional "FL", 0 for an empty text.
    function typedLevel(text) {
        var digits = text.replace(/^FL/i, "");
        return digits === "" ? 0 : parseInt(digits, 10);
    }

    title: "Inbound"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "Inbound from"
        }
        ChoiceList {
            objectName: "inboundFromList"
            Layout.fillWidth: true
            entries: ["", "North", "East", "South", "West", "North East", "North West", "South East", "South West"]
            storedValue: AutoUnicomViewModel.inboundFrom
            onPicked: (text) => AutoUnicomViewModel.inboundFrom = text
        }

        Label {
            text: "Situation"
        }
        ChoiceList {
            objectName: "inboundSituationList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.situations
            storedValue: AutoUnicomViewModel.trackType
            onPicked: (text) => AutoUnicomViewModel.trackType = text
        }

        Label {
            text: "Target"
        }
        FixList {
            objectName: "inboundTargetList"
            Layout.fillWidth: true
            fixModel: panel.fixModel
            storedValue: AutoUnicomViewModel.flightPlanNextWaypoint
            onPicked: (text) => AutoUnicomViewModel.flightPlanNextWaypoint = text
            onTyped: (text) => AutoUnicomViewModel.flightPlanNextWaypoint = text.toUpperCase()
        }

        Label {
            text: "Transition"
        }
        ChoiceList {
            objectName: "inboundNavList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.fixTypes
            storedValue: AutoUnicomViewModel.nav
            onPicked: (text) => AutoUnicomViewModel.nav = text
        }

        Label {
            text: "Transition Level (FL)"
        }
        ChoiceList {
            objectName: "transitionLevelList"
            Layout.fillWidth: true
            editable: true
            // Whole numbers from 0 to 200, after the "FL" of a chosen entry.
            validator: RegularExpressionValidator {
                regularExpression: /([Ff][Ll])?0{0,2}([0-9]|[1-9][0-9]|1[0-9][0-9]|200)?/
            }
            entries: panel.levelEntries()
            storedValue: AutoUnicomViewModel.transitionLevel
            onPicked: (text, value) => AutoUnicomViewModel.transitionLevel = value
            onTyped: (text) => AutoUnicomViewModel.transitionLevel = panel.typedLevel(text)
        }
    }
}
