import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// The nearby ATC list with its station actions, the datalink ATIS popup and the stations of an
// airport, as the main layer opens them, with the real view models linked to the fake plugin: the
// plugin's lists (sent here byte by byte) as the popups show them, and the exact frames each
// action sends.
TestCase {
    id: test
    name: "StationPopups"
    when: windowShown

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
    }

    property var popup: null
    property int framesBefore: 0

    readonly property int atisFrequencyRole: 256 + 3
    readonly property string flightPlan:
        "DLH4AB::I:M/A320/L:450:EDDF:1200::FL350:EGLL:1:20:3:0:ZZZZ:RMK/TEST:TOBAK2L DCT BOMBI:S::EGSS"

    // ---- Payloads as the plugin writes them ---------------------------------------------------
    function hexByte(value) {
        return (value < 16 ? "0" : "") + value.toString(16);
    }
    function u16(value) {
        return hexByte(value & 255) + hexByte((value >> 8) & 255);
    }
    function u32(value) {
        return u16(value & 0xffff) + u16((value >>> 16) & 0xffff);
    }
    function str(text) {
        var bytes = "";
        for (var i = 0; i < text.length; ++i)
            bytes += hexByte(text.charCodeAt(i));
        return u32(text.length) + bytes;
    }
    // SV_ATC_LIST: count, then callsign, frequency, facility, name, rating, user id, distance.
    function atcList(stations) {
        var payload = u16(0x2200) + u16(stations.length);
        for (var i = 0; i < stations.length; ++i) {
            var s = stations[i];
            payload += str(s[0]) + u32(s[1]) + "04" + str("Controller " + i) + "03" + u32(1000 + i) + u32(s[2]);
        }
        return payload;
    }

    function sentSinceCase() {
        return screenTest.allSentPayloads().slice(framesBefore);
    }

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
    }

    function init() {
        framesBefore = screenTest.allSentPayloads().length
    }

    function cleanup() {
        if (popup !== null && popup.opened)
            popup.close()
        popup = null
        mainWindow.height = 640
    }

    function child(name, parent) {
        var found = findChild(parent === undefined ? popup.contentItem : parent, name)
        verify(found !== null, "no " + name)
        return found
    }

    function open(name) {
        popup = PopupManager.showPopup(name)
        verify(popup !== undefined && popup !== null)
        tryVerify(function() { return popup.opened })
        return popup
    }

    function sendStations(stations) {
        screenTest.sendPayload(atcList(stations))
        tryCompare(MainViewModel.atcListModel, "size", stations.length, 5000)
    }

    // The station list's rows in the order shown.
    function rows(list) {
        var shown = []
        for (var i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            shown.push(list.itemAtIndex(i))
        }
        list.positionViewAtBeginning()
        return shown
    }

    function setAtisFrequency(callsign, frequency) {
        var model = MainViewModel.atcListModel
        for (var i = 0; i < model.count; ++i)
            if (model.get(i).callsign === callsign)
                verify(model.setData(model.index(i, 0), frequency, atisFrequencyRole))
    }

    function actionPopup() {
        return screenTest.childAt(mainWindow, "nearbyATCActionPopup", 0)
    }

    // ---- Nearby stations ---------------------------------------------------------------------

    function test_01_nearbyStationsNearestFirst() {
        sendStations([["EDDF_TWR", 119900, 12], ["UNICOM", 122800, 0], ["EDDF_ATIS", 118025, 3],
                      ["EDGG_CTR", 136955, 40]])
        setAtisFrequency("EDDF_TWR", 118025)
        open("NearbyATC")
        compare(popup.popupTitle, "NEARBY ATC STATIONS")
        compare(popup.width, 520 * 0.8)
        compare(popup.height, 640 * 0.75)
        var list = child("stationList")
        tryCompare(list, "count", 4)
        var shown = rows(list)
        var callsigns = shown.map(function (row) { return child("stationCallsign", row).text })
        compare(callsigns, ["UNICOM", "EDDF_ATIS", "EDDF_TWR", "EDGG_CTR"])
        compare(shown[0].color, "#444444")
        compare(shown[1].color, "#222222")
        compare(shown[2].color, "#444444")
        compare(shown[0].height, 60)
        // Frequencies in MHz with three decimals; the ATIS one only where there is one.
        compare(child("stationFrequency", shown[2]).text, "119.900")
        verify(child("stationAtisFrequency", shown[2]).visible)
        compare(child("stationAtisFrequency", shown[2]).text, "ATIS 118.025")
        verify(!child("stationAtisFrequency", shown[3]).visible)
        compare(child("stationFrequency", shown[3]).text, "136.955")
        compare(child("stationDistance", shown[2]).text, "12NM")
        verify(child("stationDistance", shown[2]).visible)
        verify(!child("stationDistance", shown[0]).visible)
        compare(child("stationActionButton", shown[0]).text, "->")
    }

    function test_02_actionsOfAStationWithAtis() {
        open("NearbyATC")
        var list = child("stationList")
        tryCompare(list, "count", 4)
        var tower = rows(list)[2]
        mouseClick(child("stationActionButton", tower))
        var actions = actionPopup()
        verify(actions !== null)
        tryVerify(function() { return actions.opened })
        compare(actions.stationId, "EDDF_TWR")
        compare(actions.stationFreq, "119900")
        compare(actions.atisFreq, "118025")
        compare(actions.width, 150)
        compare(actions.height, 300)
        verify(!actions.modal)
        compare(actions.x, 520 / 2 - 75)
        compare(actions.y, 640 / 2 - 150)
        var names = ["MESSAGE", "TUNE COM 1", "TUNE COM 2", "TUNE ATIS COM 1", "TUNE ATIS COM 2", "REQ. D-ATIS"]
        var ids = ["MESSAGE", "TUNE_1", "TUNE_2", "TUNE_ATIS_1", "TUNE_ATIS_2", "ATIS"]
        for (var i = 0; i < ids.length; ++i) {
            var row = child("action_" + ids[i], actions.contentItem)
            compare(row.height, 50)
            compare(row.children[0].text, names[i])
        }
        // TUNE ATIS COM 2: COM 2 to 118.025, and both popups close.
        mouseClick(child("action_TUNE_ATIS_2", actions.contentItem))
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), [u16(0x2020) + "02" + u32(118025)])
        tryVerify(function() { return actionPopup() === null && screenTest.countChildren(mainWindow, "nearbyATCPopup") === 0 })
        popup = null
    }

    function test_03_actionRows_data() {
        return [
            { tag: "tune COM 1", station: 3, action: "TUNE_1", frame: u16(0x2020) + "01" + u32(136955) },
            { tag: "tune COM 2", station: 0, action: "TUNE_2", frame: u16(0x2020) + "02" + u32(122800) },
            { tag: "ATIS request", station: 2, action: "ATIS", frame: u16(0x2030) + str("EDDF_TWR") }
        ]
    }
    function test_03_actionRows(data) {
        open("NearbyATC")
        var list = child("stationList")
        tryCompare(list, "count", 4)
        mouseClick(child("stationActionButton", rows(list)[data.station]))
        var actions = actionPopup()
        tryVerify(function() { return actions.opened })
        mouseClick(child("action_" + data.action, actions.contentItem))
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), [data.frame])
        tryVerify(function() { return screenTest.countChildren(mainWindow, "nearbyATCPopup") === 0 })
        popup = null
    }

    function test_04_unicomAndMessage() {
        open("NearbyATC")
        var list = child("stationList")
        tryCompare(list, "count", 4)
        // UNICOM without ATIS: the two tuning rows only.
        mouseClick(child("stationActionButton", rows(list)[0]))
        var actions = actionPopup()
        tryVerify(function() { return actions.opened })
        compare(actions.height, 100)
        compare(child("action_MESSAGE", actions.contentItem).height, 0)
        compare(child("action_TUNE_ATIS_1", actions.contentItem).height, 0)
        compare(child("action_ATIS", actions.contentItem).height, 0)
        actions.close()
        tryVerify(function() { return actionPopup() === null })
        // A station without ATIS: 200 px; MESSAGE opens the private chat with it.
        mouseClick(child("stationActionButton", rows(list)[3]))
        actions = actionPopup()
        tryVerify(function() { return actions.opened })
        compare(actions.height, 200)
        mouseClick(child("action_MESSAGE", actions.contentItem))
        compare(MainViewModel.selectedPrivateChatName, "EDGG_CTR")
        tryVerify(function() { return screenTest.countChildren(mainWindow, "nearbyATCPopup") === 0 })
        popup = null
        compare(sentSinceCase(), [])
    }

    function test_05_refreshKeepsTheScrollPosition() {
        var stations = []
        for (var i = 0; i < 20; ++i)
            stations.push(["LF" + String.fromCharCode(65 + i) + "_APP", 120000 + 25 * i, i + 1])
        sendStations(stations)
        open("NearbyATC")
        var list = child("stationList")
        tryCompare(list, "count", 20)
        // The user drags the list down.
        mouseDrag(list, list.width / 2, list.height - 20, 0, -200)
        tryVerify(function() { return !list.moving })
        var position = list.contentY
        verify(position > 50, "at " + position)
        stations.push(["LFZZ_CTR", 133000, 2])
        sendStations(stations)
        tryCompare(list, "count", 21)
        compare(list.contentY, position)
    }

    // ---- Datalink ATIS -----------------------------------------------------------------------

    function test_06_airportButtonsFromTheFlightPlan() {
        open("ATIS")
        verify(MainViewModel.atisPopupVisible)
        compare(popup.popupTitle, "Datalink-ATIS")
        // No flight plan: no buttons.
        var buttons = ["departureButton", "destinationButton", "alternateButton", "secondAlternateButton"]
        for (var i = 0; i < buttons.length; ++i)
            verify(!child(buttons[i]).visible, buttons[i] + " '" + child(buttons[i]).text + "'")
        screenTest.sendDatum(0xDDDF, flightPlan)
        tryVerify(function() { return child("departureButton").visible }, 5000)
        compare(child("departureButton").text, "EDDF")
        compare(child("destinationButton").text, "EGLL")
        verify(!child("alternateButton").visible)
        compare(child("secondAlternateButton").text, "EGSS")
        verify(child("secondAlternateButton").visible)
        popup.close()
        tryVerify(function() { return !MainViewModel.atisPopupVisible })
    }

    function test_07_datalinkAtisRoad() {
        open("ATIS")
        var atis = popup
        mouseClick(child("destinationButton"))
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), [u16(0x2033) + str("EGLL")])
        var stations = screenTest.childAt(mainWindow, "atisATCPopup", 0)
        verify(stations !== null)
        tryVerify(function() { return stations.opened })
        compare(stations.popupTitle, "ATC STATIONS")
        compare(stations.width, 520 * 0.4)
        compare(stations.height, 55)
        // The stations arrive and the list grows.
        screenTest.sendPayload(u16(0x2202) + str("EGLL_ATIS"))
        screenTest.sendPayload(u16(0x2202) + str("EGLL_TWR"))
        tryCompare(stations, "height", 55 + 120, 5000)
        var list = findChild(stations.contentItem, "stationList")
        tryCompare(list, "count", 2)
        compare(list.itemAtIndex(0).children[0].text, "EGLL_ATIS")
        compare(list.itemAtIndex(1).color, "#222222")
        mouseClick(list.itemAtIndex(0))
        tryVerify(function() { return sentSinceCase().length === 2 })
        compare(sentSinceCase()[1], u16(0x2030) + str("EGLL_ATIS"))
        tryVerify(function() { return screenTest.countChildren(mainWindow, "atisATCPopup") === 0 })
        verify(atis.opened)

        // The ATIS lines show at the end of the text, scrolled to it.
        var view = findChild(atis.contentItem, "atisView")
        for (var i = 0; i < 40; ++i)
            screenTest.sendPayload(u16(0x2104) + str("EGLL ATIS LINE " + i))
        tryVerify(function() { return findChild(atis.contentItem, "atisText").text.indexOf("EGLL ATIS LINE 39") >= 0 }, 5000)
        var bar = view.ScrollBar.vertical
        tryVerify(function() { return bar.size < 1 && Math.abs(bar.position - (1 - bar.size)) < 0.001 })
    }

    function test_08_icaoField_data() {
        return [
            { tag: "lower case with blanks", typed: "  egss ", sent: "EGSS" },
            { tag: "blanks only", typed: "   ", sent: "" }
        ]
    }
    function test_08_icaoField(data) {
        open("ATIS")
        mainWindow.requestActivate()
        tryVerify(function() { return mainWindow.active })
        var field = child("icaoField")
        field.forceActiveFocus()
        for (var i = 0; i < data.typed.length; ++i)
            keyClick(data.typed.charAt(i))
        screenTest.startRecording()
        keyClick(Qt.Key_Return)
        screenTest.stopRecording()
        compare(field.text, "")
        compare(screenTest.messages().filter(function (m) { return m.indexOf("search ATIS airport: ") >= 0 }),
                ["search ATIS airport: " + data.sent])
        if (data.sent === "") {
            wait(200)
            compare(sentSinceCase(), [])
            compare(screenTest.countChildren(mainWindow, "atisATCPopup"), 0)
            return
        }
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), [u16(0x2033) + str(data.sent)])
        var stations = screenTest.childAt(mainWindow, "atisATCPopup", 0)
        verify(stations !== null)
        stations.close()
    }

    function test_09_manyStationsOfAnAirport() {
        mainWindow.height = 700
        MainViewModel.clearATISATCList()
        MainViewModel.requestAirportATCList("KJFK")
        var stations = PopupManager.showPopup("ATISATC")
        for (var i = 0; i < 20; ++i)
            screenTest.sendPayload(u16(0x2202) + str("KJFK_" + i + "_GND"))
        tryCompare(findChild(stations.contentItem, "stationList"), "count", 20, 5000)
        compare(stations.height, 630)
        stations.close()
    }
}
