import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main layer on a window of the test's own, with the real view models linked to the fake
// plugin: what the plugin reports shows on the radios, the transponder and the frequency text, and
// what the pilot does reaches the plugin as the exact frames (written out below by hand). The cases
// run in the order of their names and share the link.
TestCase {
    id: test
    name: "MainLayer"
    when: windowShown

    property string moduleFolder: "qrc:/imports/PilotUi/qml/popups/"

    ApplicationWindow {
        id: mainWindow
        width: 520
        height: 640
        visible: true
        Component.onCompleted: Creator.setMainWindow(mainWindow)

        MainLayer {
            id: layer
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: closeTcas
        target: MainViewModel
        signalName: "requestCloseTCASWindow"
    }

    // ---- Messages of the plugin, in hexadecimal (ASCII texts) --------------------------------
    function hex8(n) { return (n < 16 ? "0" : "") + n.toString(16) }
    function le16(n) { return hex8(n & 255) + hex8((n >> 8) & 255) }
    function le32(n) { return le16(n & 0xffff) + le16((n >>> 16) & 0xffff) }
    function str(text) {
        var out = le32(text.length)
        for (var i = 0; i < text.length; ++i)
            out += hex8(text.charCodeAt(i))
        return out
    }
    function datum(id, value) { return "0030" + le16(id) + str(value) }
    function textAndSender(opcode, text, sender) { return le16(opcode) + str(text) + str(sender) }
    function atcList(stations) {
        var out = le16(0x2200) + le16(stations.length)
        for (var i = 0; i < stations.length; ++i) {
            var s = stations[i]
            out += str(s.callsign) + le32(s.frequency) + "04" + str(s.name) + "05" + le32(1000000 + i) + le32(s.distance)
        }
        return out
    }
    function fromPlugin(payload) { screenTest.sendPayload(payload) }

    // ---- Helpers ------------------------------------------------------------------------------
    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName)
        return found
    }
    function sent(opcode) { return screenTest.sentPayloads(opcode) }
    function sentSince(opcode, before) { return sent(opcode).slice(before) }
    // The frames of that opcode that the action sends, once the link had time to carry them.
    function framesOf(opcode, action) {
        var before = sent(opcode).length
        action()
        wait(150)
        return sentSince(opcode, before)
    }
    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    function messagesContaining(text) {
        return screenTest.messages().filter(function(message) { return message.indexOf(text) >= 0 })
    }
    function com(index) { return child(layer, "com" + index) }

    function initTestCase() {
        compare(Creator.getMainWindow(), mainWindow)
        mainWindow.requestActivate()
        tryVerify(function() { return mainWindow.active }, 5000)
        // A notice of the start (no keychain here) may be up: out of the way.
        wait(100)
        while (screenTest.countChildren(mainWindow, "alertDialog") > 0) {
            screenTest.childAt(mainWindow, "alertDialog", 0).close()
            wait(50)
        }
        screenTest.setPeerAnswer("accept")
        ConnectViewModel.connectToPilotCore("127.0.0.1")
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        fromPlugin(datum(0xDDE1, "DLH123"))
        tryCompare(SimulatorData, "networkCallsign", "DLH123", 5000)
    }

    function init() {
        screenTest.startRecording()
    }

    function cleanup() {
        screenTest.stopRecording()
        PopupManager.popupFolder = moduleFolder
        // A failed case leaves no popup over the layer for the next.
        var names = ["messagesPopup", "quickFrequencyChangePopup", "alertDialog"]
        for (var n = 0; n < names.length; ++n) {
            while (screenTest.countChildren(mainWindow, names[n]) > 0) {
                screenTest.childAt(mainWindow, names[n], 0).destroy()
                wait(0)
            }
        }
    }

    function test_01_frequencyTextStartsWithApplicationReady() {
        var html = MainViewModel.activeFrequencyMessagesListModel.htmlText
        compare(html.indexOf('<font color="white">Application ready.</font>'), 0)
        var text = child(layer, "mainText")
        compare(text.textFormat, TextEdit.RichText)
        verify(text.readOnly)
        compare(text.font.pixelSize, 14)
        tryVerify(function() { return text.getText(0, text.length).indexOf("Application ready.") === 0 }, 5000)
    }

    function test_02_transponderCode_data() {
        return [
            { tag: "7777 as it is", code: "7777", shown: "7777" },
            { tag: "above 7777: none known", code: "7778", shown: "----" },
            { tag: "7 padded", code: "7", shown: "0007" },
            { tag: "1200", code: "1200", shown: "1200" },
            { tag: "0", code: "0", shown: "0000" },
            { tag: "65535", code: "65535", shown: "----" }
        ]
    }
    function test_02_transponderCode(data) {
        fromPlugin(datum(0x0100, data.code))
        tryCompare(child(layer, "xpdrCode"), "text", data.shown, 5000)
    }

    function test_03_transponderSwitchFollowsTheModeAndAsksToToggle() {
        var xpdrSwitch = child(layer, "xpdrSwitch")
        var cover = child(xpdrSwitch, "xpdrCover")
        compare(xpdrSwitch.width, 125)
        fromPlugin(datum(0x0101, "1"))
        tryCompare(xpdrSwitch, "xpdrActive", true, 5000)
        // Altitude mode: the grey cover on the STBY half, the green ALT half shows.
        tryCompare(cover, "x", 0)
        fromPlugin(datum(0x0101, "0"))
        tryCompare(xpdrSwitch, "xpdrActive", false, 5000)
        tryCompare(cover, "x", xpdrSwitch.width / 2)
        // A click asks for the other mode; the switch waits for the plugin.
        compare(framesOf(0x2001, function() { mouseClick(xpdrSwitch, 20, xpdrSwitch.height / 2) }), ["012000"])
        verify(!xpdrSwitch.xpdrActive)
    }

    function test_04_identPressedTwiceWithinFiveSecondsSendsOnce() {
        var ident = child(layer, "identButton")
        var timer = child(ident, "identTimer")
        compare(timer.interval, 5000)
        verify(!timer.repeat)
        verify(!timer.running)
        compare(ident.stateColor, "")
        var frames = framesOf(0x2002, function() {
            mouseClick(ident)
            mouseClick(ident)
        })
        compare(frames, ["022000"])
        verify(timer.running)
        compare(ident.stateColor, "#cc0000")
        verify(Qt.colorEqual(ident.background.color, "#cc0000"))
        // Still within the time: nothing.
        compare(framesOf(0x2002, function() { mouseClick(ident) }), [])
        // The time runs out (shortened here, so no test waits five seconds): red goes, a press sends.
        timer.interval = 20
        tryVerify(function() { return !timer.running }, 2000)
        compare(ident.stateColor, "")
        timer.interval = 5000
        compare(framesOf(0x2002, function() { mouseClick(ident) }), ["022000"])
        timer.stop()
    }

    function test_05_identConfirmedByThePluginShowsRed() {
        var ident = child(layer, "identButton")
        var timer = child(ident, "identTimer")
        verify(!timer.running)
        fromPlugin(datum(0x0102, "1"))
        tryVerify(function() { return timer.running }, 5000)
        compare(ident.stateColor, "#cc0000")
        // While it runs, a press sends nothing.
        compare(framesOf(0x2002, function() { mouseClick(ident) }), [])
        timer.stop()
    }

    function test_06_radiosMirrorThePlugin() {
        fromPlugin(datum(0x0200, "1|122800|EDDF_TWR"))
        fromPlugin(datum(0x0200, "2|121500|UNICOM"))
        fromPlugin(datum(0x0202, "1"))
        tryCompare(SimulatorData, "radioCom2Name", "UNICOM", 5000)
        tryCompare(SimulatorData, "radioActive", 1, 5000)
        compare(com(1).title, "COM 1")
        compare(com(2).title, "COM 2")
        compare(child(com(1), "frequencyText").text, "122.800")
        compare(child(com(1), "frequencyText").font.pixelSize, 28)
        compare(child(com(2), "frequencyText").text, "121.500")
        // A named station in cyan, UNICOM in white.
        compare(child(com(1), "stationText").text, "EDDF_TWR")
        compare(child(com(1), "stationText").color, "#00ffff")
        compare(child(com(2), "stationText").text, "UNICOM")
        compare(child(com(2), "stationText").color, "#ffffff")
        // The text box is titled after the transmitting radio.
        compare(child(layer, "mainTextGroupBox").title, "122.800 / EDDF_TWR")
        fromPlugin(datum(0x0202, "2"))
        tryCompare(child(layer, "mainTextGroupBox"), "title", "121.500 / UNICOM", 5000)
        fromPlugin(datum(0x0200, "2|0|"))
        tryCompare(child(layer, "mainTextGroupBox"), "title", "---.---", 5000)
        compare(child(com(2), "frequencyText").text, "---.---")
        compare(child(com(2), "stationText").text, "-")
        fromPlugin(datum(0x0202, "1"))
        tryCompare(SimulatorData, "radioActive", 1, 5000)
    }

    function test_07_headerText_data() {
        return [
            { tag: "frequency and station", name: "EDDF_TWR", freq: 118700, header: "118.700 / EDDF_TWR" },
            { tag: "no station", name: "", freq: 122800, header: "122.800" },
            { tag: "no frequency", name: "", freq: 0, header: "---.---" },
            { tag: "8.33 channel", name: "LOWW_APP", freq: 118005, header: "118.005 / LOWW_APP" }
        ]
    }
    function test_07_headerText(data) {
        compare(child(layer, "mainTextGroupBox").generateHeaderText(data.name, data.freq), data.header)
    }

    function test_08_stationNamesAreNeverMarkup() {
        fromPlugin(datum(0x0200, "1|122800|<b>EDDF</b>_TWR"))
        tryCompare(SimulatorData, "radioCom1Name", "<b>EDDF</b>_TWR", 5000)
        var title = child(child(layer, "mainTextGroupBox"), "mainTextTitle")
        compare(title.text, "122.800 / <b>EDDF</b>_TWR")
        compare(title.textFormat, Text.PlainText)
        compare(child(com(1), "stationText").textFormat, Text.PlainText)
        fromPlugin(datum(0x0200, "1|122800|EDDF_TWR"))
        tryCompare(SimulatorData, "radioCom1Name", "EDDF_TWR", 5000)
    }

    function test_09_emittingStations() {
        MainViewModel.showEmittingStationName = true
        var station = child(com(1), "stationText")
        fromPlugin(datum(0xDDEB, "1|EDDF_TWR"))
        tryCompare(SimulatorData, "radioCom1EmittingStations", ["EDDF_TWR"], 5000)
        compare(station.text, "EDDF_TWR")
        compare(station.color, "#ffa500")
        fromPlugin(datum(0xDDEB, "1|EDDF_TWR|EDDF_GND"))
        tryCompare(station, "text", "EDDF_TWR\nEDDF_GND", 5000)
        compare(station.color, "#ff0000")
        // Not shown while the setting is off: the tuned station again.
        MainViewModel.showEmittingStationName = false
        compare(station.text, "EDDF_TWR")
        compare(station.color, "#00ffff")
        fromPlugin(datum(0xDDEB, "1"))
        tryCompare(SimulatorData, "radioCom1EmittingStations", [], 5000)
    }

    function test_10_wheelTuningSendsTheFrames_data() {
        // CL_RADIO_TUNE_FREQ: 20 20, the radio, the kHz as 32 bits little-endian.
        return [
            { tag: "COM1 kHz up from 121.990 wraps to 121.000", radio: 1, start: "1|121990|", area: "kilohertzArea",
              delta: 120, frame: "202001a8d80100", shown: "121.000" },
            { tag: "COM1 MHz down from 117.000 wraps to 137.000", radio: 1, start: "1|117000|", area: "megahertzArea",
              delta: -120, frame: "20200128170200", shown: "137.000" },
            { tag: "COM2 kHz up from 122.815 passes 122.820", radio: 2, start: "2|122815|", area: "kilohertzArea",
              delta: 120, frame: "202002c9df0100", shown: "122.825" },
            { tag: "COM2 kHz down from 118.010 to 118.005", radio: 2, start: "2|118010|", area: "kilohertzArea",
              delta: -15, frame: "202002f5cc0100", shown: "118.005" },
            { tag: "COM1 MHz up from 120.505", radio: 1, start: "1|120505|", area: "megahertzArea",
              delta: 120, frame: "202001a1da0100", shown: "121.505" }
        ]
    }
    function test_10_wheelTuningSendsTheFrames(data) {
        fromPlugin(datum(0x0200, data.start))
        var label = child(com(data.radio), "frequencyText")
        tryVerify(function() { return label.text !== "---.---" && label.text.replace(".", "") === data.start.split("|")[1] }, 5000)
        var area = child(com(data.radio), data.area)
        var frames = framesOf(0x2020, function() { mouseWheel(area, area.width / 2, area.height / 2, 0, data.delta) })
        compare(frames, [data.frame])
        // The mirror follows at once, so the next step starts from there.
        compare(label.text, data.shown)
    }

    function test_11_twoWheelStepsStepTwice() {
        fromPlugin(datum(0x0200, "1|122800|"))
        var label = child(com(1), "frequencyText")
        tryCompare(label, "text", "122.800", 5000)
        var area = child(com(1), "kilohertzArea")
        var frames = framesOf(0x2020, function() {
            mouseWheel(area, 5, 5, 0, 120)
            mouseWheel(area, 5, 5, 0, 120)
        })
        // 122.805 (b5df0100), 122.810 (badf0100).
        compare(frames, ["202001b5df0100", "202001badf0100"])
        compare(label.text, "122.810")
    }

    function test_12_noFrequencyIgnoresTheWheelAndHorizontalScrolling() {
        fromPlugin(datum(0x0200, "2|0|"))
        var label = child(com(2), "frequencyText")
        tryCompare(label, "text", "---.---", 5000)
        compare(framesOf(0x2020, function() {
            mouseWheel(child(com(2), "kilohertzArea"), 5, 5, 0, 120)
            mouseWheel(child(com(2), "megahertzArea"), 5, 5, 0, -120)
        }), [])
        fromPlugin(datum(0x0200, "2|121500|"))
        tryCompare(label, "text", "121.500", 5000)
        compare(framesOf(0x2020, function() { mouseWheel(child(com(2), "kilohertzArea"), 5, 5, 120, 0) }), [])
    }

    function test_13_receiveAndTransmitButtons() {
        fromPlugin(datum(0x0202, "1"))
        fromPlugin(datum(0x0203, "0"))
        tryCompare(SimulatorData, "radioActive", 1, 5000)
        tryCompare(SimulatorData, "radioDualReceive", false, 5000)
        var rx1 = child(com(1), "rxButton"), tx1 = child(com(1), "txButton")
        var rx2 = child(com(2), "rxButton"), tx2 = child(com(2), "txButton")
        compare([rx1.stateColor, tx1.stateColor, rx2.stateColor, tx2.stateColor], ["#008000", "#008000", "", ""])
        // RX and TX on the transmitting radio change nothing.
        compare(framesOf(0x3000, function() { mouseClick(rx1); mouseClick(tx1) }), [])
        // RX on the other radio switches dual receive on: DATUM 0x0203 "1".
        compare(framesOf(0x3000, function() { mouseClick(rx2) }), ["003003020100000031"])
        fromPlugin(datum(0x0203, "1"))
        tryCompare(rx2, "stateColor", "#008000", 5000)
        compare(tx2.stateColor, "")
        // TX on the other radio makes it the transmitting one: DATUM 0x0202 "2".
        compare(framesOf(0x3000, function() { mouseClick(tx2) }), ["003002020100000032"])
        // Voice: received on COM 2 and sent on COM 1 shows orange.
        fromPlugin(datum(0xDDE5, "1|1|0|1"))
        tryCompare(rx2, "stateColor", "#ff8c00", 5000)
        compare(tx1.stateColor, "#ff8c00")
        compare(rx1.stateColor, "#008000")
        // The transmitting radio's frequency in cyan while voice runs.
        compare(child(com(1), "frequencyText").color, "#00ffff")
        compare(child(com(2), "frequencyText").color, "#ffffff")
        fromPlugin(datum(0xDDE5, "0|0|0|0"))
        fromPlugin(datum(0x0203, "0"))
        tryCompare(child(com(1), "frequencyText"), "color", "#ffffff", 5000)
    }

    function test_14_volume() {
        fromPlugin(datum(0xDDE6, "1|40"))
        var dial = child(com(1), "volumeDial")
        tryCompare(dial, "value", 40, 5000)
        var wheel = child(com(1), "volumeWheelArea")
        compare(wheel.width, 15)
        // One up: DATUM 0xDDE6 "1|41"; one down from there: "1|40".
        compare(framesOf(0x3000, function() { mouseWheel(wheel, 7, 7, 0, 120) }), ["0030e6dd04000000317c3431"])
        compare(framesOf(0x3000, function() { mouseWheel(wheel, 7, 7, 0, -120) }), ["0030e6dd04000000317c3430"])
        // Hovering the dial shows its tool tip.
        mouseMove(dial, 3, 3)
        tryVerify(function() { return findChild(dial, "volumeToolTip") !== null }, 2000)
        compare(findChild(dial, "volumeToolTip").text, "Volume - Scroll Mouse to Adjust")
        mouseMove(layer, 5, 5)
        tryVerify(function() { return findChild(dial, "volumeToolTip") === null }, 2000)
    }

    function test_15_frequencyMessagesAreEscaped() {
        fromPlugin(textAndSender(0x2100, "<b>cleared</b> & <a href='x'>go</a>", "EDDF_TWR"))
        var html = ""
        tryVerify(function() {
            html = MainViewModel.activeFrequencyMessagesListModel.htmlText
            return html.indexOf("cleared") >= 0
        }, 5000)
        verify(html.indexOf("&lt;b&gt;cleared&lt;/b&gt; &amp; &lt;a href=") >= 0, html)
        verify(html.indexOf("<b>cleared") < 0)
        var text = child(layer, "mainText")
        // Shown as written (the text area takes the line over once the events waiting are done).
        tryVerify(function() { return text.getText(0, text.length).indexOf("<b>cleared</b> & <a href='x'>go</a>") >= 0 }, 5000)
    }

    function test_16_sendingOnTheFrequency() {
        var field = child(layer, "messageField")
        compare(field.placeholderText, "Message")
        compare(field.maximumLength, 255)
        field.forceActiveFocus()
        tryVerify(function() { return field.activeFocus }, 2000)
        // CL_TEXT_MESSAGE to "@" with the text.
        var frames = framesOf(0x2010, function() {
            typeText("hello")
            keyClick(Qt.Key_Return)
        })
        compare(frames, ["1020" + "01000000" + "40" + "05000000" + "68656c6c6f"])
        compare(field.text, "")
        compare(messagesContaining("send message: hello").length, 1)
        // SEND, then Enter: the same way.
        field.text = "hi"
        compare(framesOf(0x2010, function() { mouseClick(child(layer, "sendButton")) }), ["10200100000040" + "02000000" + "6869"])
        field.text = "x"
        field.forceActiveFocus()
        compare(framesOf(0x2010, function() { keyClick(Qt.Key_Enter) }), ["10200100000040" + "01000000" + "78"])
        // Empty: nothing.
        compare(framesOf(0x2010, function() { mouseClick(child(layer, "sendButton")) }), [])
        // 256 characters cannot be typed.
        field.text = ""
        field.forceActiveFocus()
        for (var i = 0; i < 256; ++i)
            keyClick("a")
        compare(field.text.length, 255)
        field.text = ""
    }

    function test_17_flightPlanStatus() {
        var button = child(layer, "flightPlanButton")
        var au = child(layer, "autoUnicomButton")
        NetworkConnectViewModel.callsign = "DLH123"
        NetworkConnectViewModel.connectAsObserver = false
        NetworkConnectViewModel.connectAsFollowMe = false
        fromPlugin(datum(0xDD00, "0"))
        fromPlugin(datum(0xDDDF, ""))
        tryCompare(SimulatorData, "networkStatus", SimulatorData.DISCONNECTED, 5000)
        tryCompare(button, "text", "No Flight Plan", 5000)
        compare(button.stateColor, "#cc0000")
        verify(!au.enabled)
        fromPlugin(datum(0xDD00, "2"))
        tryCompare(button, "text", "DLH123 - No Flight Plan", 5000)
        NetworkConnectViewModel.connectAsObserver = true
        compare(button.text, "DLH123 (OBS) - No Flight Plan")
        NetworkConnectViewModel.connectAsObserver = false
        NetworkConnectViewModel.connectAsFollowMe = true
        compare(button.text, "DLH123 (FM) - No Flight Plan")
        NetworkConnectViewModel.connectAsFollowMe = false
        fromPlugin(datum(0xDDDF, "DLH123:*A:I:M/A320/L:N0450:EDDF:830:0:F350:EGLL:1:5:2:30:EGKK::ANEKI:S:x:EGSS"))
        tryCompare(button, "text", "DLH123 (EDDF - EGLL)", 5000)
        compare(button.stateColor, "")
        verify(au.enabled)
        // Without a flight plan again.
        fromPlugin(datum(0xDDDF, ""))
        tryCompare(button, "text", "DLH123 - No Flight Plan", 5000)
        verify(!au.enabled)
    }

    function test_18_networkButton_data() {
        return [
            { tag: "offline", status: "0", text: "OFFLINE", color: "#cc0000", enabled: true },
            { tag: "connecting", status: "1", text: "...", color: "#ffc107", enabled: false },
            { tag: "online", status: "2", text: "ONLINE", color: "#008000", enabled: true }
        ]
    }
    function test_18_networkButton(data) {
        fromPlugin(datum(0xDD00, data.status))
        var button = child(layer, "networkButton")
        tryCompare(button, "text", data.text, 5000)
        compare(button.stateColor, data.color)
        compare(button.enabled, data.enabled)
        compare(child(layer, "mtlButton").enabled, data.status === "2")
    }

    function test_19_clockAndUpdate() {
        var clock = child(layer, "clockLabel")
        var update = child(layer, "updateButton")
        fromPlugin(datum(0xDD00, "0"))
        tryCompare(SimulatorData, "networkStatus", SimulatorData.DISCONNECTED, 5000)
        compare(clock.text, "UTC time: " + MainViewModel.utcTime)
        verify(/^UTC time: \d\d:\d\d$/.test(clock.text), clock.text)
        fromPlugin(datum(0xDD00, "2"))
        tryCompare(SimulatorData, "networkStatus", SimulatorData.CONNECTED, 5000)
        compare(clock.text, "UTC time: " + MainViewModel.utcTime + "\nOnline time: " + MainViewModel.connectedSince)
        verify(clock.visible)
        verify(!update.visible)
        MainViewModel.newVersionAvailable = "1.14.0.0"
        verify(clock.visible)
        MainViewModel.newVersionDownloadUrl = "https://downloads.xelt.network/corvanta-1.14.0.0"
        verify(!clock.visible)
        verify(update.visible)
        MainViewModel.newVersionAvailable = ""
        verify(clock.visible)
        verify(!update.visible)
    }

    function test_20_incomingPrivateMessageFlashesMsgUntilTheChatIsOpened() {
        var msg = child(layer, "msgButton")
        compare(msg.stateColor, "")
        fromPlugin(textAndSender(0x2101, "how are you?", "AFR9"))
        tryVerify(function() { return MainViewModel.activePrivateChatsListModel.hasUnreadMessages }, 5000)
        // Red and back every 500 ms.
        tryCompare(msg, "stateColor", "#cc0000", 2000)
        tryCompare(msg, "stateColor", "", 2000)
        tryCompare(msg, "stateColor", "#cc0000", 2000)
        // MSG opens the chat: read, the flash stops.
        mouseClick(msg)
        compare(screenTest.countChildren(mainWindow, "messagesPopup"), 1)
        var popup = screenTest.childAt(mainWindow, "messagesPopup", 0)
        tryVerify(function() { return popup.opened }, 2000)
        verify(!MainViewModel.activePrivateChatsListModel.hasUnreadMessages)
        compare(msg.stateColor, "")
        wait(600)
        compare(msg.stateColor, "")
        compare(popup.popupTitle, "MESSAGES")
        compare(popup.width, mainWindow.width * 0.8)
        compare(popup.height, mainWindow.height * 0.75)
        compare(child(popup.popupContentItem, "selectedChatName").text, "AFR9")
        verify(child(popup.popupContentItem, "chatText").text.indexOf("AFR9 (") === 0)
        verify(child(popup.popupContentItem, "chatText").text.indexOf(")> how are you?\n") > 0)
        // The keyboard is in the field: a reply goes to AFR9 as written.
        var field = child(popup.popupContentItem, "chatField")
        tryVerify(function() { return field.activeFocus }, 2000)
        compare(field.maximumLength, 255)
        var frames = framesOf(0x2010, function() {
            typeText("fine")
            keyClick(Qt.Key_Return)
        })
        compare(frames, ["1020" + "04000000" + "41465239" + "04000000" + "66696e65"])
        compare(field.text, "")
        verify(child(popup.popupContentItem, "chatText").text.indexOf("DLH123 (") > 0)
        // Empty: nothing.
        compare(framesOf(0x2010, function() { mouseClick(child(popup.popupContentItem, "chatSendButton")) }), [])
        // A message on the open chat is read at once: no flash.
        fromPlugin(textAndSender(0x2101, "good", "AFR9"))
        tryVerify(function() { return child(popup.popupContentItem, "chatText").text.indexOf(")> good\n") > 0 }, 5000)
        verify(!MainViewModel.activePrivateChatsListModel.hasUnreadMessages)
        compare(msg.stateColor, "")
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "messagesPopup") === 0 }, 2000)
        // Closed, the view model knows it: the next message is unread again.
        fromPlugin(textAndSender(0x2101, "bye", "AFR9"))
        tryVerify(function() { return MainViewModel.activePrivateChatsListModel.hasUnreadMessages }, 5000)
        tryCompare(msg, "stateColor", "#cc0000", 2000)
        // Pressing MSG stops the flash at once as well.
        mouseClick(msg)
        compare(msg.stateColor, "")
        screenTest.childAt(mainWindow, "messagesPopup", 0).close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "messagesPopup") === 0 }, 2000)
    }

    function test_21_chatSelectorAndList() {
        fromPlugin(textAndSender(0x2101, "one", "BAW1"))
        fromPlugin(textAndSender(0x2101, "<i>two</i>", "KLM2"))
        tryVerify(function() { return MainViewModel.activePrivateChatsListModel.count >= 3 }, 5000)
        var popup = PopupManager.showPopup("Messages")
        tryVerify(function() { return popup.opened }, 2000)
        var selector = child(popup.popupContentItem, "chatSelector")
        compare(selector.height, 40)
        compare(selector.selectedEndpoint, "")
        // The last message's chat is selected and read; the others are marked.
        compare(child(selector, "selectedChatName").text, "KLM2")
        var text = child(popup.popupContentItem, "chatText")
        compare(text.textFormat, TextEdit.PlainText)
        verify(text.text.indexOf(")> <i>two</i>\n") > 0)
        mouseClick(child(selector, "selectorArea"))
        var list = child(selector, "chatListPopup")
        tryVerify(function() { return list.opened }, 2000)
        compare(list.width, selector.width)
        compare(list.height, 200)
        var names = {}
        var rows = []
        var view = child(list.contentItem, "chatList")
        tryVerify(function() {
            rows = []
            for (var i = 0; i < view.count; ++i)
                if (view.itemAtIndex(i) !== null)
                    rows.push(view.itemAtIndex(i))
            return rows.length === MainViewModel.activePrivateChatsListModel.count
        }, 2000)
        for (var r = 0; r < rows.length; ++r)
            names[rows[r].endpointId] = child(rows[r], "chatName").text
        compare(names["BAW1"], "BAW1 (NEW MSG)")
        compare(names["KLM2"], "KLM2")
        compare(child(rows[0], "chatName").textFormat, Text.PlainText)
        // Choosing BAW1 selects and reads it, and closes the list.
        var baw = rows.filter(function(row) { return row.endpointId === "BAW1" })[0]
        mouseClick(child(baw, "chatSelectArea"))
        tryVerify(function() { return !list.visible }, 2000)
        compare(selector.selectedEndpoint, "BAW1")
        compare(child(selector, "selectedChatName").text, "BAW1")
        compare(messagesContaining("Switch to chat: BAW1").length, 1)
        verify(text.text.indexOf(")> one\n") > 0)
        // Picking it again selects nothing anew.
        mouseClick(child(selector, "selectorArea"))
        tryVerify(function() { return list.opened }, 2000)
        mouseClick(child(baw, "chatSelectArea"))
        tryVerify(function() { return !list.visible }, 2000)
        compare(messagesContaining("Switch to chat: BAW1").length, 1)
        // X closes the selected chat: label and text empty, list closed.
        mouseClick(child(selector, "selectorArea"))
        tryVerify(function() { return list.opened }, 2000)
        var before = MainViewModel.activePrivateChatsListModel.count
        mouseClick(child(baw, "closeChatButton"))
        tryVerify(function() { return !list.visible }, 2000)
        compare(MainViewModel.activePrivateChatsListModel.count, before - 1)
        compare(messagesContaining("Closing chat: BAW1").length, 1)
        compare(child(selector, "selectedChatName").text, "")
        compare(text.text, "")
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "messagesPopup") === 0 }, 2000)
    }

    function test_22_datisFlashesOnlyWhileTheAtisPopupIsClosed() {
        var atis = child(layer, "atisButton")
        PopupManager.popupFolder = screenTest.documentsUrl + "none/"
        MainViewModel.atisPopupVisible = true
        fromPlugin(le16(0x2104) + str("EDDF ATIS INFO A"))
        wait(700)
        compare(atis.stateColor, "")
        MainViewModel.atisPopupVisible = false
        fromPlugin(le16(0x2104) + str("EDDF ATIS INFO B"))
        tryCompare(atis, "stateColor", "#00ccff", 2000)
        tryCompare(atis, "stateColor", "", 2000)
        tryCompare(atis, "stateColor", "#00ccff", 2000)
        mouseClick(atis)
        compare(atis.stateColor, "")
        wait(600)
        compare(atis.stateColor, "")
        compare(messagesContaining("Failed to create component (status=3) for " + PopupManager.popupFolder + "ATISPopup.qml").length, 1)
    }

    // Every button opens its popup or window by name (here from a folder without documents, so
    // the name shows in the failure; the documents themselves come with their screens).
    function test_23_buttonsOpenTheirPopupsByName_data() {
        return [
            { tag: "flight plan", button: "flightPlanButton", status: "2", document: "FlightPlanPopup.qml" },
            { tag: "MTL online", button: "mtlButton", status: "2", document: "MTLChangePopup.qml" },
            { tag: "network offline", button: "networkButton", status: "0", document: "NetworkConnectPopup.qml" },
            { tag: "network online", button: "networkButton", status: "2", document: "NetworkDisconnectPopup.qml" },
            { tag: "ATC", button: "atcButton", status: "2", document: "NearbyATCPopup.qml" },
            { tag: "settings", button: "settingsButton", status: "2", document: "SettingsPopup.qml" },
            { tag: "profile", button: "profileButton", status: "2", document: "ProfilePopup.qml" },
            { tag: "TCAS", button: "tcasButton", status: "2", document: "TCASWindow.qml" }
        ]
    }
    function test_23_buttonsOpenTheirPopupsByName(data) {
        fromPlugin(datum(0xDD00, data.status))
        tryCompare(SimulatorData, "networkStatus", Number(data.status), 5000)
        PopupManager.popupFolder = screenTest.documentsUrl + "none/"
        mouseClick(child(layer, data.button))
        compare(messagesContaining("Failed to create component (status=3) for " + PopupManager.popupFolder + data.document).length, 1)
    }

    function test_24_autoUnicomAndTcasFollowTheirWindowFlags() {
        PopupManager.popupFolder = screenTest.documentsUrl + "none/"
        fromPlugin(datum(0xDDDF, "DLH123:*A:I:M/A320/L:N0450:EDDF:830:0:F350:EGLL:1:5:2:30:EGKK::ANEKI:S:x:EGSS"))
        var au = child(layer, "autoUnicomButton")
        tryVerify(function() { return au.enabled }, 5000)
        mouseClick(au)
        compare(messagesContaining("Failed to create component (status=3) for " + PopupManager.popupFolder + "AutoUnicomWindow.qml").length, 1)
        MainViewModel.autoUnicomWindowVisible = true
        verify(!au.enabled)
        MainViewModel.autoUnicomWindowVisible = false
        // TCAS open: the button asks the window to close itself instead.
        MainViewModel.tcasWindowVisible = true
        closeTcas.clear()
        mouseClick(child(layer, "tcasButton"))
        compare(closeTcas.count, 1)
        compare(messagesContaining("TCASWindow.qml").length, 0)
        MainViewModel.tcasWindowVisible = false
        fromPlugin(datum(0xDDDF, ""))
    }

    function test_25_quickTuning() {
        PopupManager.popupFolder = moduleFolder
        // No stations: a click on the frequency opens nothing.
        compare(MainViewModel.atcListModel.size, 0)
        mouseClick(child(com(2), "kilohertzArea"))
        compare(screenTest.countChildren(mainWindow, "quickFrequencyChangePopup"), 0)
        fromPlugin(atcList([
            { callsign: "EDDF_TWR", frequency: 119900, name: "Frankfurt Tower", distance: 12 },
            { callsign: "EDDF_APP", frequency: 120800, name: "Langen Radar", distance: 3 },
            { callsign: "EDDF_GND", frequency: 121800, name: "Frankfurt Ground", distance: 30 }
        ]))
        tryCompare(MainViewModel.atcListModel, "size", 3, 5000)
        mouseClick(child(com(2), "stationText"))
        compare(screenTest.countChildren(mainWindow, "quickFrequencyChangePopup"), 1)
        var popup = screenTest.childAt(mainWindow, "quickFrequencyChangePopup", 0)
        compare(popup.radioIndex, 2)
        compare(popup.popupTitle, "TUNE COM2")
        compare(popup.width, mainWindow.width * 0.4)
        compare(popup.height, 55 + 60 * 3)
        tryVerify(function() { return popup.opened }, 2000)
        var list = popup.popupContentItem
        compare(list.objectName, "stationList")
        // Nearest first, rows alternating.
        var rows = []
        tryVerify(function() {
            rows = []
            for (var i = 0; i < 3; ++i)
                rows.push(list.itemAtIndex(i))
            return rows[2] !== null
        }, 2000)
        compare(rows.map(function(row) { return row.callsign }), ["EDDF_APP", "EDDF_TWR", "EDDF_GND"])
        compare(rows.map(function(row) { return "" + row.color }), ["#444444", "#222222", "#444444"])
        compare(rows[0].height, 60)
        // A click tunes COM 2 to Langen Radar, 120.800 (2020 02, 0x0001d7e0), and closes the list.
        var frames = framesOf(0x2020, function() { mouseClick(rows[0]) })
        compare(frames, ["202002e0d70100"])
        tryVerify(function() { return screenTest.countChildren(mainWindow, "quickFrequencyChangePopup") === 0 }, 2000)
        compare(SimulatorData.radioCom2Freq, 120800)
    }

    function test_26_quickTuningHeightIsCapped() {
        var stations = []
        for (var i = 0; i < 20; ++i)
            stations.push({ callsign: "ST" + i + "_CTR", frequency: 118000 + 25 * i, name: "x", distance: i })
        fromPlugin(atcList(stations))
        tryCompare(MainViewModel.atcListModel, "size", 20, 5000)
        mouseClick(child(com(1), "megahertzArea"))
        var popup = screenTest.childAt(mainWindow, "quickFrequencyChangePopup", 0)
        verify(popup !== null)
        compare(popup.radioIndex, 1)
        compare(popup.popupTitle, "TUNE COM1")
        // 55 + 60 x 20 = 1255 is more than 0.9 x 640.
        compare(popup.height, 640 * 0.9)
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "quickFrequencyChangePopup") === 0 }, 2000)
        fromPlugin(atcList([]))
        tryCompare(MainViewModel.atcListModel, "size", 0, 5000)
    }

    function test_27_pinSwitch() {
        var pin = child(layer, "pinSwitch")
        compare(pin.text, "\uf08d")
        verify(!pin.checked)
        compare(pin.font.family, "Font Awesome 5 Free")
        mouseClick(pin)
        verify(pin.checked)
        verify(MainViewModel.windowPinnedOnTop)
        mouseClick(pin)
        verify(!MainViewModel.windowPinnedOnTop)
    }

    function test_28_alertsAndTestAircraftPopupByRequest() {
        PopupManager.popupFolder = moduleFolder
        MainViewModel.sendMessageToActiveFrequency(".c1")
        tryVerify(function() { return screenTest.countChildren(mainWindow, "alertDialog") === 1 }, 2000)
        var alert = screenTest.childAt(mainWindow, "alertDialog", 0)
        compare(alert.text, "Invalid command")
        alert.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "alertDialog") === 0 }, 2000)
    }

    // ---- State colours as drawn (here under the software renderer) ---------------------------
    // The colour drawn at a point of the item's background: at its left edge inside the button's
    // insets, beside the text. (The window is grabbed whole: Qt Quick Test's grabImage of an item
    // reads the item's place in its parent as a place in the window.)
    function drawnColour(item) {
        var image = grabImage(mainWindow.contentItem)
        var p = item.mapToItem(mainWindow.contentItem, 4, Math.round(item.height / 2))
        return { r: image.red(p.x, p.y), g: image.green(p.x, p.y), b: image.blue(p.x, p.y) }
    }
    function sameColour(drawn, hex) {
        var c = Qt.color(hex)
        return Math.abs(drawn.r - Math.round(c.r * 255)) <= 2 && Math.abs(drawn.g - Math.round(c.g * 255)) <= 2
            && Math.abs(drawn.b - Math.round(c.b * 255)) <= 2
    }
    // The item shows the colour within a few seconds (a flash within its first lit phase).
    function expectDrawn(item, hex) {
        var drawn = null
        for (var deadline = Date.now() + 5000; Date.now() < deadline; wait(50)) {
            drawn = drawnColour(item)
            if (sameColour(drawn, hex))
                return
        }
        fail(item.objectName + " drawn as " + JSON.stringify(drawn) + ", not " + hex)
    }

    function test_29_stateColoursAreDrawn_data() {
        return [
            { tag: "OFFLINE red", item: function() { return child(layer, "networkButton") }, colour: "#cc0000",
              setUp: function() { fromPlugin(datum(0xDD00, "0")); tryCompare(SimulatorData, "networkStatus", 0, 5000) } },
            { tag: "ONLINE green", item: function() { return child(layer, "networkButton") }, colour: "#008000",
              setUp: function() { fromPlugin(datum(0xDD00, "2")); tryCompare(SimulatorData, "networkStatus", 2, 5000) } },
            { tag: "no flight plan red", item: function() { return child(layer, "flightPlanButton") }, colour: "#cc0000",
              setUp: function() { fromPlugin(datum(0xDDDF, "")) } },
            { tag: "TX of the transmitting radio green", item: function() { return child(com(1), "txButton") },
              colour: "#008000", setUp: function() { fromPlugin(datum(0x0202, "1")) } },
            { tag: "RX of the transmitting radio green", item: function() { return child(com(1), "rxButton") },
              colour: "#008000", setUp: function() { fromPlugin(datum(0x0202, "1")) } },
            { tag: "TX while sending orange", item: function() { return child(com(1), "txButton") },
              colour: "#ff8c00", setUp: function() { fromPlugin(datum(0xDDE5, "1|1|0|0")) } },
            { tag: "ID red", item: function() { return child(layer, "identButton") }, colour: "#cc0000",
              setUp: function() { fromPlugin(datum(0x0102, "1")) } },
            { tag: "MSG flash red", item: function() { return child(layer, "msgButton") }, colour: "#cc0000",
              setUp: function() { fromPlugin(textAndSender(0x2101, "colour check", "SAS4")) } },
            { tag: "D-ATIS flash light blue", item: function() { return child(layer, "atisButton") }, colour: "#00ccff",
              setUp: function() { MainViewModel.atisPopupVisible = false; fromPlugin(le16(0x2104) + str("EDDF ATIS INFO C")) } },
            { tag: "UPDATE deep orange", item: function() { return child(layer, "updateButton") }, colour: "#ff5722",
              setUp: function() {
                  MainViewModel.newVersionAvailable = "1.14.0.0"
                  MainViewModel.newVersionDownloadUrl = "https://downloads.xelt.network/corvanta-1.14.0.0"
              } }
        ]
    }
    // A colour drawn once follows every later change of the state (no stale picture of it).
    function test_30_stateColoursFollowEachChange() {
        var network = child(layer, "networkButton")
        for (var i = 0; i < 6; ++i) {
            fromPlugin(datum(0xDD00, i % 2 === 0 ? "2" : "0"))
            tryCompare(SimulatorData, "networkStatus", i % 2 === 0 ? 2 : 0, 5000)
            expectDrawn(network, i % 2 === 0 ? "#008000" : "#cc0000")
        }
    }

    // A fast turn: each notch is asked for before the plugin reports the one two notches back,
    // whose report puts the mirror back for a moment. Every notch still moves one step on from
    // the last one asked for: 20 notches on COM 2's kHz digits from 122.800 are 20 channels
    // (122.925, the 25 kHz steps holding four channels each), each asked for once.
    function test_31_fastWheelTurnsLoseNoNotch() {
        fromPlugin(datum(0x0200, "2|122800|"))
        var label = child(com(2), "frequencyText")
        tryCompare(label, "text", "122.800", 5000)
        var area = child(com(2), "kilohertzArea")
        var before = sent(0x2020).length
        var asked = []
        for (var i = 0; i < 20; ++i) {
            mouseWheel(area, 5, 5, 0, 120)
            asked.push(SimulatorData.radioCom2Freq)
            if (i >= 2) {
                fromPlugin(datum(0x0200, "2|" + asked[i - 2] + "|"))
                tryCompare(SimulatorData, "radioCom2Freq", asked[i - 2], 5000)
            }
        }
        fromPlugin(datum(0x0200, "2|" + asked[18] + "|"))
        fromPlugin(datum(0x0200, "2|" + asked[19] + "|"))
        tryCompare(label, "text", "122.925", 5000)
        tryVerify(function() { return sentSince(0x2020, before).length === 20 }, 5000)
        var frames = sentSince(0x2020, before)
        for (var f = 1; f < frames.length; ++f)
            verify(frames[f] !== frames[f - 1] && frames.indexOf(frames[f]) === f, "asked twice: " + frames[f])
        // 122.925: 2de00100.
        compare(frames[19], "2020022de00100")
        // Once the plugin caught up, a notch steps from what it reported.
        compare(framesOf(0x2020, function() { mouseWheel(area, 5, 5, 0, -120) }), ["20200223e00100"])
        compare(label.text, "122.915")
    }

    // The same for the volume: 20 notches up from 50 while the plugin reports each value two
    // notches late reach 70, each value asked for once.
    function test_32_fastVolumeTurnsLoseNoNotch() {
        fromPlugin(datum(0xDDE6, "1|50"))
        var dial = child(com(1), "volumeDial")
        tryCompare(dial, "value", 50, 5000)
        var wheel = child(com(1), "volumeWheelArea")
        var before = sent(0x3000).length
        for (var i = 0; i < 20; ++i) {
            mouseWheel(wheel, 7, 7, 0, 120)
            if (i >= 2) {
                fromPlugin(datum(0xDDE6, "1|" + (50 + i - 1)))
                tryCompare(MainViewModel, "radioCom1Volume", 50 + i - 1, 5000)
            }
        }
        fromPlugin(datum(0xDDE6, "1|69"))
        fromPlugin(datum(0xDDE6, "1|70"))
        tryCompare(MainViewModel, "radioCom1Volume", 70, 5000)
        compare(dial.value, 70)
        tryVerify(function() { return sentSince(0x3000, before).length === 20 }, 5000)
        var frames = sentSince(0x3000, before)
        // DATUM 0xDDE6 "1|51" ... "1|70".
        for (var f = 0; f < 20; ++f)
            compare(frames[f], "0030e6dd04000000317c" + hexText(String(51 + f)))
        compare(framesOf(0x3000, function() { mouseWheel(wheel, 7, 7, 0, -120) }), ["0030e6dd04000000317c3639"])
    }
    function hexText(text) {
        var out = ""
        for (var i = 0; i < text.length; ++i)
            out += hex8(text.charCodeAt(i))
        return out
    }

    // The rows of the open chat list, once each is made.
    function chatRows(list) {
        var view = child(list.contentItem, "chatList")
        var rows = []
        tryVerify(function() {
            rows = []
            for (var i = 0; i < view.count; ++i)
                if (view.itemAtIndex(i) !== null)
                    rows.push(view.itemAtIndex(i))
            return rows.length === MainViewModel.activePrivateChatsListModel.count
        }, 2000)
        return rows
    }
    function pickChat(selector, endpoint) {
        var list = child(selector, "chatListPopup")
        mouseClick(child(selector, "selectorArea"))
        tryVerify(function() { return list.opened }, 2000)
        var row = chatRows(list).filter(function(r) { return r.endpointId === endpoint })[0]
        verify(row !== undefined, "no row " + endpoint)
        mouseClick(child(row, "chatSelectArea"))
        tryVerify(function() { return !list.visible }, 2000)
    }

    // A chat picked in the list is shown (and read) whenever it is not the one shown, also when
    // the selector still remembers it from an earlier pick.
    function test_33_pickingAChatShowsItWheneverAnotherIsShown() {
        var chats = MainViewModel.activePrivateChatsListModel.count
        fromPlugin(textAndSender(0x2101, "first", "CHA1"))
        fromPlugin(textAndSender(0x2101, "second", "CHA2"))
        tryCompare(MainViewModel.activePrivateChatsListModel, "count", chats + 2, 5000)
        var popup = PopupManager.showPopup("Messages")
        tryVerify(function() { return popup.opened }, 2000)
        var selector = child(popup.popupContentItem, "chatSelector")
        var shown = child(selector, "selectedChatName")
        var text = child(popup.popupContentItem, "chatText")
        pickChat(selector, "CHA1")
        compare(shown.text, "CHA1")
        // ".chat CHA2" in the field shows CHA2; CHA1 picked again shows CHA1.
        var field = child(popup.popupContentItem, "chatField")
        field.forceActiveFocus()
        typeText(".chat CHA2")
        keyClick(Qt.Key_Return)
        tryCompare(shown, "text", "CHA2", 2000)
        pickChat(selector, "CHA1")
        compare(shown.text, "CHA1")
        verify(text.text.indexOf(")> first\n") > 0)
        // The one shown picked again: nothing selected anew.
        var switches = messagesContaining("Switch to chat: CHA1").length
        pickChat(selector, "CHA1")
        compare(messagesContaining("Switch to chat: CHA1").length, switches)
        // CHA1 closed, then writing again: picked, it is shown and read.
        var list = child(selector, "chatListPopup")
        mouseClick(child(selector, "selectorArea"))
        tryVerify(function() { return list.opened }, 2000)
        mouseClick(child(chatRows(list).filter(function(r) { return r.endpointId === "CHA1" })[0], "closeChatButton"))
        tryVerify(function() { return !list.visible }, 2000)
        compare(shown.text, "")
        fromPlugin(textAndSender(0x2101, "again", "CHA1"))
        tryVerify(function() { return MainViewModel.activePrivateChatsListModel.hasUnreadMessages }, 5000)
        compare(shown.text, "")
        pickChat(selector, "CHA1")
        compare(shown.text, "CHA1")
        verify(text.text.indexOf(")> again\n") > 0)
        mouseClick(child(selector, "selectorArea"))
        tryVerify(function() { return list.opened }, 2000)
        var row = chatRows(list).filter(function(r) { return r.endpointId === "CHA1" })[0]
        compare(child(row, "chatName").text, "CHA1")
        list.close()
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "messagesPopup") === 0 }, 2000)
    }

    // ".chat X" typed in the open popup shows X's chat with its opening line at once.
    function test_34_chatCommandShowsItsOpeningLine() {
        var popup = PopupManager.showPopup("Messages")
        tryVerify(function() { return popup.opened }, 2000)
        var field = child(popup.popupContentItem, "chatField")
        tryVerify(function() { return field.activeFocus }, 2000)
        typeText(".chat ezy77")
        keyClick(Qt.Key_Return)
        var text = child(popup.popupContentItem, "chatText")
        tryCompare(child(popup.popupContentItem, "selectedChatName"), "text", "EZY77", 2000)
        tryVerify(function() { return text.text.indexOf("chat initialized with EZY77") >= 0 }, 2000)
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "messagesPopup") === 0 }, 2000)
    }

    // Once a popup opened by a button of the layer closes, what the pilot types goes to the
    // message field again.
    function test_35_typingGoesToTheMessageFieldAfterAPopup_data() {
        return [
            { tag: "messages", button: "msgButton", popup: "messagesPopup" },
            { tag: "flight plan", button: "flightPlanButton", popup: "flightPlanPopup" },
            { tag: "settings", button: "settingsButton", popup: "settingsPopup" },
            { tag: "profile", button: "profileButton", popup: "profilePopup" }
        ]
    }
    function test_35_typingGoesToTheMessageFieldAfterAPopup(data) {
        PopupManager.popupFolder = moduleFolder
        var field = child(layer, "messageField")
        field.text = ""
        // As the main window gives the layer the keyboard once the pilot signed in.
        layer.forceActiveFocus()
        tryVerify(function() { return field.activeFocus }, 2000)
        keyClick("a")
        mouseClick(child(layer, data.button))
        tryVerify(function() { return screenTest.countChildren(mainWindow, data.popup) === 1 }, 2000,
                  data.popup + " not open")
        var popup = screenTest.childAt(mainWindow, data.popup, 0)
        tryVerify(function() { return popup.opened }, 2000)
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return screenTest.countChildren(mainWindow, data.popup) === 0 }, 2000)
        keyClick("b")
        compare(field.text, "ab")
        verify(field.activeFocus)
        field.text = ""
    }

    // ---- Highlights as drawn (here under the software renderer) ------------------------------
    // The pixels of a rectangle of the window that differ between two pictures of it.
    function pixelsChanged(before, after, area) {
        var changed = 0
        for (var y = area.y; y < area.y + area.height; ++y)
            for (var x = area.x; x < area.x + area.width; ++x)
                if (before.red(x, y) !== after.red(x, y) || before.green(x, y) !== after.green(x, y)
                        || before.blue(x, y) !== after.blue(x, y))
                    ++changed
        return changed
    }
    function pixelAt(image, point) {
        var x = Math.round(point.x), y = Math.round(point.y)
        return [image.red(x, y), image.green(x, y), image.blue(x, y)]
    }
    // The window's top-left corner (where the callsign and the flight-plan button are) and a point
    // of the control's highlight, first without, then with the highlight that show() gives it:
    // the corner stays as it was and the point turns lighter.
    function expectHighlightOnItsControl(label, at, show, hide) {
        var corner = { x: 0, y: 0, width: 140, height: 45 }
        var before = grabImage(mainWindow.contentItem)
        var point = at()
        var plain = pixelAt(before, point)
        show()
        var after = null
        tryVerify(function() {
            after = grabImage(mainWindow.contentItem)
            var shown = pixelAt(after, point)
            return shown[0] + shown[1] + shown[2] > plain[0] + plain[1] + plain[2] + 15
        }, 3000, label + ": no highlight on the control (" + plain + " before)")
        compare(pixelsChanged(before, after, corner), 0, label + ": pixels of the window's corner changed")
        hide()
        tryVerify(function() { var p = pixelAt(grabImage(mainWindow.contentItem), point); return p + "" === plain + "" },
                  3000, label + ": the highlight stays")
    }

    // The highlight of a button under the pointer or reached with Tab, and the round one of a check
    // box, are drawn on the control itself, nowhere else.
    function test_37_highlightsOnTheirOwnControl() {
        PopupManager.popupFolder = moduleFolder
        var settings = child(layer, "settingsButton")
        // Away from every control: the margin below the buttons' grid.
        var away = { x: 2, y: mainWindow.height - 2 }
        mouseMove(mainWindow.contentItem, away.x, away.y)
        function buttonPoint() { return settings.mapToItem(mainWindow.contentItem, 4, settings.height / 2) }
        // The offscreen platform has no pointer that hovers: the controls are told they have one.
        settings.hoverEnabled = true
        expectHighlightOnItsControl("SETTINGS under the pointer", buttonPoint,
                                    function() { mouseMove(settings, settings.width / 2, settings.height / 2) },
                                    function() { mouseMove(mainWindow.contentItem, away.x, away.y) })
        expectHighlightOnItsControl("SETTINGS reached with Tab", buttonPoint,
                                    function() { settings.forceActiveFocus(Qt.TabFocusReason); verify(settings.visualFocus) },
                                    function() { settings.focus = false })

        var popup = PopupManager.showPopup("Settings")
        tryVerify(function() { return popup.opened }, 2000)
        var box = findChild(popup.contentItem, "emittingStationBox")
        verify(box !== null)
        box.hoverEnabled = true
        // Beside the box's square, inside the round halo around it.
        function haloPoint() {
            var indicator = box.indicator
            return indicator.mapToItem(mainWindow.contentItem, -3, indicator.height / 2)
        }
        expectHighlightOnItsControl("check box under the pointer", haloPoint,
                                    function() { mouseMove(box, box.indicator.x + 9, box.height / 2) },
                                    function() { mouseMove(mainWindow.contentItem, away.x, away.y) })
        expectHighlightOnItsControl("check box reached with Tab", haloPoint,
                                    function() { box.forceActiveFocus(Qt.TabFocusReason); verify(box.visualFocus) },
                                    function() { box.focus = false })
        popup.close()
        tryVerify(function() { return screenTest.countChildren(mainWindow, "settingsPopup") === 0 }, 2000)
        settings.hoverEnabled = undefined
    }

    // WCAG's contrast ratio of two colours (color values or colour texts).
    function contrast(first, second) {
        function luminance(colour) {
            var c = Qt.darker(colour, 1.0)
            function linear(v) { return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b)
        }
        var a = luminance(first), b = luminance(second)
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
    }

    // The text of a button in a state colour reads on it: at least 4.5:1.
    function test_36_stateColourTextsReadWell_data() {
        return test_29_stateColoursAreDrawn_data()
    }
    function test_36_stateColourTextsReadWell(data) {
        data.setUp()
        var item = data.item()
        // The MSG flash starts when the first chat turns unread: others may be unread still.
        if (item.objectName === "msgButton")
            child(layer, "msgFlash").start()
        tryVerify(function() { return String(item.Material.background) === data.colour }, 5000)
        var ratio = contrast(item.contentItem.color, data.colour)
        verify(ratio >= 4.5, item.objectName + ": text " + item.contentItem.color + " on " + data.colour + " is "
               + ratio.toFixed(2) + ":1")
        child(layer, "identTimer").stop()
        child(layer, "msgFlash").stop()
        fromPlugin(datum(0xDDE5, "0|0|0|0"))
        MainViewModel.newVersionAvailable = ""
        MainViewModel.newVersionDownloadUrl = ""
    }

    function test_29_stateColoursAreDrawn(data) {
        data.setUp()
        // The state first (a report of the plugin may take its time on a loaded machine), then
        // the drawing within the few seconds that expectDrawn gives it.
        var item = data.item()
        tryVerify(function() { return String(item.Material.background) === data.colour }, 20000,
                  item.objectName + " never in " + data.colour)
        expectDrawn(item, data.colour)
        child(layer, "identTimer").stop()
        fromPlugin(datum(0xDDE5, "0|0|0|0"))
        MainViewModel.newVersionAvailable = ""
        MainViewModel.newVersionDownloadUrl = ""
    }
}
