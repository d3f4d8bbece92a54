import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The Auto UNICOM assistant: the pilot steps through the flight stage by stage, gives the details
// of each stage in the panels of its tab, and sends the report composed for the stage as a text on
// the active frequency; after a send the stage moves on. The report follows every change of the
// assistant's state (AutoUnicomViewModel, which keeps every value while the window is closed);
// while a selection the report needs is missing, the reasons show in red instead and nothing can be
// sent. Opened by the popup manager as "AutoUnicom"; destroyed when it closes.
ApplicationWindow {
    id: window

    objectName: "autoUnicomWindow"
    title: "Auto UNICOM"
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowMinMaxButtonsHint | Qt.WindowCloseButtonHint
           | Qt.WindowMinimizeButtonHint | (pinSwitch.checked ? Qt.WindowStaysOnTopHint : 0)
    width: 620
    height: 780
    minimumWidth: 540
    minimumHeight: 700

    // The report composed for the current stage (empty after a send until the next composition),
    // and the reasons why none can be sent; while there are reasons, they show instead.
    property string message: ""
    property var errorMessages: []
    // The route's fixes, an empty entry first, offered by the panels that ask for a fix.
    property ListModel flightPlanFixModel: ListModel {}

    readonly property int stage: AutoUnicomViewModel.flightStage
    readonly property var flightPlan: MainViewModel.flightPlanModel
    readonly property bool flightPlanValid: flightPlan !== null && flightPlan.isValid
    readonly property bool showingErrors: errorMessages.length > 0
    property bool closed: false

    function stageIn(stages) {
        return stages.indexOf(stage) >= 0;
    }

    // Refills the fix list from the flight plan's route.
    function importFlightPlan() {
        var fixes = AutoUnicomReports.fixList(AutoUnicomReports.flightPlanValues(flightPlan));
        flightPlanFixModel.clear();
        for (var i = 0; i < fixes.length; ++i)
            flightPlanFixModel.append({ text: fixes[i] });
    }

    // Composes the report of the current stage, or the reasons it cannot be made, and shows it.
    // The flight plan's airports are copied into the state first (a copy that changes a value
    // composes once more from inside, with the same result).
    function generateMessage() {
        var plan = AutoUnicomReports.flightPlanValues(flightPlan);
        var copies = AutoUnicomReports.airportCopies(plan);
        for (var name in copies)
            AutoUnicomViewModel[name] = copies[name];
        message = "";
        errorMessages = [];
        var composed = AutoUnicomReports.composeMessage(AutoUnicomViewModel, plan, !SimulatorData.onGround);
        message = composed.message;
        errorMessages = composed.errors;
        showComposition();
    }

    // The message field shows the reasons, one a line, or else the report; a hand edit lasts until
    // the next composition.
    function showComposition() {
        messageField.text = showingErrors ? errorMessages.join("\n") : message;
    }

    function messageFieldText() {
        return messageField.text;
    }

    // Sends a text on the active frequency (a text beginning with a dot is a command), cut to its
    // first 254 characters; an empty text is not sent.
    function sendActiveFrequencyMessage(text) {
        if (text === undefined || text === null || String(text).length < 1)
            return;
        console.debug("Sent Message: " + text);
        MainViewModel.sendMessageToActiveFrequency(AutoUnicomReports.textToSend(text));
    }

    function getMetarMessage(icaoCode) {
        return AutoUnicomReports.metarRequest(icaoCode);
    }

    // Empties the report and moves the stage to its successor (into the cruise, the Enroute tab
    // shows); the new stage composes its report at once.
    function goToNextFlightStage() {
        message = "";
        showComposition();
        var next = AutoUnicomReports.nextFlightStage(AutoUnicomViewModel.flightStage,
                                                     AutoUnicomViewModel.circIntentions);
        AutoUnicomViewModel.flightStage = next.stage;
        // (Set through the function: an assignment would end the tab bar's binding to the pages.)
        if (next.enroute)
            tabBar.setCurrentIndex(1);
    }

    // SEND, Enter and Return: the field's text goes out and the stage moves on; nothing while the
    // reasons show.
    function sendAndMoveOn() {
        if (showingErrors)
            return;
        sendActiveFrequencyMessage(messageField.text);
        goToNextFlightStage();
    }

    function formatAltitude(feet) {
        return AutoUnicomReports.formatAltitude(feet);
    }

    function formatFlightLevel(feet) {
        return AutoUnicomReports.formatFlightLevel(feet);
    }

    function getCurrentFormattedAltitudeOrFlightLevel(checkTransitionLevel) {
        return AutoUnicomReports.currentAltitudeOrFlightLevel(AutoUnicomViewModel, checkTransitionLevel === true);
    }

    function getFormattedAltitudeOrFlightLevel(feet, checkTransitionLevel) {
        return AutoUnicomReports.altitudeOrFlightLevel(AutoUnicomViewModel, feet, checkTransitionLevel === true);
    }

    function closeUnicomWindow() {
        if (closed)
            return;
        closed = true;
        MainViewModel.autoUnicomWindowVisible = false;
        PopupManager.closeWindow("AutoUnicom");
    }

    onClosing: closeUnicomWindow()

    // Every change of the state composes the report again; the connection ends with the window.
    Connections {
        target: AutoUnicomViewModel
        function onDataChanged() {
            window.generateMessage();
        }
    }

    // The aircraft's altitudes go into the state once a second (a change composes the report).
    Timer {
        objectName: "altitudeCopyTimer"
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            AutoUnicomViewModel.altitude = SimulatorData.altitude;
            AutoUnicomViewModel.pressureAltitude = SimulatorData.pressureAltitude;
        }
    }

    FontLoader {
        id: iconFont
        source: "../../fonts/Font Awesome 5 Free-Solid-900.otf"
    }

    // A tab, its name as written and narrow enough for the six to fit the narrowest window.
    component PageTab: TabButton {
        leftPadding: 4
        rightPadding: 4
        font.capitalization: Font.MixedCase
    }

    // A stage button: checked while the state has its stage, which a click selects. An optional
    // stage's button is half transparent while not checked.
    component StageButton: RadioButton {
        id: stageButton
        property int stage: AutoUnicomViewModel.NONE
        property bool optional: false
        autoExclusive: false
        topPadding: 8
        bottomPadding: 8
        opacity: optional && !checked ? 0.5 : 1
        checked: AutoUnicomViewModel.flightStage === stage
        onClicked: {
            AutoUnicomViewModel.flightStage = stage;
            checked = Qt.binding(() => AutoUnicomViewModel.flightStage === stageButton.stage);
        }
    }

    // The METAR request for an airport of the flight plan.
    component MetarGroup: GroupBox {
        id: metarGroup
        property string airport: ""
        Layout.fillWidth: true
        Layout.preferredHeight: 80
        Layout.topMargin: 10
        title: "Fetch METAR"

        Button {
            objectName: "metarButton"
            anchors.fill: parent
            text: AutoUnicomReports.airportButtonText(window.flightPlanValid, metarGroup.airport)
            onClicked: {
                if (window.flightPlanValid)
                    window.sendActiveFrequencyMessage(window.getMetarMessage(metarGroup.airport));
            }
        }
    }

    // The left column's timer controls of a tab: the switch that shows the tab's timer panel, and,
    // once that timer has been started, its count, its progress and, at 0, "Completed".
    component TimerControls: ColumnLayout {
        id: controls
        property TimerSelector timer: null
        readonly property bool panelShown: timerSwitch.checked
        readonly property bool started: timer !== null && timer.timerStarted
        readonly property bool done: started && timer.timerCount <= 0
        Layout.fillWidth: true

        Switch {
            id: timerSwitch
            objectName: "timerSwitch"
            text: "3 Minute Timer"
        }
        Label {
            objectName: "timerCountLabel"
            visible: controls.started
            font.pixelSize: 16
            text: controls.timer !== null ? controls.timer.formattedTimerCount : ""
            color: controls.done ? "red" : "#4cbb17"
        }
        ProgressBar {
            objectName: "timerProgress"
            Layout.fillWidth: true
            visible: controls.started
            from: 0
            to: controls.timer !== null ? controls.timer.timerResetValue : 1
            value: controls.timer !== null ? controls.timer.timerCount : 0
            Material.accent: controls.done ? "red" : window.Material.accent
        }
        Button {
            objectName: "completedButton"
            visible: controls.done
            text: "Completed"
            onClicked: controls.timer.reset()
        }
    }

    // A tab's two columns: the stage buttons on the left, the panels on the right (scrolling when
    // they do not fit).
    component StagePage: Item {
        id: page
        default property alias stageButtons: leftColumn.data
        property alias panels: rightColumn.data

        RowLayout {
            anchors.fill: parent
            anchors.margins: 5
            spacing: 5

            ColumnLayout {
                id: leftColumn
                Layout.preferredWidth: 160
                Layout.maximumWidth: 160
                Layout.alignment: Qt.AlignTop
            }

            ScrollView {
                id: rightScroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    id: rightColumn
                    width: rightScroll.availableWidth
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        RowLayout {
            Layout.fillWidth: true

            Frame {
                Layout.fillWidth: true
                Layout.preferredHeight: 100
                padding: 2

                RowLayout {
                    anchors.fill: parent

                    ScrollView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        TextArea {
                            id: messageField
                            objectName: "messageField"
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 12
                            placeholderText: "Message to be sent"
                            readOnly: window.showingErrors
                            color: window.showingErrors ? "#ff0000" : Material.foreground
                            selectByMouse: true
                            Keys.onReturnPressed: (event) => {
                                event.accepted = true;
                                window.sendAndMoveOn();
                            }
                            Keys.onEnterPressed: (event) => {
                                event.accepted = true;
                                window.sendAndMoveOn();
                            }
                        }
                    }

                    Button {
                        objectName: "sendButton"
                        Layout.fillHeight: true
                        text: "SEND"
                        enabled: !window.showingErrors
                        onClicked: window.sendAndMoveOn()
                    }
                }
            }

            Switch {
                id: pinSwitch
                objectName: "pinSwitch"
                font.family: iconFont.name
                text: "\uf08d"
            }
        }

        TabBar {
            id: tabBar
            objectName: "tabBar"
            Layout.fillWidth: true
            currentIndex: swipeView.currentIndex

            PageTab { text: "Departure" }
            PageTab { text: "Enroute" }
            PageTab { text: "Oceanic" }
            PageTab { text: "IFR arrival" }
            PageTab { text: "VFR arrival" }
            PageTab { text: "Diversion" }
        }

        SwipeView {
            id: swipeView
            objectName: "swipeView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex
            clip: true

            StagePage {
                objectName: "departurePage"

                MetarGroup {
                    objectName: "departureMetar"
                    airport: window.flightPlanValid ? window.flightPlan.departureAirport : ""
                }
                StageButton { text: "Start And Push"; stage: AutoUnicomViewModel.PUSH_AND_START }
                StageButton { text: "Taxi To Runway"; stage: AutoUnicomViewModel.TAXI_TO_RUNWAY }
                StageButton { text: "Hold Short"; stage: AutoUnicomViewModel.HOLD_SHORT; optional: true }
                StageButton { text: "Backtrack"; stage: AutoUnicomViewModel.BACKTRACK_RUNWAY; optional: true }
                StageButton { text: "Intersection Dep."; stage: AutoUnicomViewModel.INTERSECTION_TAKE_OFF; optional: true }
                StageButton { text: "Line-Up/Take-Off"; stage: AutoUnicomViewModel.TAKE_OFF }
                StageButton { text: "Airborne"; stage: AutoUnicomViewModel.AIRBORNE }
                StageButton { text: "On Climb"; stage: AutoUnicomViewModel.ON_CLIMB }
                TimerControls {
                    id: departureTimerControls
                    objectName: "departureTimerControls"
                    timer: departureTimer
                }

                panels: [
                    Label {
                        objectName: "aircraftStatusLabel"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        font.pixelSize: 12
                        text: SimulatorData.onGround ? "Aircraft Status: On Ground" : "Aircraft Status: Airborne"
                    },
                    TransponderReminder {
                        Layout.fillWidth: true
                    },
                    ParkingSelector {
                        objectName: "parkingSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.PUSH_AND_START, AutoUnicomViewModel.TAXI_TO_RUNWAY])
                                 && !departureTimerControls.panelShown
                        parkingType: AutoUnicomViewModel.parkingType
                        gateNumber: AutoUnicomViewModel.gateNumber
                        onParkingTypeChanged: AutoUnicomViewModel.parkingType = parkingType
                        onGateNumberChanged: AutoUnicomViewModel.gateNumber = gateNumber
                    },
                    TaxiRouteSelector {
                        objectName: "taxiRouteSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.TAXI_TO_RUNWAY, AutoUnicomViewModel.HOLD_SHORT,
                                                 AutoUnicomViewModel.BACKTRACK_RUNWAY,
                                                 AutoUnicomViewModel.INTERSECTION_TAKE_OFF])
                                 && !departureTimerControls.panelShown
                        taxiRoute: AutoUnicomViewModel.taxiRoute
                        intersection: AutoUnicomViewModel.intersection
                        intersectionDeparture: window.stage === AutoUnicomViewModel.INTERSECTION_TAKE_OFF
                        onTaxiRouteChanged: AutoUnicomViewModel.taxiRoute = taxiRoute
                        onIntersectionChanged: AutoUnicomViewModel.intersection = intersection
                    },
                    RunwaySelector {
                        objectName: "departureRunwaySelector"
                        Layout.fillWidth: true
                        title: "Departure Runway"
                        visible: window.stageIn([AutoUnicomViewModel.TAXI_TO_RUNWAY, AutoUnicomViewModel.HOLD_SHORT,
                                                 AutoUnicomViewModel.BACKTRACK_RUNWAY,
                                                 AutoUnicomViewModel.INTERSECTION_TAKE_OFF, AutoUnicomViewModel.TAKE_OFF,
                                                 AutoUnicomViewModel.AIRBORNE])
                                 && !departureTimerControls.panelShown
                        // Both follow the state, also after the panel wrote a value of its own.
                        Binding on number { value: AutoUnicomViewModel.departureRunwayNumber }
                        Binding on designator { value: AutoUnicomViewModel.departureRunwayDesignator }
                        onNumberChanged: AutoUnicomViewModel.departureRunwayNumber = number
                        onDesignatorChanged: AutoUnicomViewModel.departureRunwayDesignator = designator
                    },
                    DepartureTypeSelector {
                        objectName: "departureTypeSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.INTERSECTION_TAKE_OFF, AutoUnicomViewModel.TAKE_OFF,
                                                 AutoUnicomViewModel.AIRBORNE, AutoUnicomViewModel.ON_CLIMB])
                                 && !departureTimerControls.panelShown
                        fixModel: window.flightPlanFixModel
                    },
                    TimerSelector {
                        id: departureTimer
                        objectName: "departureTimer"
                        Layout.fillWidth: true
                        visible: departureTimerControls.panelShown
                    }
                ]
            }

            StagePage {
                objectName: "enroutePage"

                StageButton { text: "In Cruise"; stage: AutoUnicomViewModel.CRUISE }
                StageButton { text: "Step Climb"; stage: AutoUnicomViewModel.STEP_CLIMB_DESCENT; optional: true }
                GroupBox {
                    Layout.fillWidth: true
                    title: "Holding"

                    ColumnLayout {
                        anchors.fill: parent
                        StageButton {
                            text: "Enter Hold"; stage: AutoUnicomViewModel.ENTERING_HOLD; optional: true
                            topPadding: 4; bottomPadding: 4
                        }
                        StageButton {
                            text: "Holding"; stage: AutoUnicomViewModel.HOLDING; optional: true
                            topPadding: 4; bottomPadding: 4
                        }
                        StageButton {
                            text: "Descending"; stage: AutoUnicomViewModel.HOLDING_DESCENT; optional: true
                            topPadding: 4; bottomPadding: 4
                        }
                        StageButton {
                            text: "Exit Hold"; stage: AutoUnicomViewModel.EXITING_HOLD; optional: true
                            topPadding: 4; bottomPadding: 4
                        }
                    }
                }

                panels: [
                    TransponderReminder {
                        Layout.fillWidth: true
                    },
                    EnrouteNavigationSelector {
                        objectName: "enrouteNavigationSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.CRUISE, AutoUnicomViewModel.STEP_CLIMB_DESCENT])
                        fixModel: window.flightPlanFixModel
                    },
                    StepClimbDescentSelector {
                        objectName: "stepClimbDescentSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.CRUISE, AutoUnicomViewModel.STEP_CLIMB_DESCENT])
                    },
                    HoldingProcedureSelector {
                        objectName: "holdingProcedureSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.ENTERING_HOLD, AutoUnicomViewModel.HOLDING,
                                                 AutoUnicomViewModel.HOLDING_DESCENT, AutoUnicomViewModel.EXITING_HOLD])
                        fixModel: window.flightPlanFixModel
                    }
                ]
            }

            StagePage {
                objectName: "oceanicPage"

                GroupBox {
                    Layout.fillWidth: true
                    title: "Type of routing"

                    ColumnLayout {
                        anchors.fill: parent
                        Repeater {
                            model: [{ text: "NAT", mode: AutoUnicomViewModel.NAT },
                                    { text: "PACOTS", mode: AutoUnicomViewModel.PACOTS },
                                    { text: "Random", mode: AutoUnicomViewModel.RANDOM_ROUTING }]
                            RadioButton {
                                id: modeButton
                                required property var modelData
                                objectName: "modeButton" + modelData.text
                                text: modelData.text
                                autoExclusive: false
                                checked: AutoUnicomViewModel.oceanicMode === modelData.mode
                                onClicked: {
                                    AutoUnicomViewModel.oceanicMode = modelData.mode;
                                    checked = Qt.binding(() => AutoUnicomViewModel.oceanicMode === modeButton.modelData.mode);
                                }
                            }
                        }
                    }
                }
                StageButton { text: "Approach OCA"; stage: AutoUnicomViewModel.APPROACHING_OCA }
                StageButton { text: "Enter OCA"; stage: AutoUnicomViewModel.ENTERING_OCA }
                StageButton { text: "Pos. Report"; stage: AutoUnicomViewModel.POSITION_REPORT }
                StageButton { text: "Exit OCA"; stage: AutoUnicomViewModel.EXITING_OCA }

                panels: [
                    TransponderReminder {
                        Layout.fillWidth: true
                    },
                    NorthAtlanticReportSelector {
                        objectName: "northAtlanticReportSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.APPROACHING_OCA, AutoUnicomViewModel.ENTERING_OCA,
                                                 AutoUnicomViewModel.POSITION_REPORT, AutoUnicomViewModel.EXITING_OCA])
                        fixModel: window.flightPlanFixModel
                    }
                ]
            }

            StagePage {
                objectName: "ifrArrivalPage"

                MetarGroup {
                    objectName: "ifrArrivalMetar"
                    airport: window.flightPlanValid ? window.flightPlan.destinationAirport : ""
                }
                StageButton { text: "Top Of Descent"; stage: AutoUnicomViewModel.TOP_OF_DESCENT }
                StageButton { text: "On Descent"; stage: AutoUnicomViewModel.ON_DESCENT }
                StageButton { text: "Approach"; stage: AutoUnicomViewModel.APPROACH }
                StageButton { text: "On Final"; stage: AutoUnicomViewModel.ON_FINAL }
                StageButton { text: "Runway Vacated"; stage: AutoUnicomViewModel.RUNWAY_VACATED }
                TimerControls {
                    id: ifrTimerControls
                    objectName: "ifrTimerControls"
                    timer: ifrTimer
                }

                panels: [
                    TransponderReminder {
                        Layout.fillWidth: true
                    },
                    InboundSelector {
                        objectName: "inboundSelector"
                        Layout.fillWidth: true
                        visible: window.stageIn([AutoUnicomViewModel.TOP_OF_DESCENT, AutoUnicomViewModel.ON_DESCENT,
                                                 AutoUnicomViewModel.APPROACH])
                                 && !ifrTimerControls.panelShown
                        fixModel: window.flightPlanFixModel
                    },
                    IfrArrivalSelector {
                        objectName: "ifrArrivalSelector"
                        Layout.fillWidth: true
                        visible: !ifrTimerControls.panelShown
                        fixModel: window.flightPlanFixModel
                    },
                    ShortFinalButtons {
                        objectName: "shortFinalButtons"
                        Layout.fillWidth: true
                        unicomWindow: window
                        visible: window.stage === AutoUnicomViewModel.RUNWAY_VACATED && !SimulatorData.onGround
                                 && !ifrTimerControls.panelShown
                    },
                    RunwaySelector {
                        objectName: "ifrArrivalRunwaySelector"
                        Layout.fillWidth: true
                        title: "Arrival Runway"
                        visible: !ifrTimerControls.panelShown
                        // Both follow the state, also after the panel wrote a value of its own.
                        Binding on number { value: AutoUnicomViewModel.arrivalRunwayNumber }
                        Binding on designator { value: AutoUnicomViewModel.arrivalRunwayDesignator }
                        onNumberChanged: AutoUnicomViewModel.arrivalRunwayNumber = number
                        onDesignatorChanged: AutoUnicomViewModel.arrivalRunwayDesignator = designator
                    },
                    TimerSelector {
                        id: ifrTimer
                        objectName: "ifrTimer"
                        Layout.fillWidth: true
                        visible: ifrTimerControls.panelShown
                    }
                ]
            }

            StagePage {
                objectName: "vfrArrivalPage"

                MetarGroup {
                    objectName: "vfrArrivalMetar"
                    airport: window.flightPlanValid ? window.flightPlan.destinationAirport : ""
                }
                StageButton { text: "Downwind Leg"; stage: AutoUnicomViewModel.DOWNWIND }
                StageButton { text: "Base Leg"; stage: AutoUnicomViewModel.BASE }
                StageButton { text: "On Final"; stage: AutoUnicomViewModel.ON_FINAL_VFR }
                StageButton { text: "Runway Vacated"; stage: AutoUnicomViewModel.RUNWAY_VACATED }
                TimerControls {
                    id: vfrTimerControls
                    objectName: "vfrTimerControls"
                    timer: vfrTimer
                }

                panels: [
                    TransponderReminder {
                        Layout.fillWidth: true
                    },
                    VfrArrivalSelector {
                        objectName: "vfrArrivalSelector"
                        Layout.fillWidth: true
                        visible: !vfrTimerControls.panelShown
                    },
                    RunwaySelector {
                        objectName: "vfrArrivalRunwaySelector"
                        Layout.fillWidth: true
                        title: "Arrival Runway"
                        visible: !vfrTimerControls.panelShown
                        // Both follow the state, also after the panel wrote a value of its own.
                        Binding on number { value: AutoUnicomViewModel.arrivalRunwayNumber }
                        Binding on designator { value: AutoUnicomViewModel.arrivalRunwayDesignator }
                        onNumberChanged: AutoUnicomViewModel.arrivalRunwayNumber = number
                        onDesignatorChanged: AutoUnicomViewModel.arrivalRunwayDesignator = designator
                    },
                    TimerSelector {
                        id: vfrTimer
                        objectName: "vfrTimer"
                        Layout.fillWidth: true
                        visible: vfrTimerControls.panelShown
                    }
                ]
            }

            Item {
                objectName: "diversionPage"

                DiversionSelector {
                    objectName: "diversionSelector"
                    anchors.fill: parent
                    anchors.margins: 5
                    unicomWindow: window
                }
            }
        }
    }

    Component.onCompleted: {
        MainViewModel.autoUnicomWindowVisible = true;
        importFlightPlan();
    }
}
