import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.ViewModels 1.0

// Every popup that the main layer opens for stations, ATIS, the network, the aircraft model, the
// test aircraft, the profile, the settings and the flight plan, on a private X server with the
// real view models signed in and linked to the fake plugin: each is shown with the plugin's data,
// its picture read back from the X server and kept in build/test-artifacts/, and checked for its
// frame and the colours it must show.
TestCase {
    id: test
    name: "PopupScreens"
    when: windowShown

    // How long a wait for the program may take: each ends as soon as what it waits for is there,
    // and a loaded machine can take many seconds to hand a message over or show a frame.
    readonly property int patience: 60000

    ApplicationWindow {
        id: mainWindow
        x: 700
        y: 0
        width: 520
        height: 640
        visible: true
    }

    property var popup: null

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

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, patience)
        LoginViewModel.vid = "1234567"
        LoginViewModel.password = "correct horse"
        LoginViewModel.logIn()
        tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, patience)
        tryVerify(function() { return MainViewModel.mtlAircraftListModel.count === 3 }, patience)
        // Stations around, ATIS lines, a flight plan and the audio devices, as the plugin sends them.
        var stations = [["EDDF_TWR", 119900, 12], ["UNICOM", 122800, 0], ["EDDF_GND", 121800, 11],
                        ["EDGG_CTR", 136955, 40], ["EDDF_APP", 120800, 18]]
        var list = u16(0x2200) + u16(stations.length)
        for (var i = 0; i < stations.length; ++i)
            list += str(stations[i][0]) + u32(stations[i][1]) + "04" + str("Controller") + "03" + u32(1000 + i) + u32(stations[i][2])
        screenTest.sendPayload(list)
        tryCompare(MainViewModel.atcListModel, "size", 5, patience)
        var model = MainViewModel.atcListModel
        for (var row = 0; row < model.count; ++row)
            if (model.get(row).callsign.indexOf("EDDF") === 0)
                model.setData(model.index(row, 0), 118025, 256 + 3)
        screenTest.sendDatum(0xDDDF, "DLH4AB::I:M/A320/L:450:EDDF:1200::FL350:EGLL:1:20:3:0:EGKK:RMK/TEST:TOBAK2L DCT BOMBI DCT UL607:S::EGSS")
        tryVerify(function() { return MainViewModel.flightPlanModel.isValid }, patience)
        var lines = ["EGLL ATIS INFORMATION K 1150Z", "EXPECT ILS APPROACH RUNWAY 27L",
                     "WIND 250 DEGREES 12 KNOTS VISIBILITY 10 KILOMETRES OR MORE", "QNH 1013", "ACKNOWLEDGE INFORMATION K"]
        for (i = 0; i < lines.length; ++i)
            screenTest.sendPayload(u16(0x2104) + str(lines[i]))
        var devices = [["mic-a", "Desk microphone", 1, 0], ["mic-b", "Headset microphone", 1, 1],
                       ["spk-a", "Speakers", 2, 1], ["spk-b", "Headphones", 2, 0]]
        var payload = u16(0x2300) + u16(devices.length)
        for (i = 0; i < devices.length; ++i)
            payload += str(devices[i][0]) + str(devices[i][1]) + hexByte(devices[i][2]) + hexByte(devices[i][3])
        screenTest.sendPayload(payload)
        tryCompare(MainViewModel.outputAudioDeviceListModel, "count", 2, patience)
        screenTest.setOwnAircraft(50.033, 8.57, 364, 364, 250, true)
    }

    function cleanup() {
        var open = ["nearbyATCActionPopup", "nearbyATCPopup", "atisATCPopup", "atisPopup", "networkConnectPopup",
                    "networkDisconnectPopup", "mtlChangePopup", "addMtlTestAircraftPopup", "profilePopup",
                    "settingsPopup", "flightPlanPopup"]
        for (var i = 0; i < open.length; ++i) {
            var item = screenTest.childAt(mainWindow, open[i], 0)
            if (item !== null && item.opened)
                item.close()
        }
        tryVerify(function() {
            for (var i = 0; i < open.length; ++i)
                if (screenTest.countChildren(mainWindow, open[i]) > 0)
                    return false
            return true
        }, patience)
        popup = null
    }

    function child(name, parent) {
        var found = findChild(parent === undefined ? popup.contentItem : parent, name)
        verify(found !== null, "no " + name)
        return found
    }

    function open(name) {
        popup = PopupManager.showPopup(name)
        verify(popup !== undefined && popup !== null)
        tryVerify(function() { return popup.opened }, patience)
        return popup
    }

    // Keyboard focus to the field, in the active window, before keys are typed into it.
    function focusOn(field) {
        field.forceActiveFocus()
        tryVerify(function() { return mainWindow.active && field.activeFocus }, patience)
    }

    function activate() {
        mainWindow.requestActivate()
        tryVerify(function() { return mainWindow.active }, patience)
    }

    // The main window as the X server shows it, kept under that name; the popup's white frame is
    // checked on its left edge. A frame is asked for and waited for, then the picture is taken
    // once the server shows the popup's frame and what the caller looks for (shows(image), when
    // given), and two grabs in a row are the same.
    function shoot(fileName, framed, shows) {
        mainWindow.update()
        verify(waitForRendering(mainWindow.contentItem, patience), fileName + ": no frame drawn")
        var x = Math.round(framed.x)
        var y = Math.round(framed.y + framed.height / 2)
        var image = null
        var settled = false
        // tryVerify asks once more after the last try: a settled picture stays taken.
        tryVerify(function() {
            if (settled)
                return true
            var before = image
            image = screenTest.grabFromScreen(mainWindow)
            settled = !image.isNull() && image.red(x, y) > 240 && image.green(x, y) > 240 && image.blue(x, y) > 240 &&
                      (shows === undefined || shows(image)) && before !== null && image.sameAs(before)
            return settled
        }, patience, fileName + ": no settled picture with a white frame at " + x + "," + y)
        verify(!image.isNull(), "no picture of the window")
        compare(image.width, mainWindow.width)
        compare(image.height, mainWindow.height)
        verify(image.save(screenTest.artifactsFolder + "/" + fileName))
        verify(image.red(x, y) > 240 && image.green(x, y) > 240 && image.blue(x, y) > 240,
               fileName + ": no white frame at " + x + "," + y)
        return image
    }

    // Whether the picture holds pixels of that kind inside the rectangle.
    function countPixels(image, rect, test) {
        var count = 0
        for (var y = Math.max(0, Math.round(rect.y)); y < Math.min(image.height, rect.y + rect.height); ++y)
            for (var x = Math.max(0, Math.round(rect.x)); x < Math.min(image.width, rect.x + rect.width); ++x)
                if (test(image.red(x, y), image.green(x, y), image.blue(x, y)))
                    ++count
        return count
    }
    function isRed(r, g, b) {
        return r > 200 && g < 60 && b < 60
    }
    function itemRect(item) {
        var p = item.mapToItem(mainWindow.contentItem, 0, 0)
        return { x: p.x, y: p.y, width: item.width, height: item.height }
    }

    function test_01_nearbyStationsAndActions() {
        open("NearbyATC")
        var list = child("stationList")
        tryCompare(list, "count", 5, patience)
        var image = shoot("popup_nearby_atc.png", popup, function(shown) {
            var first = itemRect(list.itemAtIndex(0))
            var second = itemRect(list.itemAtIndex(1))
            return shown.red(first.x + first.width / 2, first.y + 3) === 0x44 &&
                   shown.red(second.x + second.width / 2, second.y + 3) === 0x22
        })
        // Alternating row colours.
        var first = itemRect(list.itemAtIndex(0))
        var second = itemRect(list.itemAtIndex(1))
        compare(image.red(first.x + first.width / 2, first.y + 3), 0x44)
        compare(image.red(second.x + second.width / 2, second.y + 3), 0x22)
        // The tower's actions (with its ATIS).
        var tower = null
        for (var i = 0; i < list.count; ++i)
            if (findChild(list.itemAtIndex(i), "stationCallsign").text === "EDDF_TWR")
                tower = list.itemAtIndex(i)
        mouseClick(findChild(tower, "stationActionButton"))
        var actions = screenTest.childAt(mainWindow, "nearbyATCActionPopup", 0)
        tryVerify(function() { return actions !== null && actions.opened }, patience)
        shoot("popup_nearby_atc_actions.png", actions)
    }

    function test_02_datalinkAtis() {
        open("ATIS")
        var atis = popup
        tryVerify(function() { return child("atisText").text.indexOf("QNH 1013") >= 0 }, patience)
        shoot("popup_atis.png", atis)
        mouseClick(child("destinationButton"))
        var stations = screenTest.childAt(mainWindow, "atisATCPopup", 0)
        tryVerify(function() { return stations !== null && stations.opened }, patience)
        screenTest.sendPayload(u16(0x2202) + str("EGLL_ATIS"))
        screenTest.sendPayload(u16(0x2202) + str("EGLL_TWR"))
        screenTest.sendPayload(u16(0x2202) + str("EGLL_N_APP"))
        tryCompare(stations, "height", 55 + 180, patience)
        shoot("popup_atis_stations.png", stations)
    }

    function test_03_networkConnect() {
        open("NetworkConnect")
        tryVerify(function() { return child("serverList").count === 3 }, patience)
        activate()
        var callsign = child("checkedFieldInput", child("callsignField"))
        focusOn(callsign)
        callsign.selectAll()
        keyClick(Qt.Key_Delete)
        for (var c of "dlh4ab|")
            keyClick(c)
        compare(callsign.text, "DLH4AB")
        var reason = child("checkedFieldReason", child("callsignField"))
        var image = shoot("popup_network_connect.png", popup, function(shown) {
            return countPixels(shown, itemRect(reason), isRed) > 20
        })
        // The refused character's reason beside the field, in red.
        verify(countPixels(image, itemRect(child("checkedFieldReason", child("callsignField"))), isRed) > 20)
        // An aircraft that is not listed: "Not found" in red.
        var search = child("mtlAircraftSearch")
        focusOn(search)
        keyClick("Q")
        compare(child("mtlAircraftList").displayText, "Not found")
        image = shoot("popup_network_connect_not_found.png", popup, function(shown) {
            return countPixels(shown, itemRect(child("mtlAircraftList")), isRed) > 20
        })
        verify(countPixels(image, itemRect(child("mtlAircraftList")), isRed) > 20)
        verify(!child("connectButton").enabled)
        keyClick(Qt.Key_Backspace)
    }

    function test_04_networkDisconnect() {
        shoot("popup_network_disconnect.png", open("NetworkDisconnect"))
    }

    function test_05_mtlChange() {
        shoot("popup_mtl_change.png", open("MTLChange"))
    }

    function test_06_testAircraftRefusingOutOfRange() {
        open("AddMtlTestAircraft")
        activate()
        var latitude = child("checkedFieldInput", child("latitudeField"))
        focusOn(latitude)
        latitude.selectAll()
        keyClick(Qt.Key_Delete)
        keyClick("9")
        keyClick("1")
        compare(latitude.text, "9")
        var reason = child("checkedFieldReason", child("latitudeField"))
        var image = shoot("popup_test_aircraft.png", popup, function(shown) {
            return countPixels(shown, itemRect(reason), isRed) > 20
        })
        verify(countPixels(image, itemRect(child("checkedFieldReason", child("latitudeField"))), isRed) > 20)
    }

    function test_07_profile() {
        shoot("popup_profile.png", open("Profile"))
    }

    function test_08_settings() {
        open("Settings")
        compare(child("audioInputList").currentText, "Headset microphone")
        shoot("popup_settings.png", popup)
    }

    function test_09_flightPlan() {
        open("FlightPlan")
        compare(child("flightPlanText").textFormat, TextEdit.PlainText)
        shoot("popup_flight_plan.png", popup)
        screenTest.sendDatum(0xDDDF, "")
        tryCompare(child("flightPlanText"), "textFormat", TextEdit.RichText, patience)
        shoot("popup_flight_plan_none.png", popup)
    }

    // The change log's links read on the popup's dark background: the strongest pixel of the
    // link's text stands at least 4.5:1 from it.
    function test_10_updateLinksReadWell() {
        MainViewModel.newVersionChangeLog = "## Changes\n\n[Release notes and the full list of changes](https://xelt.network/notes)"
        MainViewModel.newVersionAvailable = "1.14.0.0"
        open("Update")
        var label = child("updateText")
        var area = itemRect(label)
        // Where the link is: the label's points that name it.
        var linkRows = []
        for (var y = 0; y < label.height; ++y)
            if (label.linkAt(label.width / 4, y) !== "")
                linkRows.push(y)
        verify(linkRows.length > 5, "no link in the text")
        var image = shoot("popup_update.png", popup)
        function luminance(r, g, b) {
            function linear(v) { v = v / 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
        }
        var background = luminance(0x1c, 0x1b, 0x1f)
        var best = 1
        for (var i = 0; i < linkRows.length; ++i) {
            var row = Math.round(area.y + linkRows[i])
            for (var x = Math.round(area.x); x < area.x + area.width / 2; ++x) {
                var l = luminance(image.red(x, row), image.green(x, row), image.blue(x, row))
                best = Math.max(best, (Math.max(l, background) + 0.05) / (Math.min(l, background) + 0.05))
            }
        }
        verify(best >= 4.5, "link text at best " + best.toFixed(2) + ":1")
        MainViewModel.newVersionAvailable = ""
        MainViewModel.newVersionChangeLog = ""
    }
}
