import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// The network-connect, disconnect, MTL-change and test-aircraft popups as the main layer opens
// them (by name through the popup manager), with the real view models signed in against the fake
// web API and linked to the fake plugin: what the form shows and refuses, and the exact frames the
// plugin receives (written out here byte by byte).
TestCase {
    id: test
    name: "NetworkPopups"
    when: windowShown

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
    }

    property var popup: null
    property int framesBefore: 0

    // ---- Payloads as the plugin reads them, little-endian, strings with a 32-bit length -------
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
    function f64(value) {
        var view = new DataView(new ArrayBuffer(8));
        view.setFloat64(0, value, true);
        var bytes = "";
        for (var i = 0; i < 8; ++i)
            bytes += hexByte(view.getUint8(i));
        return bytes;
    }
    function datum(id, value) {
        return u16(0x3000) + u16(id) + str(value);
    }

    function sentSinceCase() {
        return screenTest.allSentPayloads().slice(framesBefore);
    }

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        LoginViewModel.vid = "1234567"
        LoginViewModel.password = "correct horse"
        LoginViewModel.logIn()
        tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, 10000)
        tryVerify(function() { return MainViewModel.mtlAircraftListModel.count === 3 }, 10000)
    }

    function init() {
        framesBefore = screenTest.allSentPayloads().length
    }

    function cleanup() {
        if (popup !== null && popup.opened)
            popup.close()
        popup = null
    }

    function child(name, parent) {
        var found = findChild(parent === undefined ? popup.contentItem : parent, name)
        verify(found !== null, "no " + name)
        return found
    }
    function input(name) {
        return child("checkedFieldInput", child(name))
    }
    function reason(name) {
        return child("checkedFieldReason", child(name)).text
    }

    function open(name) {
        popup = PopupManager.showPopup(name)
        verify(popup !== undefined && popup !== null)
        tryVerify(function() { return popup.opened })
        return popup
    }

    function keyClicks(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }
    function activate() {
        mainWindow.requestActivate()
        tryVerify(function() { return mainWindow.active })
    }
    // Types into a field as the pilot does (focus, then each key).
    function type(item, text) {
        activate()
        item.forceActiveFocus()
        keyClick(Qt.Key_End)
        keyClicks(text)
    }
    // Empties a field as the pilot does.
    function clear(item) {
        activate()
        item.forceActiveFocus()
        item.selectAll()
        keyClick(Qt.Key_Delete)
    }
    function erase(item, count) {
        item.forceActiveFocus()
        keyClick(Qt.Key_End)
        for (var i = 0; i < count; ++i)
            keyClick(Qt.Key_Backspace)
    }

    // Clicks an entry of a drop-down list as the pilot does: the list, then the entry.
    function choose(combo, index) {
        // An editable list opens from its arrow (the rest is its text field).
        mouseClick(combo.editable ? combo.indicator : combo)
        tryVerify(function() { return combo.popup.opened })
        var view = combo.popup.contentItem
        view.positionViewAtIndex(index, ListView.Contain)
        var item = view.itemAtIndex(index)
        verify(item !== null)
        mouseClick(item)
        tryVerify(function() { return !combo.popup.visible })
    }

    function openConnectWithServers() {
        open("NetworkConnect")
        tryVerify(function() { return child("serverList").count === 3 }, 10000,
                  "servers: " + child("serverList").count + " requests " + screenTest.webApiRequests("/v2/servers/all"))
        return popup
    }

    // ---- Network connect ---------------------------------------------------------------------

    function test_01_connectFromServerAndAircraftToTheFourFrames() {
        openConnectWithServers()
        compare(popup.popupTitle, "CONNECT TO NETWORK")
        compare(popup.width, 520 * 0.9)
        compare(popup.height, 600)
        var servers = child("serverList")
        // Least loaded first, the local connector last; the first is selected.
        compare(servers.textAt(0).indexOf("LOCAL"), 0)
        compare(servers.textAt(2).indexOf("Connector"), 0)
        compare(servers.currentIndex, 0)

        // A typed address reaches the view model trimmed; choosing an entry puts its address, not
        // its text, in its place.
        var serverField = servers.contentItem
        activate()
        serverField.forceActiveFocus()
        serverField.selectAll()
        keyClicks(" 10.1.2.3 ")
        compare(NetworkConnectViewModel.serverIP, "10.1.2.3")
        choose(servers, 1)
        compare(servers.currentIndex, 1)
        compare(NetworkConnectViewModel.serverIP, "127.0.0.1")

        // Callsign typed in lower case with blanks: upper-cased and trimmed in the field.
        var callsign = input("callsignField")
        clear(callsign)
        type(callsign, " dlh4ab")
        compare(callsign.text, "DLH4AB")
        compare(NetworkConnectViewModel.callsign, "DLH4AB")

        // The aircraft found by its code, the livery picked from its list.
        type(child("mtlAircraftSearch"), "b73")
        compare(child("mtlAircraftSearch").text, "B73")
        compare(child("mtlAircraftList").currentText, "B738")
        choose(child("mtlVariantList"), 1)
        compare(child("mtlVariantList").currentText, "Ryanair")
        choose(child("voiceList"), 1)
        compare(NetworkConnectViewModel.useVoice, NetworkConnectViewModel.RX_ONLY)

        framesBefore = screenTest.allSentPayloads().length
        mouseClick(child("connectButton"))
        tryVerify(function() { return sentSinceCase().length === 4 }, 5000, JSON.stringify(sentSinceCase()))
        compare(sentSinceCase(), [
            u16(0x2021) + str("127.0.0.1"),
            datum(0xDDDD, "DLH4AB|1234567|correct horse|Ada Lindqvist     |B738RYR|0|0|0|127.0.0.1|6809"),
            datum(0xDDDE, "2"),
            "0110" + "0100000000000000"
        ])
        tryVerify(function() { return popup === null || !popup.visible })
        // The form keeps its values for the next opening.
        open("NetworkConnect")
        compare(input("callsignField").text, "DLH4AB")
        compare(input("portField").text, "6809")
        compare(child("voiceList").currentIndex, 1)
        compare(child("mtlAircraftList").currentText, "B738")
        compare(child("mtlVariantList").currentText, "Ryanair")
        NetworkConnectViewModel.useVoice = NetworkConnectViewModel.RX_TX
    }

    function test_02_voiceListBothWays_data() {
        return [
            { tag: "Tx/Rx", mode: 1, index: 0 },
            { tag: "Receive Only", mode: 2, index: 1 },
            { tag: "No Voice", mode: 0, index: 2 },
            { tag: "other value", mode: 7, index: 0 }
        ]
    }
    function test_02_voiceListBothWays(data) {
        NetworkConnectViewModel.useVoice = data.mode
        open("NetworkConnect")
        compare(child("voiceList").currentIndex, data.index)
        if (data.mode <= 2) {
            choose(child("voiceList"), (data.index + 1) % 3)
            choose(child("voiceList"), data.index)
            compare(NetworkConnectViewModel.useVoice, data.mode)
        }
        NetworkConnectViewModel.useVoice = NetworkConnectViewModel.RX_TX
    }

    function test_03_callsignAndPortRefuseWhatTheyCannotCarry() {
        open("NetworkConnect")
        var callsign = input("callsignField")
        clear(callsign)
        type(callsign, "afr1")
        type(callsign, "|:")
        compare(callsign.text, "AFR1")
        compare(reason("callsignField"), "Letters, digits, _ and - only")
        compare(NetworkConnectViewModel.callsign, "AFR1")
        type(callsign, "_obs")
        compare(callsign.text, "AFR1_OBS")
        compare(reason("callsignField"), "")
        // At most twelve characters.
        type(callsign, "12345")
        compare(callsign.text, "AFR1_OBS1234")

        var port = input("portField")
        // Each port on the way is written; the empty field is none.
        erase(port, 5)
        compare(reason("portField"), "A port from 1 to 65535")
        verify(!child("connectButton").enabled)
        compare(NetworkConnectViewModel.serverPort, 6)
        type(port, "0")
        compare(reason("portField"), "A port from 1 to 65535")
        erase(port, 1)
        type(port, "6x55")
        compare(port.text, "655")
        type(port, "36")
        compare(port.text, "6553")
        compare(reason("portField"), "A port from 1 to 65535")
        type(port, "5")
        compare(port.text, "65535")
        compare(reason("portField"), "")
        compare(NetworkConnectViewModel.serverPort, 65535)
        verify(child("connectButton").enabled)
        // A sixth digit cannot be typed.
        type(port, "1")
        compare(port.text, "65535")
        erase(port, 5)
        type(port, "6809")
        compare(NetworkConnectViewModel.serverPort, 6809)
    }

    function test_04_aircraftSearch() {
        open("NetworkConnect")
        var search = child("mtlAircraftSearch")
        var aircraft = child("mtlAircraftList")
        var variants = child("mtlVariantList")
        // A fifth character, a blank or punctuation are refused.
        type(search, "c1 .72x")
        compare(search.text, "C172")
        compare(aircraft.currentText, "C172")
        compare(aircraft.count, 1)
        compare(NetworkConnectViewModel.selectedMtlList.code, "C172")
        // Nothing matches: "Not found" in red, nothing selected, CONNECT disabled.
        erase(search, 4)
        type(search, "Q")
        compare(aircraft.currentIndex, -1)
        compare(aircraft.displayText, "Not found")
        compare(child("mtlAircraftLabel").color, "#ff0000")
        compare(NetworkConnectViewModel.selectedMtlList, null)
        compare(variants.currentIndex, -1)
        verify(!child("connectButton").enabled)
        // Emptied: the whole list, its first row.
        erase(search, 1)
        compare(aircraft.count, 3)
        compare(aircraft.currentIndex, 0)
        compare(aircraft.currentText, "A320")
        verify(child("connectButton").enabled)
    }

    function test_05_variantSearchAcrossAircraft() {
        open("NetworkConnect")
        var variants = child("mtlVariantList")
        choose(child("mtlAircraftList"), 0)
        type(child("mtlVariantSearch"), "ryan")
        compare(variants.currentIndex, -1)
        compare(variants.displayText, "Not found")
        compare(child("mtlVariantLabel").color, "#ff0000")
        verify(!child("connectButton").enabled)
        // Another aircraft while the text stands: its first livery containing it.
        choose(child("mtlAircraftList"), 1)
        compare(variants.currentText, "Ryanair")
        verify(child("connectButton").enabled)
        erase(child("mtlVariantSearch"), 4)
        compare(variants.currentIndex, 0)
        compare(variants.currentText, "Standard")
    }

    function test_06_followMeWithoutItsAircraftOnlySetsTheOption() {
        open("NetworkConnect")
        type(child("mtlAircraftSearch"), "B")
        type(child("mtlVariantSearch"), "Std")
        mouseClick(child("followMeBox"))
        verify(NetworkConnectViewModel.connectAsFollowMe)
        compare(child("mtlAircraftSearch").text, "")
        compare(child("mtlVariantSearch").text, "")
        compare(child("mtlAircraftList").currentText, "B738")
        mouseClick(child("followMeBox"))
        verify(!NetworkConnectViewModel.connectAsFollowMe)
        compare(child("mtlAircraftList").currentText, "B738")
    }

    function test_07_storedAircraftNotListedSelectsTheFirst() {
        NetworkConnectViewModel.lastSelectedMtlAircraft = "ZZZZ"
        NetworkConnectViewModel.lastSelectedMtlVariant = "ZZZZ1"
        open("NetworkConnect")
        compare(child("mtlAircraftList").currentText, "A320")
        compare(child("mtlVariantList").currentIndex, 0)
        compare(NetworkConnectViewModel.selectedMtlList.code, "A320")
    }

    function test_08_serverRefillSelectsTheFirst() {
        openConnectWithServers()
        choose(child("serverList"), 2)
        NetworkConnectViewModel.loadServerList()
        tryCompare(child("serverList"), "currentIndex", 0, 10000)
    }

    function test_09_closedPopupLeavesTheViewModelAlone() {
        open("NetworkConnect")
        var rows = child("mtlRows")
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "networkConnectPopup") === 0 })
        popup = null
        // The last choice is restored by a new list, and a choice by the next popup stays.
        NetworkConnectViewModel.lastSelectedMtlAircraft = "B738"
        NetworkConnectViewModel.selectMtlAircraft("C172")
        NetworkConnectViewModel.mtlLoaded()
        NetworkConnectViewModel.serverListChanged()
        compare(NetworkConnectViewModel.selectedMtlList.code, "C172")
    }

    // ---- Disconnect --------------------------------------------------------------------------

    function test_10_disconnect() {
        open("NetworkDisconnect")
        compare(popup.popupTitle, "DISCONNECT FROM NETWORK")
        compare(popup.width, 520 * 0.85)
        compare(popup.height, 200)
        mouseClick(child("noButton"))
        tryVerify(function() { return popup === null || !popup.visible })
        compare(sentSinceCase(), [])
        open("NetworkDisconnect")
        mouseClick(child("yesButton"))
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), ["0110" + "0000000000000000"])
        tryVerify(function() { return popup === null || !popup.visible })
    }

    // ---- MTL change --------------------------------------------------------------------------

    function test_11_mtlChange() {
        NetworkConnectViewModel.lastSelectedMtlAircraft = "NONE"
        open("MTLChange")
        compare(popup.popupTitle, "CHANGE MTL")
        compare(popup.height, 235)
        compare(child("mtlAircraftList").currentText, "A320")
        compare(child("mtlVariantList").currentText, "Standard")
        mouseClick(child("changeButton"))
        tryVerify(function() { return sentSinceCase().length === 1 })
        compare(sentSinceCase(), [datum(0xDDE4, "A320")])
        compare(NetworkConnectViewModel.lastSelectedMtlAircraft, "A320")

        // Another livery; CANCEL sends and stores nothing.
        open("MTLChange")
        choose(child("mtlVariantList"), 1)
        mouseClick(child("cancelButton"))
        tryVerify(function() { return popup === null || !popup.visible })
        compare(sentSinceCase().length, 1)
        compare(NetworkConnectViewModel.lastSelectedMtlVariant, "A320")

        // Unchanged: the same livery again.
        open("MTLChange")
        compare(child("mtlVariantList").currentText, "Standard")
        type(child("mtlVariantSearch"), "zz")
        verify(!child("changeButton").enabled)
        erase(child("mtlVariantSearch"), 2)
        mouseClick(child("changeButton"))
        tryVerify(function() { return sentSinceCase().length === 2 })
        compare(sentSinceCase()[1], datum(0xDDE4, "A320"))
    }

    // ---- Test aircraft -----------------------------------------------------------------------

    function test_12_testAircraftProposalAndSpawn() {
        screenTest.setOwnAircraft(50.0, 8.0, 364, 364, 90, true)
        open("AddMtlTestAircraft")
        compare(popup.popupTitle, "ADD MTL TEST AIRCRAFT")
        compare(popup.width, 400)
        compare(popup.height, 400)
        var first = input("callsignField").text
        verify(/^MTL0[0-9]+$/.test(first), first)
        compare(input("headingField").text, "90")
        compare(input("latitudeField").text, "" + AddMtlTestAircraftViewModel.latitude)
        verify(Math.abs(AddMtlTestAircraftViewModel.longitude - 8.0007) < 0.0002)
        popup.close()
        open("AddMtlTestAircraft")
        verify(input("callsignField").text !== first)

        // Lower case reaches the view model upper-cased; a ninth character is refused.
        var callsign = input("callsignField")
        clear(callsign)
        type(callsign, "test1abc")
        compare(callsign.text, "TEST1ABC")
        type(callsign, "d")
        compare(callsign.text, "TEST1ABC")
        compare(AddMtlTestAircraftViewModel.callsign, "TEST1ABC")
        var mtl = input("mtlField")
        clear(mtl)
        type(mtl, "b738ryr")
        compare(AddMtlTestAircraftViewModel.mtl, "B738RYR")

        var latitude = input("latitudeField")
        clear(latitude)
        type(latitude, "47.5")
        var longitude = input("longitudeField")
        clear(longitude)
        type(longitude, "-122.25")
        var heading = input("headingField")
        clear(heading)
        type(heading, "275")
        compare(AddMtlTestAircraftViewModel.latitude, 47.5)
        compare(AddMtlTestAircraftViewModel.longitude, -122.25)
        compare(AddMtlTestAircraftViewModel.heading, 275)

        framesBefore = screenTest.allSentPayloads().length
        mouseClick(child("spawnButton"))
        tryVerify(function() { return sentSinceCase().length === 1 })
        // Callsign, MTL code, latitude, longitude, heading (16 bits).
        compare(sentSinceCase(), [u16(0x2034) + str("TEST1ABC") + str("B738RYR") + f64(47.5) + f64(-122.25) + u16(275)])
        tryVerify(function() { return popup === null || !popup.visible })
    }

    function test_13_testAircraftRefusesOutOfRange_data() {
        return [
            { tag: "latitude 91", field: "latitudeField", typed: "91", shown: "9", reason: "A number from -90 to 90", value: 9 },
            { tag: "latitude -90.5", field: "latitudeField", typed: "-90.5", shown: "-90.", reason: "A number from -90 to 90", value: -90 },
            { tag: "latitude 900", field: "latitudeField", typed: "900", shown: "90", reason: "A number from -90 to 90", value: 90 },
            { tag: "longitude 181", field: "longitudeField", typed: "181", shown: "18", reason: "A number from -180 to 180", value: 18 },
            { tag: "longitude -180.01", field: "longitudeField", typed: "-180.01", shown: "-180.0", reason: "A number from -180 to 180", value: -180 },
            { tag: "longitude exponent", field: "longitudeField", typed: "1e", shown: "1", reason: "A number from -180 to 180", value: 1 },
            { tag: "longitude comma", field: "longitudeField", typed: "8,", shown: "8", reason: "A number from -180 to 180", value: 8 },
            { tag: "heading 360", field: "headingField", typed: "360", shown: "36", reason: "A whole number from 0 to 359", value: 36 },
            { tag: "heading point", field: "headingField", typed: "12.", shown: "12", reason: "A whole number from 0 to 359", value: 12 },
            { tag: "heading minus", field: "headingField", typed: "-", shown: "", reason: "A whole number from 0 to 359", value: undefined },
            { tag: "callsign blank", field: "callsignField", typed: "ab ", shown: "AB", reason: "Letters, digits, _ and - only", value: "AB" },
            { tag: "callsign bar", field: "callsignField", typed: "ab|", shown: "AB", reason: "Letters, digits, _ and - only", value: "AB" }
        ]
    }
    function test_13_testAircraftRefusesOutOfRange(data) {
        open("AddMtlTestAircraft")
        var field = input(data.field)
        clear(field)
        type(field, data.typed)
        compare(field.text, data.shown)
        compare(reason(data.field), data.reason)
        // The view model holds the last value the field stood for.
        var property = { latitudeField: "latitude", longitudeField: "longitude", headingField: "heading",
                         callsignField: "callsign" }[data.field]
        if (data.value !== undefined)
            compare(AddMtlTestAircraftViewModel[property], data.value)
        popup.close()
    }

    function test_14_incompleteNumbersReachNoViewModel() {
        open("AddMtlTestAircraft")
        var latitude = input("latitudeField")
        var before = AddMtlTestAircraftViewModel.latitude
        clear(latitude)
        compare(reason("latitudeField"), "A number from -90 to 90")
        verify(!child("spawnButton").enabled)
        type(latitude, "-")
        compare(latitude.text, "-")
        verify(!child("spawnButton").enabled)
        compare(AddMtlTestAircraftViewModel.latitude, before)
        type(latitude, "12.")
        compare(AddMtlTestAircraftViewModel.latitude, -12)
        compare(reason("latitudeField"), "A number from -90 to 90")
        verify(!child("spawnButton").enabled)
        type(latitude, "5")
        compare(AddMtlTestAircraftViewModel.latitude, -12.5)
        compare(reason("latitudeField"), "")
        verify(child("spawnButton").enabled)
        // Nothing is sent by closing.
        framesBefore = screenTest.allSentPayloads().length
        popup.close()
        compare(sentSinceCase(), [])
    }
}
