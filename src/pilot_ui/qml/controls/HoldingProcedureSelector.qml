import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi
import PilotUi.ViewModels 1.0

// The hold of the Auto UNICOM assistant: the holding fix and its kind, published or not (then the
// turns, inbound track and leg length), the reason, the altitude to descend to and how the hold is
// left, written into the state.
GroupBox {
    id: panel

    property var fixModel: null
    readonly property int stage: AutoUnicomViewModel.flightStage
    readonly property bool published: AutoUnicomViewModel.holdAsPublished

    function redWhen(missing) {
        return missing ? "red" : Material.foreground;
    }

    // "FL290" down to "FL100", then "9000ft" down to "3000ft".
    function holdAltitudes() {
        var entries = [""];
        for (var level = 290; level >= 100; level -= 10)
            entries.push("FL" + level);
        for (var feet = 9000; feet >= 3000; feet -= 1000)
            entries.push(feet + "ft");
        return entries;
    }

    title: "Hold Procedures"

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            objectName: "holdWaypointLabel"
            text: "Waypoint"
            color: panel.redWhen(AutoUnicomViewModel.holdWaypoint === "")
        }
        FixList {
            objectName: "holdWaypointList"
            Layout.fillWidth: true
            fixModel: panel.fixModel
            storedValue: AutoUnicomViewModel.holdWaypoint
            onPicked: (text) => AutoUnicomViewModel.holdWaypoint = text
            onTyped: (text) => AutoUnicomViewModel.holdWaypoint = text.trim().toUpperCase()
        }

        Label {
            text: "Waypoint type"
        }
        ChoiceList {
            objectName: "holdNavList"
            Layout.fillWidth: true
            entries: AutoUnicomChoices.fixTypes
            storedValue: AutoUnicomViewModel.nav
            onPicked: (text) => AutoUnicomViewModel.nav = text
        }

        Label {
            text: "As published"
        }
        Switch {
            objectName: "asPublishedSwitch"
            text: checked ? "YES" : "NO"
            checked: AutoUnicomViewModel.holdAsPublished
            onToggled: AutoUnicomViewModel.holdAsPublished = checked
        }

        Label {
            visible: !panel.published
            text: "Turn direction"
        }
        Switch {
            objectName: "turnDirectionSwitch"
            visible: !panel.published
            text: checked ? "RIGHT TURNS" : "LEFT TURNS"
            checked: true
            onToggled: AutoUnicomViewModel.holdDirection = checked ? "right turns" : "left turns"
            Component.onCompleted: AutoUnicomViewModel.holdDirection = "right turns"
        }

        Label {
            visible: !panel.published
            text: "Inbound track"
        }
        SpinBox {
            objectName: "inboundTrackBox"
            visible: !panel.published
            from: 1
            to: 360
            wrap: true
            editable: true
            wheelEnabled: true
            value: AutoUnicomViewModel.holdInboundTrack
            textFromValue: (value) => AutoUnicomChoices.padded(value, 3)
            valueFromText: (text) => {
                var value = parseInt(text, 10);
                return isNaN(value) ? AutoUnicomViewModel.holdInboundTrack : value;
            }
            validator: RegularExpressionValidator { regularExpression: /[0-9]{1,3}/ }
            onValueModified: AutoUnicomViewModel.holdInboundTrack = value
        }

        Label {
            objectName: "legLengthLabel"
            visible: !panel.published
            text: "Leg length"
            color: panel.redWhen((panel.stage === AutoUnicomViewModel.ENTERING_HOLD
                                  || panel.stage === AutoUnicomViewModel.HOLDING) && AutoUnicomViewModel.holdLength === "")
        }
        ChoiceList {
            objectName: "legLengthList"
            visible: !panel.published
            Layout.fillWidth: true
            entries: ["", "1 min", "1.5 mins", "2 mins", "3 mins", "5 mins", "6 mins", "1.5 nm", "2 nm", "2.5 nm", "3 nm",
                      "5 nm", "10 nm"]
            storedValue: AutoUnicomViewModel.holdLength
            onPicked: (text) => AutoUnicomViewModel.holdLength = text
        }

        Label {
            text: "Reason"
        }
        ChoiceList {
            objectName: "holdReasonList"
            Layout.fillWidth: true
            entries: ["", "To lose some height", "Too heavy", "Due to weather", "Due to traffic congestion"]
            storedValue: AutoUnicomViewModel.holdReasoning
            onPicked: (text) => AutoUnicomViewModel.holdReasoning = text
        }

        Label {
            objectName: "holdAltitudeLabel"
            text: "Target altitude"
            color: panel.redWhen(panel.stage === AutoUnicomViewModel.HOLDING_DESCENT
                                 && AutoUnicomViewModel.holdAltitude === "")
        }
        ChoiceList {
            objectName: "holdAltitudeList"
            Layout.fillWidth: true
            entries: panel.holdAltitudes()
            storedValue: AutoUnicomViewModel.holdAltitude
            onPicked: (text) => AutoUnicomViewModel.holdAltitude = text
        }

        Label {
            objectName: "holdExitLabel"
            text: "Exiting"
            color: panel.redWhen(panel.stage === AutoUnicomViewModel.EXITING_HOLD && AutoUnicomViewModel.holdExiting === "")
        }
        ChoiceList {
            objectName: "holdExitList"
            Layout.fillWidth: true
            entries: ["", "then continue as filed", "then transitioning for approach", "then continuing the STAR arrival",
                      "then proceeding direct the FAF", "then tracking direct to the IAF",
                      "now remaining visual, and resuming own navigation"]
            storedValue: AutoUnicomViewModel.holdExiting
            onPicked: (text) => AutoUnicomViewModel.holdExiting = text
        }
    }
}
