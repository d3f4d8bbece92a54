import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The oceanic reports of the Auto UNICOM assistant: the track direction and name (or the random
// routing), the present and the next reporting point with their times, the new altitude and the
// Mach number, written into the state. The rows shown follow the stage and the routing mode. The
// position and time boxes show the stored text the reports use and write their shown text at every
// step; a position box is blank while nothing is stored (the report then shows its error) and steps
// from its start value, a time box shows 00 (as the report reads an empty time).
Frame {
    id: panel

    property var fixModel: ListModel {}
    readonly property int stage: AutoUnicomViewModel.flightStage
    readonly property bool random: AutoUnicomViewModel.oceanicMode === AutoUnicomViewModel.RANDOM_ROUTING
    readonly property bool entering: stage === AutoUnicomViewModel.APPROACHING_OCA
                                     || stage === AutoUnicomViewModel.ENTERING_OCA
    readonly property bool nextShown: stage === AutoUnicomViewModel.ENTERING_OCA
                                      || stage === AutoUnicomViewModel.POSITION_REPORT

    // The Mach numbers M0.75 to M0.92.
    function machEntries() {
        var entries = [""];
        for (var hundredths = 75; hundredths <= 92; ++hundredths)
            entries.push("M0." + hundredths);
        return entries;
    }

    function altitudeEntries() {
        var entries = [""];
        for (var level = 280; level <= 450; level += 10)
            entries.push(String(level));
        return entries;
    }

    // The degrees of a stored position text (45N, 05S, 030W, 010E), NaN for none.
    function degrees(text, negativeSign) {
        var value = parseInt(text, 10);
        return text.charAt(text.length - 1) === negativeSign ? -value : value;
    }

    // A spin box of positions and times: stepped with its arrows and the wheel, wrapping, writing
    // its shown text at every step. It shows the stored text's value (startValue while none), blank
    // while nothing is stored when blankUnset is set.
    component StepBox: SpinBox {
        property var format: (value) => AutoUnicomChoices.padded(value, 2)
        property var parse: (text) => parseInt(text, 10)
        property string stored: ""
        property int startValue: 0
        property bool blankUnset: false
        readonly property bool blank: blankUnset && stored === ""
        signal stepped(string text)
        Layout.fillWidth: true
        Layout.preferredWidth: 120
        editable: false
        wrap: true
        wheelEnabled: true
        value: stored === "" || isNaN(parse(stored)) ? startValue : parse(stored)
        textFromValue: (value) => format(value)
        onValueModified: stepped(format(value))
        Component.onCompleted: contentItem.text = Qt.binding(() => blank ? "" : displayText)
    }

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label {
            text: "Track direction"
        }
        Switch {
            objectName: "trackDirectionSwitch"
            text: checked ? "eastbound" : "westbound"
            checked: false
            onToggled: AutoUnicomViewModel.natDirection = checked ? "eastbound" : "westbound"
            Component.onCompleted: AutoUnicomViewModel.natDirection = "westbound"
        }

        Label {
            visible: panel.entering && !panel.random
            text: "Track name"
        }
        ChoiceList {
            objectName: "trackNameList"
            visible: panel.entering && !panel.random
            Layout.fillWidth: true
            entries: AutoUnicomChoices.trackNames(AutoUnicomViewModel.oceanicMode, AutoUnicomViewModel.natDirection)
            storedValue: AutoUnicomViewModel.natTrkID
            onPicked: (text) => AutoUnicomViewModel.natTrkID = text
        }

        Label {
            visible: panel.entering && panel.random
            text: "Routing"
        }
        TextField {
            objectName: "routingField"
            visible: panel.entering && panel.random
            Layout.fillWidth: true
            selectByMouse: true
            onTextEdited: AutoUnicomViewModel.oceanicRoute = text
        }

        GroupBox {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            title: "Current waypoint"

            // One box a row: beside each other two boxes leave their text no room between
            // their arrows at the window's smallest size.
            GridLayout {
                anchors.fill: parent
                columns: 2

                Label {
                    text: "Waypoint"
                }
                FixList {
                    objectName: "currentWaypointList"
                    Layout.fillWidth: true
                    fixModel: panel.fixModel
                    storedValue: AutoUnicomViewModel.natCurrentWP
                    onPicked: (text) => AutoUnicomViewModel.natCurrentWP = text
                    onTyped: (text) => AutoUnicomViewModel.natCurrentWP = text.trim().toUpperCase()
                }

                Label {
                    text: "Lat."
                }
                StepBox {
                    objectName: "currentLatitudeBox"
                    from: -90
                    to: 90
                    startValue: 45
                    blankUnset: true
                    stored: AutoUnicomViewModel.natCNorth
                    parse: (text) => panel.degrees(text, "S")
                    format: AutoUnicomChoices.latitudeText
                    onStepped: (text) => AutoUnicomViewModel.natCNorth = text
                }
                Label {
                    text: "Lon."
                }
                StepBox {
                    objectName: "currentLongitudeBox"
                    from: -179
                    to: 180
                    startValue: 0
                    blankUnset: true
                    stored: AutoUnicomViewModel.natCWest
                    parse: (text) => panel.degrees(text, "E")
                    format: AutoUnicomChoices.longitudeText
                    onStepped: (text) => AutoUnicomViewModel.natCWest = text
                }

                Label {
                    Layout.columnSpan: 2
                    text: "Current time (UTC)"
                }
                Label {
                    text: "HH"
                }
                StepBox {
                    objectName: "currentHoursBox"
                    stored: AutoUnicomViewModel.natCurrentHH
                    from: 0
                    to: 23
                    onStepped: (text) => AutoUnicomViewModel.natCurrentHH = text
                }
                Label {
                    text: "MM"
                }
                StepBox {
                    objectName: "currentMinutesBox"
                    stored: AutoUnicomViewModel.natCurrentMM
                    from: 0
                    to: 59
                    onStepped: (text) => AutoUnicomViewModel.natCurrentMM = text
                }
            }
        }

        Label {
            visible: panel.stage === AutoUnicomViewModel.POSITION_REPORT
            text: "New altitude"
        }
        ChoiceList {
            objectName: "newAltitudeList"
            visible: panel.stage === AutoUnicomViewModel.POSITION_REPORT
            Layout.fillWidth: true
            entries: panel.altitudeEntries()
            storedValue: AutoUnicomViewModel.natALT
            onPicked: (text) => AutoUnicomViewModel.natALT = text
        }

        GroupBox {
            objectName: "nextWaypointGroup"
            visible: panel.nextShown
            Layout.columnSpan: 2
            Layout.fillWidth: true
            title: "Next waypoint"

            // One box a row: beside each other two boxes leave their text no room between
            // their arrows at the window's smallest size.
            GridLayout {
                anchors.fill: parent
                columns: 2

                Label {
                    text: "Waypoint"
                }
                FixList {
                    objectName: "nextWaypointList"
                    Layout.fillWidth: true
                    fixModel: panel.fixModel
                    storedValue: AutoUnicomViewModel.natNextWP
                    onPicked: (text) => AutoUnicomViewModel.natNextWP = text
                    onTyped: (text) => AutoUnicomViewModel.natNextWP = text.trim().toUpperCase()
                }

                Label {
                    text: "Lat."
                }
                StepBox {
                    objectName: "nextLatitudeBox"
                    from: -89
                    to: 90
                    startValue: 0
                    blankUnset: true
                    stored: AutoUnicomViewModel.natNNorth
                    parse: (text) => panel.degrees(text, "S")
                    format: AutoUnicomChoices.latitudeText
                    onStepped: (text) => AutoUnicomViewModel.natNNorth = text
                }
                Label {
                    text: "Lon."
                }
                StepBox {
                    objectName: "nextLongitudeBox"
                    from: -179
                    to: 180
                    startValue: 0
                    blankUnset: true
                    stored: AutoUnicomViewModel.natNWest
                    parse: (text) => panel.degrees(text, "E")
                    format: AutoUnicomChoices.longitudeText
                    onStepped: (text) => AutoUnicomViewModel.natNWest = text
                }

                Label {
                    Layout.columnSpan: 2
                    text: "Estimated time (UTC)"
                }
                Label {
                    text: "HH"
                }
                StepBox {
                    objectName: "nextHoursBox"
                    stored: AutoUnicomViewModel.natNextHH
                    from: 0
                    to: 23
                    onStepped: (text) => AutoUnicomViewModel.natNextHH = text
                }
                Label {
                    text: "MM"
                }
                StepBox {
                    objectName: "nextMinutesBox"
                    stored: AutoUnicomViewModel.natNextMM
                    from: 0
                    to: 59
                    onStepped: (text) => AutoUnicomViewModel.natNextMM = text
                }
            }
        }

        Label {
            text: "Mach speed"
        }
        ChoiceList {
            objectName: "machList"
            Layout.fillWidth: true
            entries: panel.machEntries()
            storedValue: AutoUnicomViewModel.natSPD
            onPicked: (text) => AutoUnicomViewModel.natSPD = text
        }
    }
}
