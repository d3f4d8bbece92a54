import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.Configuration 1.0
import PilotUi.ViewModels 1.0

// The settings, profile and flight plan popups as the main layer opens them, with the real view
// models signed in against the fake web API and linked to the fake plugin: audio devices and
// options (the exact frames the plugin receives, its reports written byte by byte), the
// push-to-talk key, the profile's texts, the flight plan or the filing site's link.
TestCase {
    id: test
    name: "SettingsPopups"
    when: windowShown

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
    }

    property var popup: null
    property int framesBefore: 0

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
    function datum(id, value) {
        return u16(0x3000) + u16(id) + str(value);
    }
    // SV_AUDIO_DEVICES: count, then id, name, flags (1 input, 2 output), selected.
    function audioDevices(devices) {
        var payload = u16(0x2300) + u16(devices.length);
        for (var i = 0; i < devices.length; ++i)
            payload += str(devices[i][0]) + str(devices[i][1]) + hexByte(devices[i][2]) + (devices[i][3] ? "01" : "00");
        return payload;
    }

    function sentSinceCase() {
        return screenTest.allSentPayloads().slice(framesBefore);
    }
    function waitForSent(count) {
        tryVerify(function() { return sentSinceCase().length === count }, 5000, JSON.stringify(sentSinceCase()))
        return sentSinceCase()
    }

    function initTestCase() {
        Creator.setMainWindow(mainWindow)
        screenTest.keepOpenedUrls()
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        LoginViewModel.vid = "1234567"
        LoginViewModel.password = "correct horse"
        LoginViewModel.logIn()
        tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, 10000)
        screenTest.sendPayload(audioDevices([["mic-a", "Desk microphone", 1, false], ["mic-b", "Headset microphone", 1, true],
                                             ["spk-a", "Speakers", 2, true], ["spk-b", "Headphones", 2, false]]))
        tryCompare(MainViewModel.outputAudioDeviceListModel, "count", 2, 5000)
    }

    function init() {
        framesBefore = screenTest.allSentPayloads().length
    }

    function cleanup() {
        if (popup !== null && popup.opened)
            closeAndWait()
        popup = null
        // What closing sent has reached the plugin before the next case counts.
        wait(200)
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

    function closeAndWait() {
        var closing = popup
        popup.close()
        tryVerify(function() { return !closing.visible })
        popup = null
    }

    function choose(combo, index) {
        mouseClick(combo)
        tryVerify(function() { return combo.popup.opened })
        var item = combo.popup.contentItem.itemAtIndex(index)
        verify(item !== null)
        mouseClick(item)
        tryVerify(function() { return !combo.popup.visible })
    }

    // ---- Settings ----------------------------------------------------------------------------

    function test_01_audioDevicesGoToThePlugin() {
        open("Settings")
        compare(popup.popupTitle, "SETTINGS")
        compare(popup.width, 400)
        compare(popup.height, 520)
        var input = child("audioInputList")
        var output = child("audioOutputList")
        // The selected devices are shown.
        compare(input.currentText, "Headset microphone")
        compare(output.currentText, "Speakers")
        choose(output, 1)
        choose(input, 0)
        compare(waitForSent(2), [datum(0xDDE8, "spk-b"), datum(0xDDE7, "mic-a")])
        compare(MainViewModel.outputAudioDeviceListModel.selectedIndex(), 1)
        compare(MainViewModel.inputAudioDeviceListModel.selectedIndex(), 0)
        // New lists while the popup is open: both lists move to the devices selected in them.
        input.currentIndex = 1
        output.currentIndex = 0
        screenTest.sendPayload(audioDevices([["mic-a", "Desk microphone", 1, true], ["mic-b", "Headset microphone", 1, false],
                                             ["mic-c", "USB microphone", 1, false], ["spk-a", "Speakers", 2, false],
                                             ["spk-b", "Headphones", 2, true]]))
        tryCompare(input, "count", 3, 5000)
        tryCompare(input, "currentText", "Desk microphone")
        compare(output.currentText, "Headphones")
        // Index changes made by the popup itself send nothing.
        compare(sentSinceCase().length, 2)
    }

    function test_02_localTestAndEffectsFollowThePlugin() {
        open("Settings")
        var localTest = child("localTestBox")
        verify(!localTest.checked)
        mouseClick(localTest)
        compare(waitForSent(1), [u16(0x2036) + "01"])
        // The box shows the plugin's state until it reports.
        verify(!localTest.checked)
        screenTest.sendPayload(u16(0x2310) + "01")
        tryVerify(function() { return localTest.checked })
        verify(MainViewModel.audioLocalTest)

        var effects = child("effectsBox")
        verify(effects.checked)
        mouseClick(effects)
        compare(waitForSent(2)[1], datum(0xDDEA, "0"))
        screenTest.sendDatum(0xDDEA, "0")
        tryVerify(function() { return !effects.checked })
        mouseClick(effects)
        compare(waitForSent(3)[2], datum(0xDDEA, "1"))
        screenTest.sendDatum(0xDDEA, "1")
        tryVerify(function() { return effects.checked })

        // Closing switches the local test off.
        closeAndWait()
        compare(waitForSent(4)[3], u16(0x2036) + "00")
        screenTest.sendPayload(u16(0x2310) + "00")
        tryVerify(function() { return !MainViewModel.audioLocalTest })
    }

    function test_03_pushToTalkKey() {
        open("Settings")
        var button = child("pttButton")
        compare(button.text, "Set Push-To-Talk key")
        verify(button.enabled)
        mouseClick(button)
        compare(button.text, "Press any key...")
        verify(!button.enabled)
        // The plugin is asked to capture the next key.
        compare(waitForSent(1), [datum(0xDDE9, "")])
        // No key within its time.
        screenTest.sendDatum(0xDDE9, "")
        tryCompare(button, "text", "No key detected. Try again?")
        verify(button.enabled)
        mouseClick(button)
        compare(button.text, "Press any key...")
        compare(waitForSent(2)[1], datum(0xDDE9, ""))
        // Left Control.
        screenTest.sendDatum(0xDDE9, "37")
        tryCompare(button, "text", "Push-To-Talk is ready!")
        verify(button.enabled)
        closeAndWait()
        // A closed popup's connections are gone with it.
        screenTest.sendDatum(0xDDE9, "")
        wait(100)
    }

    function test_04_displayOptionsOnlyOnApply() {
        MainViewModel.showEmittingStationName = false
        MainViewModel.setTaskbarAlert(true)
        open("Settings")
        var emitting = child("emittingStationBox")
        var iconAlert = child("iconAlertBox")
        compare(emitting.text, "Show emitting station name\n(Voice Unicom only)")
        verify(!emitting.checked)
        verify(iconAlert.checked)
        mouseClick(emitting)
        mouseClick(iconAlert)
        closeAndWait()
        verify(!MainViewModel.showEmittingStationName)
        verify(MainViewModel.flashTaskbarIcon)

        open("Settings")
        verify(!child("emittingStationBox").checked)
        verify(child("iconAlertBox").checked)
        mouseClick(child("emittingStationBox"))
        mouseClick(child("iconAlertBox"))
        mouseClick(child("applyButton"))
        tryVerify(function() { return screenTest.countChildren(mainWindow, "settingsPopup") === 0 })
        popup = null
        verify(MainViewModel.showEmittingStationName)
        verify(!MainViewModel.flashTaskbarIcon)
        compare(ExternalUIConfiguration.showEmittingStationName(), true)
        compare(ExternalUIConfiguration.alertTaskbarEnabled(), false)
        open("Settings")
        verify(child("emittingStationBox").checked)
        verify(!child("iconAlertBox").checked)
        MainViewModel.showEmittingStationName = false
        MainViewModel.setTaskbarAlert(true)
    }

    // ---- Profile -----------------------------------------------------------------------------

    function test_05_profileOfTheSignedInUser() {
        open("Profile")
        compare(popup.popupTitle, "USER PROFILE")
        compare(popup.width, 520 * 0.9)
        compare(popup.height, 640 * 0.85)
        compare(child("userName").text, "Ada Lindqvist")
        compare(child("userId").text, "1234567")
        compare(child("countryBox").value, "SE")
        compare(child("divisionBox").value, "EUD")
        var pilot = child("pilotRatingPanel")
        compare(child("ratingName", pilot).text, "Private Pilot")
        compare(child("ratingShortName", pilot).text, "PPL")
        compare(child("ratingDescription", pilot).text, "Private pilot licence")
        compare(child("ratingHours", pilot).text, LoginViewModel.user.pilotHours + " hours")
        // No ATC rating: empty texts, the hours still shown.
        var atc = child("atcRatingPanel")
        compare(child("ratingName", atc).text, "")
        compare(child("ratingShortName", atc).text, "")
        compare(child("ratingDescription", atc).text, "")
        compare(child("ratingHours", atc).text, "0 hours")
        compare(child("staffPositions").text, "None")
        compare(child("staffHours").text, "0 hours")
    }

    function test_06_staffPositionsFollowTheUser() {
        open("Profile")
        LoginViewModel.user.loadProfile({
            id: 1234567, firstName: "Ada", lastName: "Lindqvist <b>", divisionId: "EUD", countryId: "SE",
            rating: { isPilot: true, isAtc: false, pilotRating: null, atcRating: null },
            hours: [{ type: "staff", hours: 36000 }],
            userStaffPositions: [
                { id: "EUD-DIR", divisionId: "EUD", staffPositionId: "DIR", onTrial: false, description: "Director" },
                { id: "SE-TRAIN", divisionId: "EUD", staffPositionId: "TRAIN", onTrial: true, description: "Training" }
            ]
        })
        tryCompare(child("staffPositions"), "text", "EUD-DIR, SE-TRAIN (on trial)")
        compare(child("userName").text, "Ada Lindqvist <b>")
        compare(child("userName").textFormat, Text.PlainText)
        verify(/^[0-9]+ hours$/.test(child("staffHours").text))
    }

    function test_07_logout() {
        open("Profile")
        mouseClick(child("logoutButton"))
        tryCompare(LoginViewModel, "state", LoginViewModel.INPUT)
        tryVerify(function() { return screenTest.countChildren(mainWindow, "profilePopup") === 0 })
        popup = null
        // Signed in again for the cases after.
        LoginViewModel.password = "correct horse"
        LoginViewModel.logIn()
        tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, 10000)
    }

    // ---- Flight plan -------------------------------------------------------------------------

    function test_08_noFlightPlanLinksToTheFilingSite() {
        open("FlightPlan")
        compare(popup.popupTitle, "FLIGHT PLAN")
        compare(popup.width, 400)
        compare(popup.height, 550)
        var text = child("flightPlanText")
        var url = ExternalUIConfiguration.flightPlanFilingUrl()
        compare(url, "https://flightplan.xelt.network/")
        compare(text.textFormat, TextEdit.RichText)
        verify(text.readOnly)
        verify(text.selectByMouse)
        compare(text.selectionColor, "#808080")
        compare(popup.instructions(url),
                "No Flight Plan.<br/><br/>File at <a href=\"" + url + "\">" + url + "</a><br/><br/>"
                + "After the flight plan has been filled and highlighted in green in the flight plan server, "
                + "connect to the XELT network if not done and wait for 1 minute for flight plan correlation.<br/><br/>"
                + "If flight plan is not correlated, verify that you have the same callsign (Pilot UI connection and flight plan).")
        verify(text.getText(0, text.length).indexOf("File at " + url) >= 0)
        // A click on the link: the desktop's handler opens the address; nothing else does.
        var at = text.positionToRectangle(text.getText(0, text.length).indexOf(url) + 3)
        mouseClick(text, at.x + 2, at.y + at.height / 2)
        tryVerify(function() { return screenTest.openedUrls().length === 1 })
        compare(screenTest.openedUrls(), [url])
    }

    function test_09_aPlanArrivingReplacesTheInstructions() {
        open("FlightPlan")
        var text = child("flightPlanText")
        compare(text.textFormat, TextEdit.RichText)
        screenTest.sendDatum(0xDDDF, "DLH4AB::I:M/A320/L:450:EDDF:1200::FL350:EGLL:1:20:3:0:EGKK:RMK/TEST:TOBAK2L DCT BOMBI:S::")
        tryCompare(text, "textFormat", TextEdit.PlainText, 5000)
        compare(text.text, MainViewModel.flightPlanModel.formattedFP())
        verify(text.text.indexOf("EDDF") >= 0)
    }

    // ---- Last: leaving the simulator ---------------------------------------------------------

    function test_99_disconnectFromSimulator() {
        open("Settings")
        mouseClick(child("disconnectSimulatorButton"))
        tryCompare(ConnectViewModel, "state", ConnectViewModel.INPUT, 5000)
        tryVerify(function() { return screenTest.countChildren(mainWindow, "settingsPopup") === 0 })
        popup = null
    }
}
