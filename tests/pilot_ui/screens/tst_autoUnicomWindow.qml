import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The Auto UNICOM window as the AU button opens it (the popup manager's "AutoUnicom"), with the
// real view models against the fake plugin over an established UI link, and a flight plan the
// plugin sent: what the message field shows and when, sending (the exact frames the plugin
// receives) and the stage that follows, the tabs, the panels shown by stage and by the timer
// switch, the METAR requests, the altitude copy, closing and opening again.
TestCase {
    id: test
    name: "AutoUnicomWindow"
    when: windowShown

    ApplicationWindow {
        id: mainWindow
        x: 700
        width: 520
        height: 640
        visible: true
    }

    readonly property int textMessage: 0x2010
    readonly property int metarRequest: 0x2031
    readonly property int flightPlanDatum: 0xDDDF
    // EDDF to EGLL by TOBAK2L, BOMBI and UL607 (two spaces before UL607), IFR, an A320,
    // alternates EGKK and EGSS.
    readonly property string flightPlan:
        "DLH4AB::I:M/A320/L:450:EDDF:1200::FL350:EGLL:1:20:3:0:EGKK:RMK/TEST:TOBAK2L DCT BOMBI  UL607:S::EGSS"

    property var unicom: null
    property int sentBefore: 0
    property int metarsBefore: 0

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        screenTest.sendDatum(flightPlanDatum, flightPlan)
        tryVerify(function() { return MainViewModel.flightPlanModel.isValid }, 5000)
        screenTest.setOwnAircraft(50.03, 8.57, 364, 364, 250, true)
    }

    function init() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.NONE
        for (var name in cleared)
            AutoUnicomViewModel[name] = cleared[name]
        sentBefore = screenTest.sentTexts(textMessage).length
        metarsBefore = screenTest.sentTexts(metarRequest).length
    }

    function cleanup() {
        if (unicom !== null && MainViewModel.autoUnicomWindowVisible)
            unicom.close()
        unicom = null
        SimulatorData.onGround = true
    }

    // The selections the cases start from (a fresh state).
    readonly property var cleared: ({
        parkingType: "", gateNumber: "", taxiRoute: "", intersection: "", departureRunwayNumber: "",
        departureRunwayDesignator: "", arrivalRunwayNumber: "", arrivalRunwayDesignator: "", sid: "",
        otherDeparture: "", initialClimbAltitude: 0, trackType: "", flightPlanNextWaypoint: "", nav: "",
        stepClimbAltitude: 0, approach: "", star: "", inboundFrom: "", diversionActive: false,
        diversionAirport: "", circEntry: "", transitionAltitude: 10000, transitionLevel: 110,
        holdWaypoint: "", holdAsPublished: true, holdLength: "", holdAltitude: "", holdExiting: "",
        holdInboundTrack: 180, oceanicMode: 0, natTrkID: "", oceanicRoute: "", natCNorth: "", natCWest: "",
        natCurrentMM: "", natSPD: "", otherAlternateAirport: "", natCurrentWP: "", natNextWP: "", natNNorth: "",
        natNWest: "", natCurrentHH: "", natNextHH: "", natNextMM: ""
    })

    function open() {
        unicom = PopupManager.showWindow("AutoUnicom")
        verify(unicom !== undefined && unicom !== null)
        tryVerify(function() { return unicom.visible })
        return unicom
    }

    function child(name, parent) {
        var found = findChild(parent === undefined ? unicom.contentItem : parent, name)
        verify(found !== null, "no " + name)
        return found
    }

    // Shows a tab as a click on it does, and waits until its page has settled.
    function showTab(index) {
        var tabs = child("tabBar")
        var pages = child("swipeView")
        mouseClick(tabs.itemAt(index))
        compare(pages.currentIndex, index)
        tryVerify(function() {
            var view = pages.contentItem
            return !view.moving && Math.abs(view.contentX - index * pages.width) < 1
        }, 3000)
    }

    function field() {
        return child("messageField")
    }

    // The texts the plugin received for the active frequency since the case began.
    function sentNow() {
        return screenTest.sentTexts(textMessage).slice(sentBefore)
    }
    function waitForSent(count) {
        tryVerify(function() { return sentNow().length === count }, 5000, "texts sent: " + JSON.stringify(sentNow()))
        return sentNow()
    }
    function metars() {
        return screenTest.sentTexts(metarRequest).slice(metarsBefore)
    }

    // What a spin box shows.
    function shown(box) {
        return box.contentItem.text
    }
    // A state change that makes an open window compose (a new altitude each time).
    property int recompositions: 0
    function recompose() {
        copyAltitude(1000 + 100 * ++recompositions)
    }

    // A state change the window composes on: the altitude copied from the simulator.
    function copyAltitude(feet) {
        screenTest.setOwnAircraft(50.03, 8.57, feet, feet, 250, SimulatorData.onGround)
        child("altitudeCopyTimer", unicom).triggered()
    }

    function test_01_openingShowsNothingUntilTheStateChanges() {
        // The first opening: the panels write their starting values, which composes.
        open()
        compare(unicom.title, "Auto UNICOM")
        compare(unicom.minimumWidth, 540)
        compare(unicom.minimumHeight, 700)
        verify(MainViewModel.autoUnicomWindowVisible)
        compare(unicom.transientParent, mainWindow)
        compare(child("tabBar").currentIndex, 0)
        unicom.close()
        verify(!MainViewModel.autoUnicomWindowVisible)

        // Opened again with nothing to write, the field stays empty until the state changes.
        open()
        compare(field().text, "")
        compare(field().placeholderText, "Message to be sent")
        copyAltitude(400)
        compare(AutoUnicomViewModel.altitude, 400)
        compare(field().text, "Welcome to Auto Unicom. Please double check your messages before sending!")
        compare(field().color, "#ff0000")
        verify(field().readOnly)
        verify(!child("sendButton").enabled)
        // The same altitude again changes nothing and composes nothing.
        field().text = "by hand"
        copyAltitude(400)
        compare(field().text, "by hand")
    }

    function test_02_theFixListOfTheRoute() {
        open()
        var fixes = []
        for (var i = 0; i < unicom.flightPlanFixModel.count; ++i)
            fixes.push(unicom.flightPlanFixModel.get(i).text)
        compare(fixes, ["", "TOBAK2L", "BOMBI", "", "UL607"])
    }

    function test_03_errorsBlockSendingAndEnter() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        open()
        AutoUnicomViewModel.parkingType = "Stand"
        compare(field().text, "A runway MUST be selected before this message can be generated")
        verify(!child("sendButton").enabled)
        unicom.requestActivate()
        tryVerify(function() { return unicom.active })
        field().forceActiveFocus()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.TAXI_TO_RUNWAY)
        wait(100)
        compare(sentNow(), [])
    }

    function test_04_sendInTaxiMovesToTakeOff() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        open()
        AutoUnicomViewModel.parkingType = "Stand"
        AutoUnicomViewModel.gateNumber = "V155"
        AutoUnicomViewModel.taxiRoute = "N W"
        AutoUnicomViewModel.intersection = "A3"
        AutoUnicomViewModel.departureRunwayNumber = "25"
        AutoUnicomViewModel.departureRunwayDesignator = "C"
        compare(field().text, "EDDF Traffic, A320 leaving Stand V155, taxiing holding point runway 25C via N W A3")
        compare(field().color, unicom.Material.foreground)
        verify(!field().readOnly)
        mouseClick(child("sendButton"))
        compare(waitForSent(1), ["@|EDDF Traffic, A320 leaving Stand V155, taxiing holding point runway 25C via N W A3"])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.TAKE_OFF)
        compare(field().text, "EDDF Traffic, A320 lining up and taking off runway 25C")
        // The text shows as the pilot's own line on the frequency.
        verify(MainViewModel.activeFrequencyMessagesListModel.htmlText.indexOf("leaving Stand V155") >= 0)
    }

    function test_05_enterSendsAHandEditedText() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAKE_OFF
        AutoUnicomViewModel.departureRunwayNumber = "07"
        open()
        copyAltitude(420)
        compare(field().text, "EDDF Traffic, A320 lining up and taking off runway 07")
        unicom.requestActivate()
        tryVerify(function() { return unicom.active })
        field().forceActiveFocus()
        field().cursorPosition = field().length
        keyClick(Qt.Key_Exclam)
        keyClick(Qt.Key_Return)
        compare(waitForSent(1), ["@|EDDF Traffic, A320 lining up and taking off runway 07!"])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.AIRBORNE)
    }

    function test_06_intoTheCruiseAndStayingThere() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_CLIMB
        AutoUnicomViewModel.sid = "TOBAK2L"
        open()
        SimulatorData.onGround = false
        copyAltitude(12000)
        compare(field().text, "Traffic, A320 climbing out of EDDF on the TOBAK2L departure, passing FL120 for FL350")
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.CRUISE)
        compare(child("tabBar").currentIndex, 1)
        compare(child("swipeView").currentIndex, 1)
        compare(field().text, "Cruise message needs additional options (check Enroute tab).")

        AutoUnicomViewModel.trackType = "tracking direct"
        AutoUnicomViewModel.flightPlanNextWaypoint = "BOMBI"
        AutoUnicomViewModel.nav = "VOR"
        copyAltitude(35000)
        var report = "Traffic, A320 tracking direct BOMBI VOR, then, continue as filed , maintaining FL350"
        compare(field().text, report)
        mouseClick(child("sendButton"))
        // The sending side collapses the blank before the comma.
        compare(waitForSent(2)[1], "@|Traffic, A320 tracking direct BOMBI VOR, then, continue as filed , maintaining FL350")
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.CRUISE)
        compare(field().text, "")
        compare(unicom.message, "")
        // The next change composes the same stage's report again.
        copyAltitude(35040)
        compare(field().text, report)
    }

    function test_07_touchAndGoAndFullStop() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_FINAL_VFR
        AutoUnicomViewModel.arrivalRunwayNumber = "27"
        AutoUnicomViewModel.arrivalRunwayDesignator = "L"
        open()
        showTab(4)
        var intentions = child("intentionsSwitch")
        compare(AutoUnicomViewModel.circIntentions, "Full Stop")
        mouseClick(intentions)
        compare(AutoUnicomViewModel.circIntentions, "Touch And Go")
        compare(field().text, "EGLL Traffic, A320 on final runway 27L, touch and go")
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.DOWNWIND)
        compare(field().text, "EGLL Traffic, A320, left-hand downwind runway 27L")

        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_FINAL_VFR
        mouseClick(intentions)
        compare(AutoUnicomViewModel.circIntentions, "Full Stop")
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.RUNWAY_VACATED)
        compare(field().text, "EGLL Traffic, runway 27L vacated, taxiing to the gate")
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.END_OF_FLIGHT)
        compare(field().text, "Thank you for using Auto Unicom.")
        compare(field().color, "#ff0000")
        verify(!child("sendButton").enabled)
        compare(waitForSent(3), ["@|EGLL Traffic, A320 on final runway 27L, touch and go",
                                 "@|EGLL Traffic, A320 on final runway 27L, full stop",
                                 "@|EGLL Traffic, runway 27L vacated, taxiing to the gate"])
    }

    function test_08_aLongTextIsCut() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.CRUISE
        open()
        AutoUnicomViewModel.trackType = "direct"
        AutoUnicomViewModel.flightPlanNextWaypoint = "DLE"
        var longText = ""
        for (var i = 0; i < 30; ++i)
            longText += "ABCDEFGHI" + (i % 10)
        compare(longText.length, 300)
        field().text = longText
        mouseClick(child("sendButton"))
        compare(waitForSent(1), ["@|" + longText.substring(0, 254)])
        // An empty field sends nothing, and the stage still moves on (here it has no successor).
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.DOWNWIND
        AutoUnicomViewModel.arrivalRunwayNumber = "09"
        field().text = ""
        mouseClick(child("sendButton"))
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.BASE)
        wait(100)
        compare(sentNow().length, 1)
    }

    function test_09_metarRequests() {
        open()
        var departure = child("metarButton", child("departureMetar"))
        compare(departure.text, "EDDF")
        mouseClick(departure)
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.NONE)
        showTab(3)
        var arrival = child("metarButton", child("ifrArrivalMetar"))
        compare(arrival.text, "EGLL")
        mouseClick(arrival)
        showTab(4)
        mouseClick(child("metarButton", child("vfrArrivalMetar")))
        tryVerify(function() { return metars().length === 3 }, 5000)
        compare(metars(), ["EDDF", "EGLL", "EGLL"])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.NONE)
        compare(unicom.getMetarMessage("EDDF"), ".metar EDDF")
        compare(unicom.getMetarMessage("EDF"), "")
    }

    function test_10_theTabsFollowTheSwipeView() {
        open()
        var tabs = child("tabBar")
        var pages = child("swipeView")
        var names = []
        for (var i = 0; i < tabs.count; ++i)
            names.push(tabs.itemAt(i).text)
        compare(names, ["Departure", "Enroute", "Oceanic", "IFR arrival", "VFR arrival", "Diversion"])
        showTab(2)
        // A swipe to a page selects its tab.
        pages.setCurrentIndex(5)
        compare(tabs.currentIndex, 5)
        // Stage buttons select their stage; an optional stage's button is half transparent.
        showTab(0)
        var page = child("departurePage")
        var buttons = findAll(page, function(item) { return item.hasOwnProperty("optional") && item.text !== undefined })
        compare(buttons.map(function(b) { return b.text }),
                ["Start And Push", "Taxi To Runway", "Hold Short", "Backtrack", "Intersection Dep.",
                 "Line-Up/Take-Off", "Airborne", "On Climb"])
        tryVerify(function() { return buttons[2].visible })
        compare(buttons[2].opacity, 0.5)
        mouseClick(buttons[2])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.HOLD_SHORT)
        verify(buttons[2].checked)
        compare(buttons[2].opacity, 1)
        mouseClick(buttons[2])
        verify(buttons[2].checked)
        mouseClick(buttons[0])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.PUSH_AND_START)
        verify(!buttons[2].checked)
        compare(buttons[2].opacity, 0.5)
    }

    // Items below the item that pass the test, in tree order.
    function findAll(item, accept) {
        var found = []
        var children = item.children
        for (var i = 0; i < children.length; ++i) {
            if (accept(children[i]))
                found.push(children[i])
            found = found.concat(findAll(children[i], accept))
        }
        return found
    }

    // Which panels show in which stage: [stage, panels shown].
    function test_11_panelsByStage_data() {
        var s = AutoUnicomViewModel
        return [
            { tag: "push", stage: s.PUSH_AND_START, shown: ["parkingSelector"] },
            { tag: "taxi", stage: s.TAXI_TO_RUNWAY,
              shown: ["parkingSelector", "taxiRouteSelector", "departureRunwaySelector"] },
            { tag: "hold short", stage: s.HOLD_SHORT, shown: ["taxiRouteSelector", "departureRunwaySelector"] },
            { tag: "intersection", stage: s.INTERSECTION_TAKE_OFF,
              shown: ["taxiRouteSelector", "departureRunwaySelector", "departureTypeSelector"] },
            { tag: "take-off", stage: s.TAKE_OFF, shown: ["departureRunwaySelector", "departureTypeSelector"] },
            { tag: "on climb", stage: s.ON_CLIMB, shown: ["departureTypeSelector"] },
            { tag: "cruise", stage: s.CRUISE, shown: ["enrouteNavigationSelector", "stepClimbDescentSelector"] },
            { tag: "holding", stage: s.HOLDING, shown: ["holdingProcedureSelector"] },
            { tag: "oceanic", stage: s.POSITION_REPORT, shown: ["northAtlanticReportSelector"] },
            { tag: "descent", stage: s.ON_DESCENT, shown: ["inboundSelector"] },
            { tag: "on final", stage: s.ON_FINAL, shown: [] },
            { tag: "none", stage: s.NONE, shown: [] }
        ]
    }

    function test_11_panelsByStage(data) {
        AutoUnicomViewModel.flightStage = data.stage
        open()
        var byStage = ["parkingSelector", "taxiRouteSelector", "departureRunwaySelector", "departureTypeSelector",
                       "enrouteNavigationSelector", "stepClimbDescentSelector", "holdingProcedureSelector",
                       "northAtlanticReportSelector", "inboundSelector"]
        for (var i = 0; i < byStage.length; ++i)
            compare(child(byStage[i]).visible, data.shown.indexOf(byStage[i]) >= 0, byStage[i])
        // Shown in every stage of their tab.
        verify(child("ifrArrivalSelector").visible)
        verify(child("ifrArrivalRunwaySelector").visible)
        verify(child("vfrArrivalSelector").visible)
        verify(child("vfrArrivalRunwaySelector").visible)
        verify(!child("departureTimer").visible)
    }

    function test_12_shortFinalButtonsOnlyAirborneAfterTheRunway() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.RUNWAY_VACATED
        open()
        verify(!child("shortFinalButtons").visible)
        SimulatorData.onGround = false
        verify(child("shortFinalButtons").visible)
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_FINAL
        verify(!child("shortFinalButtons").visible)
    }

    function test_13_theTimerSwitchShowsTheTimerInstead() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        open()
        var controls = child("departureTimerControls")
        var timer = child("departureTimer")
        mouseClick(child("timerSwitch", controls))
        verify(timer.visible)
        verify(!child("parkingSelector").visible)
        verify(!child("taxiRouteSelector").visible)
        verify(!child("departureRunwaySelector").visible)
        // The other tabs keep their panels.
        verify(child("ifrArrivalSelector").visible)
        verify(!child("timerCountLabel", controls).visible)

        // Started, the count shows in the left column, also with the switch off; one tick is a
        // second (ticks are given here, the timer's own clock is far off).
        timer.tickInterval = 3600000
        mouseClick(child("startButton", timer))
        verify(timer.timerStarted)
        timer.tick()
        compare(timer.formattedTimerCount, "02:59")
        compare(child("countLabel", timer).text, "02:59")
        mouseClick(child("timerSwitch", controls))
        verify(!timer.visible)
        verify(child("parkingSelector").visible)
        var count = child("timerCountLabel", controls)
        verify(count.visible)
        compare(count.text, "02:59")
        compare(count.color, "#4cbb17")
        compare(child("timerProgress", controls).value, 179)
        verify(!child("completedButton", controls).visible)
        for (var i = 0; i < 179; ++i)
            timer.tick()
        compare(timer.formattedTimerCount, "00:00")
        verify(!timer.running)
        compare(count.color, "#ff0000")
        verify(child("completedButton", controls).visible)
        mouseClick(child("completedButton", controls))
        verify(!timer.timerStarted)
        compare(timer.timerCount, 180)
        verify(!count.visible)
    }

    function test_14_closingKeepsTheState() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.APPROACH
        open()
        var first = unicom
        first.close()
        compare(MainViewModel.autoUnicomWindowVisible, false)
        tryVerify(function() { return findChild(mainWindow, "messageField") === null })
        open()
        verify(unicom !== first)
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.APPROACH)
        // Departure is the tab whatever the stage.
        compare(child("tabBar").currentIndex, 0)
    }

    function test_15_pinOnTop() {
        open()
        compare(unicom.flags & Qt.WindowStaysOnTopHint, 0)
        mouseClick(child("pinSwitch"))
        compare(unicom.flags & Qt.WindowStaysOnTopHint, Qt.WindowStaysOnTopHint)
        compare(child("pinSwitch").text, "\uf08d")
    }

    // The transponder reminder: [on ground, transponder mode, stage, which reminder shows].
    function test_16_transponderReminder_data() {
        var s = AutoUnicomViewModel
        return [
            { tag: "ground, ALT, taxi", ground: true, mode: SimulatorData.ALTICODER, stage: s.TAXI_TO_RUNWAY, shown: "ground" },
            { tag: "ground, STBY, taxi", ground: true, mode: SimulatorData.STANDBY, stage: s.TAXI_TO_RUNWAY, shown: "" },
            { tag: "ground, ALT, take-off", ground: true, mode: SimulatorData.ALTICODER, stage: s.TAKE_OFF, shown: "" },
            { tag: "ground, ALT, intersection", ground: true, mode: SimulatorData.ALTICODER,
              stage: s.INTERSECTION_TAKE_OFF, shown: "" },
            { tag: "ground, ALT, airborne", ground: true, mode: SimulatorData.ALTICODER, stage: s.AIRBORNE, shown: "" },
            { tag: "ground, ALT, vacated", ground: true, mode: SimulatorData.ALTICODER, stage: s.RUNWAY_VACATED, shown: "" },
            { tag: "air, STBY", ground: false, mode: SimulatorData.STANDBY, stage: s.CRUISE, shown: "air" },
            { tag: "air, ALT", ground: false, mode: SimulatorData.ALTICODER, stage: s.CRUISE, shown: "" }
        ]
    }

    function test_16_transponderReminder(data) {
        AutoUnicomViewModel.flightStage = data.stage
        SimulatorData.onGround = data.ground
        SimulatorData.xpdrMode = data.mode
        open()
        var reminder = findAll(child("departurePage"), function(item) {
            return item.hasOwnProperty("onGroundReminderActive") })[0]
        compare(reminder.visible, data.shown !== "")
        compare(reminder.onGroundReminderActive, data.shown === "ground")
        compare(reminder.airborneReminderActive, data.shown === "air")
        compare(child("standbyButton", reminder).visible, data.shown === "ground")
        compare(child("altitudeButton", reminder).visible, data.shown === "air")
        if (data.shown !== "") {
            var before = screenTest.peerFrames(0x2001)
            mouseClick(child(data.shown === "ground" ? "standbyButton" : "altitudeButton", reminder))
            tryVerify(function() { return screenTest.peerFrames(0x2001) === before + 1 }, 5000)
        }
        SimulatorData.xpdrMode = SimulatorData.STANDBY
        compare(child("aircraftStatusLabel").text, data.ground ? "Aircraft Status: On Ground" : "Aircraft Status: Airborne")
    }

    // ---- The panels -------------------------------------------------------------------------

    function activate() {
        unicom.requestActivate()
        tryVerify(function() { return unicom.active })
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // Picks an entry of a list as the pilot does.
    function pick(list, text) {
        var index = list.find(text)
        verify(index >= 0, "no entry " + text)
        list.currentIndex = index
        list.activated(index)
    }

    function test_20_holdingPointUpperCaseAndThreeCharacters() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.INTERSECTION_TAKE_OFF
        open()
        activate()
        var panel = child("taxiRouteSelector")
        var label = child("intersectionLabel", panel)
        compare(label.text, "Intersection")
        compare(label.color, "#ff0000")
        var input = child("intersectionField", panel)
        input.forceActiveFocus()
        typeText("a3")
        compare(input.text, "A3")
        compare(AutoUnicomViewModel.intersection, "A3")
        compare(label.color, unicom.Material.foreground)
        typeText("bc")
        compare(input.text, "A3B")
        compare(AutoUnicomViewModel.intersection, "A3B")
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        compare(label.text, "Holding point")
        var taxiways = child("taxiwaysField", panel)
        compare(taxiways.placeholderText, "(Example: W2  W  A3  E  E1)")
        taxiways.forceActiveFocus()
        typeText("n w")
        compare(AutoUnicomViewModel.taxiRoute, "N W")
        // The parking panel writes through the window as well.
        var gate = child("gateField", child("parkingSelector"))
        gate.forceActiveFocus()
        typeText("v155x")
        compare(gate.text, "V155")
        compare(AutoUnicomViewModel.gateNumber, "V155")
        pick(child("parkingTypeList", child("parkingSelector")), "Stand")
        compare(AutoUnicomViewModel.parkingType, "Stand")
    }

    function test_21_fixListsTakeLettersAndDigitsOnly() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.HOLDING
        AutoUnicomViewModel.holdAsPublished = false
        open()
        showTab(1)
        activate()
        var panel = child("holdingProcedureSelector")
        verify(panel.visible)
        compare(child("holdWaypointLabel", panel).color, "#ff0000")
        var list = child("holdWaypointList", panel)
        list.contentItem.forceActiveFocus()
        // "b" is completed to the route's BOMBI, then replaced by what follows.
        typeText("b")
        compare(list.editText, "BOMBI")
        typeText("nn")
        compare(list.editText, "BNN")
        compare(AutoUnicomViewModel.holdWaypoint, "BNN")
        compare(child("holdWaypointLabel", panel).color, unicom.Material.foreground)
        typeText(" -+")
        compare(list.editText, "BNN")
        typeText("12345x")
        compare(list.editText, "BNN12345")
        compare(AutoUnicomViewModel.holdWaypoint, "BNN12345")
        // A fix of the route picked from the list.
        pick(list, "BOMBI")
        compare(AutoUnicomViewModel.holdWaypoint, "BOMBI")
        var entries = []
        for (var i = 0; i < list.count; ++i)
            entries.push(list.textAt(i))
        compare(entries, ["", "TOBAK2L", "BOMBI", "", "UL607"])
    }

    function test_22_holdRows() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.HOLDING
        AutoUnicomViewModel.holdAsPublished = true
        AutoUnicomViewModel.holdDirection = "left turns"
        AutoUnicomViewModel.holdInboundTrack = 180
        open()
        showTab(1)
        activate()
        var panel = child("holdingProcedureSelector")
        // The turn switch starts on and writes its value when made.
        compare(AutoUnicomViewModel.holdDirection, "right turns")
        var published = child("asPublishedSwitch", panel)
        compare(published.text, "YES")
        verify(!child("turnDirectionSwitch", panel).visible)
        verify(!child("legLengthList", panel).visible)
        mouseClick(published)
        compare(AutoUnicomViewModel.holdAsPublished, false)
        compare(published.text, "NO")
        var turns = child("turnDirectionSwitch", panel)
        verify(turns.visible)
        waitForRendering(panel)
        compare(turns.text, "RIGHT TURNS")
        mouseClick(turns)
        compare(AutoUnicomViewModel.holdDirection, "left turns")
        compare(turns.text, "LEFT TURNS")
        var track = child("inboundTrackBox", panel)
        compare(track.displayText, "180")
        track.contentItem.forceActiveFocus()
        track.contentItem.selectAll()
        typeText("90")
        keyClick(Qt.Key_Return)
        compare(AutoUnicomViewModel.holdInboundTrack, 90)
        compare(track.displayText, "090")
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.holdInboundTrack, 91)
        // The leg length is needed while entering the hold and holding.
        compare(child("legLengthLabel", panel).color, "#ff0000")
        pick(child("legLengthList", panel), "1 min")
        compare(AutoUnicomViewModel.holdLength, "1 min")
        compare(child("legLengthLabel", panel).color, unicom.Material.foreground)
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.HOLDING_DESCENT
        compare(child("holdAltitudeLabel", panel).color, "#ff0000")
        pick(child("holdAltitudeList", panel), "FL120")
        compare(AutoUnicomViewModel.holdAltitude, "FL120")
        compare(child("holdAltitudeList", panel).count, 1 + 20 + 7)
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.EXITING_HOLD
        compare(child("holdExitLabel", panel).color, "#ff0000")
        pick(child("holdExitList", panel), "then continue as filed")
        compare(AutoUnicomViewModel.holdExiting, "then continue as filed")
    }

    function test_23_runwayBoxes() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        AutoUnicomViewModel.departureRunwayNumber = ""
        open()
        activate()
        var panel = child("departureRunwaySelector")
        compare(panel.title, "Departure Runway")
        var label = child("runwayLabel", panel)
        compare(label.color, "#ff0000")
        var number = child("runwayNumberBox", panel)
        // No runway: the box is blank, the report shows its error; a step starts from 18.
        compare(shown(number), "")
        compare(field().text, "A runway MUST be selected before this message can be generated")
        number.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(shown(number), "19")
        compare(AutoUnicomViewModel.departureRunwayNumber, "19")
        compare(label.color, unicom.Material.foreground)
        var designator = child("runwayDesignatorBox", panel)
        designator.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(designator.displayText, "L")
        compare(AutoUnicomViewModel.departureRunwayDesignator, "L")
        keyClick(Qt.Key_Down)
        compare(designator.displayText, "")
        compare(AutoUnicomViewModel.departureRunwayDesignator, "")
        // The runway reaches the report at once.
        compare(field().text, "EDDF Traffic, A320 taxiing holding point runway 19")
        // Both arrival panels write the same runway.
        showTab(3)
        var arrival = child("runwayNumberBox", child("ifrArrivalRunwaySelector"))
        arrival.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(AutoUnicomViewModel.arrivalRunwayNumber, "17")
        compare(child("vfrArrivalRunwaySelector").number, "17")
    }

    function test_24_transitionLevelList() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_DESCENT
        open()
        showTab(3)
        activate()
        var list = child("transitionLevelList", child("inboundSelector"))
        compare(list.currentText, "FL110")
        compare(list.textAt(1), "FL030")
        compare(list.textAt(15), "FL100")
        compare(list.textAt(16), "FL110")
        compare(list.textAt(list.count - 1), "FL180")
        pick(list, "FL120")
        compare(AutoUnicomViewModel.transitionLevel, 120)
        list.contentItem.forceActiveFocus()
        list.contentItem.selectAll()
        typeText("75")
        compare(AutoUnicomViewModel.transitionLevel, 75)
        list.contentItem.selectAll()
        keyClick(Qt.Key_Backspace)
        compare(AutoUnicomViewModel.transitionLevel, 0)
        typeText("201")
        compare(AutoUnicomViewModel.transitionLevel, 20)
    }

    function test_25_listsShowTheStoredValuesWhenOpenedAgain() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.CRUISE
        AutoUnicomViewModel.stepClimbAltitude = 35000
        AutoUnicomViewModel.transitionLevel = 110
        AutoUnicomViewModel.initialClimbAltitude = 7300
        AutoUnicomViewModel.trackType = "joining"
        open()
        compare(child("stepAltitudeList", child("stepClimbDescentSelector")).currentText, "350")
        compare(child("stepAltitudeList", child("stepClimbDescentSelector")).textAt(1), "010")
        compare(child("transitionLevelList", child("inboundSelector")).currentText, "FL110")
        compare(child("situationList", child("enrouteNavigationSelector")).currentText, "joining")
        compare(child("initialClimbList", child("departureTypeSelector")).editText, "7300")
        compare(AutoUnicomViewModel.transitionLevel, 110)
        compare(AutoUnicomViewModel.stepClimbAltitude, 35000)
        // Picking in one panel does not refresh another panel's list of the same value.
        pick(child("situationList", child("enrouteNavigationSelector")), "direct")
        compare(AutoUnicomViewModel.trackType, "direct")
        compare(child("inboundSituationList", child("inboundSelector")).currentText, "joining")
        // The step list writes feet.
        pick(child("stepAltitudeList", child("stepClimbDescentSelector")), "370")
        compare(AutoUnicomViewModel.stepClimbAltitude, 37000)
    }

    function test_26_departureType() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAKE_OFF
        AutoUnicomViewModel.departureRunwayNumber = "25"
        open()
        activate()
        var panel = child("departureTypeSelector")
        pick(child("sidList", panel), "TOBAK2L")
        compare(AutoUnicomViewModel.sid, "TOBAK2L")
        var climb = child("initialClimbList", panel)
        pick(climb, "5000")
        compare(AutoUnicomViewModel.initialClimbAltitude, 5000)
        compare(field().text, "EDDF Traffic, A320 lining up and taking off runway 25, TOBAK2L departure, initial climb 5000ft")
        climb.contentItem.forceActiveFocus()
        climb.contentItem.selectAll()
        // A letter cannot be typed; the state has what the field shows.
        typeText("x7")
        compare(AutoUnicomViewModel.initialClimbAltitude, parseInt(climb.editText, 10))
        typeText("300")
        compare(climb.editText, "7300")
        compare(AutoUnicomViewModel.initialClimbAltitude, 7300)
        climb.contentItem.selectAll()
        keyClick(Qt.Key_Backspace)
        compare(AutoUnicomViewModel.initialClimbAltitude, 0)
        pick(child("otherDepartureList", panel), "Visual")
        compare(AutoUnicomViewModel.otherDeparture, "Visual")
        compare(field().text, "EDDF Traffic, A320 lining up and taking off runway 25, visual departure")
        var transition = child("transitionAltitudeList", panel)
        compare(transition.currentText, "10000")
        compare(transition.textAt(transition.count - 1), "18000")
        pick(transition, "13000")
        compare(AutoUnicomViewModel.transitionAltitude, 13000)
    }

    function test_27_oceanicTrackNames() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.APPROACHING_OCA
        AutoUnicomViewModel.oceanicMode = AutoUnicomViewModel.NAT
        AutoUnicomViewModel.natTrkID = "ALPHA"
        AutoUnicomViewModel.natDirection = "eastbound"
        open()
        showTab(2)
        var panel = child("northAtlanticReportSelector")
        // The direction switch starts off and writes its value when made.
        compare(AutoUnicomViewModel.natDirection, "westbound")
        var names = child("trackNameList", panel)
        verify(names.visible)
        compare(names.currentText, "ALPHA")
        compare(names.count, 12)
        mouseClick(child("trackDirectionSwitch", panel))
        compare(AutoUnicomViewModel.natDirection, "eastbound")
        compare(names.currentText, "PAPA")
        compare(AutoUnicomViewModel.natTrkID, "ALPHA")
        pick(names, "TANGO")
        compare(AutoUnicomViewModel.natTrkID, "TANGO")
        // PACOTS eastbound tracks are numbers; random routing asks for the route instead.
        mouseClick(child("modeButtonPACOTS"))
        compare(AutoUnicomViewModel.oceanicMode, AutoUnicomViewModel.PACOTS)
        compare(names.textAt(0), "1")
        compare(names.count, 9)
        mouseClick(child("modeButtonRandom"))
        compare(AutoUnicomViewModel.oceanicMode, AutoUnicomViewModel.RANDOM_ROUTING)
        verify(!names.visible)
        var routing = child("routingField", panel)
        verify(routing.visible)
        activate()
        routing.forceActiveFocus()
        typeText("50N030W 51N020W")
        compare(AutoUnicomViewModel.oceanicRoute, "50N030W 51N020W")
        verify(child("modeButtonRandom").checked)
        verify(!child("modeButtonNAT").checked)
        // The next waypoint shows from entering on; the new altitude in the position report.
        verify(!child("nextWaypointGroup", panel).visible)
        verify(!child("newAltitudeList", panel).visible)
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.POSITION_REPORT
        verify(child("nextWaypointGroup", panel).visible)
        verify(child("newAltitudeList", panel).visible)
        verify(!routing.visible)
    }

    function test_28_oceanicPositionBoxes() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ENTERING_OCA
        AutoUnicomViewModel.natCNorth = "50N"
        open()
        showTab(2)
        activate()
        var panel = child("northAtlanticReportSelector")
        var latitude = child("currentLatitudeBox", panel)
        // The boxes show the stored text (blank when none); showing writes nothing.
        compare(shown(latitude), "50N")
        compare(AutoUnicomViewModel.natCNorth, "50N")
        latitude.value = 0
        compare(latitude.displayText, "00N")
        latitude.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(latitude.displayText, "01S")
        compare(AutoUnicomViewModel.natCNorth, "01S")
        latitude.value = -90
        keyClick(Qt.Key_Down)
        compare(latitude.displayText, "90N")
        compare(AutoUnicomViewModel.natCNorth, "90N")
        var longitude = child("currentLongitudeBox", panel)
        compare(shown(longitude), "")
        longitude.value = 30
        longitude.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.natCWest, "031W")
        longitude.value = -9
        keyClick(Qt.Key_Down)
        compare(AutoUnicomViewModel.natCWest, "010E")
        var minutes = child("currentMinutesBox", panel)
        minutes.value = 59
        minutes.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.natCurrentMM, "00")
        var nextLatitude = child("nextLatitudeBox", panel)
        compare(nextLatitude.from, -89)
        pick(child("machList", panel), "M0.84")
        compare(AutoUnicomViewModel.natSPD, "M0.84")
        compare(child("machList", panel).textAt(child("machList", panel).count - 1), "M0.92")
    }

    function test_29_shortFinalAndMissedApproach() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.RUNWAY_VACATED
        AutoUnicomViewModel.arrivalRunwayNumber = "27"
        AutoUnicomViewModel.arrivalRunwayDesignator = "L"
        SimulatorData.onGround = false
        open()
        showTab(3)
        mouseClick(child("shortFinalButton"))
        var shortFinal = "@|EGLL Traffic, A320 on SHORT FINAL runway 27L - Landing is imminent"
        compare(waitForSent(1), [shortFinal])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.SHORT_FINAL)
        verify(!child("shortFinalButtons").visible)
        mouseClick(child("sendButton"))
        compare(waitForSent(2), [shortFinal, shortFinal])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.RUNWAY_VACATED)
        verify(child("shortFinalButtons").visible)
        mouseClick(child("missedApproachButton"))
        compare(waitForSent(3)[2], "@|EGLL Traffic, A320, declaring Missed Approach runway 27L, going around")
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.MISSED_APPROACH)
    }

    function test_30_diversion() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.CRUISE
        AutoUnicomViewModel.arrivalRunwayNumber = "26"
        open()
        copyAltitude(30000)
        showTab(5)
        activate()
        var panel = child("diversionSelector")
        compare(child("diversionAirportLabel", panel).text, "ICAO")
        compare(child("firstAlternateLabel", panel).text, "EGKK")
        compare(child("secondAlternateLabel", panel).text, "EGSS")
        var firstMetar = child("metarButton", child("firstAlternateMetar", panel))
        compare(firstMetar.text, "EGKK")
        mouseClick(firstMetar)
        tryVerify(function() { return metars().length === 1 }, 5000)
        compare(metars(), ["EGKK"])
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.CRUISE)

        var first = child("firstAlternateSwitch", panel)
        var second = child("secondAlternateSwitch", panel)
        var other = child("otherAlternateSwitch", panel)
        mouseClick(first)
        verify(first.checked)
        compare(first.text, "Selected")
        compare(AutoUnicomViewModel.diversionAirport, "EGKK")
        mouseClick(second)
        verify(second.checked)
        verify(!first.checked)
        compare(AutoUnicomViewModel.diversionAirport, "EGSS")
        // A click on the switch that is on turns it off and still selects its airport.
        AutoUnicomViewModel.diversionAirport = ""
        mouseClick(second)
        verify(!second.checked)
        compare(AutoUnicomViewModel.diversionAirport, "EGSS")

        var otherField = child("otherAlternateField", panel)
        compare(otherField.placeholderText, "ICAO")
        otherField.forceActiveFocus()
        typeText(" egtk")
        compare(otherField.text, "EGTK")
        compare(AutoUnicomViewModel.otherAlternateAirport, "EGTK")
        compare(AutoUnicomViewModel.diversionAirport, "EGSS")
        mouseClick(other)
        compare(AutoUnicomViewModel.diversionAirport, "EGTK")
        otherField.forceActiveFocus()
        keyClick(Qt.Key_Backspace)
        typeText("c")
        compare(AutoUnicomViewModel.diversionAirport, "EGTC")
        compare(child("metarButton", child("otherAlternateMetar", panel)).text, "EGTC")

        var divert = child("divertSwitch", panel)
        compare(divert.text, "Divert?")
        mouseClick(divert)
        compare(divert.text, "Diverting")
        verify(AutoUnicomViewModel.diversionActive)
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.DIVERTING)
        compare(child("diversionAirportLabel", panel).text, "EGTC")
        compare(child("diversionAirportLabel", panel).color, "#00ee00")
        compare(field().text, "EGLL Traffic, A320 diverting to our alternate airport EGTC ")
        // While diverting the arrival reports address the diversion airport.
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_FINAL
        compare(field().text, "EGTC Traffic, A320 on final runway 26")
        mouseClick(divert)
        verify(!AutoUnicomViewModel.diversionActive)
        compare(AutoUnicomViewModel.flightStage, AutoUnicomViewModel.DIVERTING)
        // The switches start off at the next opening.
        unicom.close()
        open()
        verify(!child("divertSwitch").checked)
        verify(!child("otherAlternateSwitch").checked)
        compare(child("otherAlternateField").text, "")
        compare(AutoUnicomViewModel.otherAlternateAirport, "EGTC")
    }

    function test_31_vfrSwitchesWriteTheirStart() {
        AutoUnicomViewModel.circDirection = "RIGHT"
        AutoUnicomViewModel.circIntentions = "Touch And Go"
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.DOWNWIND
        AutoUnicomViewModel.arrivalRunwayNumber = "09"
        open()
        compare(AutoUnicomViewModel.circDirection, "LEFT")
        compare(AutoUnicomViewModel.circIntentions, "Full Stop")
        showTab(4)
        var panel = child("vfrArrivalSelector")
        var direction = child("circuitDirectionSwitch", panel)
        compare(direction.text, "Left")
        mouseClick(direction)
        compare(direction.text, "Right")
        compare(AutoUnicomViewModel.circDirection, "RIGHT")
        pick(child("circuitEntryList", panel), "joining")
        compare(field().text, "EGLL Traffic, A320, joining right-hand downwind runway 09")
        compare(child("intentionsSwitch", panel).text, "Full Stop")
    }

    function test_32_enrouteLabelsAndStarAndApproach() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.CRUISE
        open()
        var panel = child("enrouteNavigationSelector")
        compare(child("situationLabel", panel).color, "#ff0000")
        compare(child("targetLabel", panel).color, "#ff0000")
        pick(child("situationList", panel), "on airway")
        compare(child("situationLabel", panel).color, unicom.Material.foreground)
        pick(child("targetList", panel), "UL607")
        compare(AutoUnicomViewModel.flightPlanNextWaypoint, "UL607")
        compare(child("targetLabel", panel).color, unicom.Material.foreground)
        pick(child("navList", panel), "VOR")
        compare(AutoUnicomViewModel.nav, "VOR")
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.STEP_CLIMB_DESCENT
        var step = child("stepAltitudeLabel", child("stepClimbDescentSelector"))
        compare(step.color, "#ff0000")
        compare(field().text, "Selected altitude is the same as the current altitude")
        var arrival = child("ifrArrivalSelector")
        pick(child("starList", arrival), "TOBAK2L")
        compare(AutoUnicomViewModel.star, "TOBAK2L")
        pick(child("approachList", arrival), "RNP AR")
        compare(AutoUnicomViewModel.approach, "RNP AR")
        pick(child("inboundFromList", child("inboundSelector")), "South West")
        compare(AutoUnicomViewModel.inboundFrom, "South West")
    }

    // Last: without a valid flight plan the airports are empty and the METAR buttons send nothing.
    // The runway boxes show the runway the report uses, also in a window opened anew and after
    // the other panel of the same runway wrote it.
    function test_33_runwayBoxesShowTheStoredRunway() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAXI_TO_RUNWAY
        AutoUnicomViewModel.departureRunwayNumber = "27"
        AutoUnicomViewModel.departureRunwayDesignator = "L"
        open()
        // Composed at the first change of the state.
        recompose()
        activate()
        var panel = child("departureRunwaySelector")
        compare(field().text, "EDDF Traffic, A320 taxiing holding point runway 27L")
        compare(shown(child("runwayNumberBox", panel)), "27")
        compare(shown(child("runwayDesignatorBox", panel)), "L")
        // A step goes on from there.
        child("runwayNumberBox", panel).forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.departureRunwayNumber, "28")
        compare(field().text, "EDDF Traffic, A320 taxiing holding point runway 28L")
        // Set elsewhere, the boxes follow.
        AutoUnicomViewModel.departureRunwayNumber = "09"
        AutoUnicomViewModel.departureRunwayDesignator = "R"
        compare(shown(child("runwayNumberBox", panel)), "09")
        compare(shown(child("runwayDesignatorBox", panel)), "R")
        AutoUnicomViewModel.departureRunwayNumber = ""
        compare(shown(child("runwayNumberBox", panel)), "")
        verify(!child("sendButton").enabled)
        // The two arrival panels each write the runway, and each shows what the other wrote.
        AutoUnicomViewModel.arrivalRunwayNumber = "27"
        showTab(3)
        var ifr = child("runwayNumberBox", child("ifrArrivalRunwaySelector"))
        var vfr = child("runwayNumberBox", child("vfrArrivalRunwaySelector"))
        ifr.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.arrivalRunwayNumber, "28")
        compare(shown(vfr), "28")
        vfr.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(AutoUnicomViewModel.arrivalRunwayNumber, "29")
        compare(shown(ifr), "29")
        compare(child("ifrArrivalRunwaySelector").number, "29")
        unicom.close()
        tryVerify(function() { return !MainViewModel.autoUnicomWindowVisible }, 2000)
        // Opened anew: the stored runway, not the boxes' start.
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ON_FINAL
        AutoUnicomViewModel.arrivalRunwayDesignator = "C"
        open()
        // Composed at the first change of the state.
        recompose()
        showTab(3)
        compare(shown(child("runwayNumberBox", child("ifrArrivalRunwaySelector"))), "29")
        compare(shown(child("runwayDesignatorBox", child("ifrArrivalRunwaySelector"))), "C")
        verify(field().text.indexOf("runway 29C") > 0, field().text)
    }

    // The oceanic position boxes show the point the report uses; a report without a point shows
    // the error that keeps SEND off until one is chosen.
    function test_34_oceanicReportNeedsItsPoints() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.ENTERING_OCA
        open()
        // Composed at the first change of the state.
        recompose()
        showTab(2)
        activate()
        var panel = child("northAtlanticReportSelector")
        var currentError = "The current waypoint (or its latitude and longitude) MUST be selected before this message can be generated"
        var nextError = "The next waypoint (or its latitude and longitude) MUST be selected before this message can be generated"
        compare(shown(child("currentLatitudeBox", panel)), "")
        compare(shown(child("currentLongitudeBox", panel)), "")
        compare(shown(child("nextLatitudeBox", panel)), "")
        compare(shown(child("nextLongitudeBox", panel)), "")
        compare(field().text, currentError)
        verify(!child("sendButton").enabled)
        mouseClick(child("sendButton"))
        wait(100)
        compare(sentNow(), [])
        // Latitude and longitude both make the point: each box shows the text it wrote.
        child("currentLatitudeBox", panel).forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(shown(child("currentLatitudeBox", panel)), "46N")
        compare(field().text, currentError)
        child("currentLongitudeBox", panel).forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(shown(child("currentLongitudeBox", panel)), "001E")
        compare(field().text, nextError)
        verify(!child("sendButton").enabled)
        AutoUnicomViewModel.natNextWP = "DOGAL"
        verify(field().text.indexOf("passed 46N001E at time 0000z") > 0, field().text)
        verify(field().text.indexOf("estimating DOGAL at time") > 0, field().text)
        verify(child("sendButton").enabled)
        // Stored times show in a window opened anew.
        AutoUnicomViewModel.natCurrentHH = "09"
        AutoUnicomViewModel.natCurrentMM = "30"
        unicom.close()
        tryVerify(function() { return !MainViewModel.autoUnicomWindowVisible }, 2000)
        open()
        // Composed at the first change of the state.
        recompose()
        showTab(2)
        panel = child("northAtlanticReportSelector")
        compare(shown(child("currentLatitudeBox", panel)), "46N")
        compare(shown(child("currentLongitudeBox", panel)), "001E")
        compare(shown(child("currentHoursBox", panel)), "09")
        compare(shown(child("currentMinutesBox", panel)), "30")
        verify(field().text.indexOf("passed 46N001E at time 0930z") > 0, field().text)
    }

    // At the window's smallest size every position and time box of the oceanic tab shows its
    // widest text between its arrows.
    function test_35_oceanicBoxesFitTheirTextAtTheSmallestSize() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.POSITION_REPORT
        AutoUnicomViewModel.natCNorth = "88S"
        AutoUnicomViewModel.natCWest = "178E"
        AutoUnicomViewModel.natNNorth = "88S"
        AutoUnicomViewModel.natNWest = "178E"
        AutoUnicomViewModel.natCurrentHH = "23"
        AutoUnicomViewModel.natCurrentMM = "58"
        AutoUnicomViewModel.natNextHH = "23"
        AutoUnicomViewModel.natNextMM = "58"
        open()
        unicom.width = unicom.minimumWidth
        unicom.height = unicom.minimumHeight
        compare([unicom.width, unicom.height], [540, 700])
        showTab(2)
        var panel = child("northAtlanticReportSelector")
        var names = ["currentLatitudeBox", "currentLongitudeBox", "currentHoursBox", "currentMinutesBox",
                     "nextLatitudeBox", "nextLongitudeBox", "nextHoursBox", "nextMinutesBox"]
        // Laid out at this size.
        tryVerify(function() { return panel.width > 0 && panel.width < unicom.width }, 2000)
        wait(50)
        var overlapping = []
        for (var n = 0; n < names.length; ++n) {
            var box = child(names[n], panel)
            var text = box.contentItem
            var left = text.x + (text.width - text.contentWidth) / 2
            var right = left + text.contentWidth
            var down = box.down.indicator, up = box.up.indicator
            var downEnd = down.x < up.x ? down.x + down.width : up.x + up.width
            var upStart = down.x < up.x ? up.x : down.x
            verify(text.text.length >= 2, names[n] + " shows " + text.text)
            if (left < downEnd || right > upStart)
                overlapping.push(names[n] + ": text " + Math.round(left) + ".." + Math.round(right) + " between arrows "
                                 + downEnd + ".." + upStart + " (box " + box.width + ")")
        }
        compare(overlapping, [])
    }

    // The calls' texts read on their colours: at least 4.5:1.
    function test_36_callButtonTextsReadWell() {
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.RUNWAY_VACATED
        SimulatorData.onGround = false
        open()
        showTab(3)
        function luminance(colour) {
            var c = Qt.darker(colour, 1.0)
            function linear(v) { return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b)
        }
        var names = ["shortFinalButton", "missedApproachButton"]
        var accents = ["#00ee00", "#ff0000"]
        for (var n = 0; n < names.length; ++n) {
            var button = child(names[n])
            compare(String(button.Material.accent), accents[n])
            var a = luminance(button.contentItem.color), b = luminance(button.Material.accent)
            var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
            verify(ratio >= 4.5, names[n] + ": " + button.contentItem.color + " on " + button.Material.accent + " is "
                   + ratio.toFixed(2) + ":1")
        }
    }

    function test_99_withoutAFlightPlan() {
        screenTest.sendDatum(flightPlanDatum, "")
        tryVerify(function() { return !MainViewModel.flightPlanModel.isValid }, 5000)
        AutoUnicomViewModel.flightStage = AutoUnicomViewModel.PUSH_AND_START
        open()
        compare(unicom.flightPlanFixModel.count, 1)
        copyAltitude(500)
        compare(field().text, " Traffic,  , pushing back")
        var departure = child("metarButton", child("departureMetar"))
        compare(departure.text, "ICAO")
        mouseClick(departure)
        wait(100)
        compare(metars(), [])
        compare(AutoUnicomViewModel.departureAirport, "")
        // The alternates of the plan are empty too: "ICAO", and their METAR button sends nothing.
        showTab(5)
        compare(child("firstAlternateLabel").text, "ICAO")
        var alternate = child("metarButton", child("firstAlternateMetar"))
        compare(alternate.text, "ICAO")
        mouseClick(alternate)
        wait(100)
        compare(metars(), [])
    }
}
