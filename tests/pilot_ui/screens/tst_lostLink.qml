import QtQuick
import QtQuick.Controls
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main window, signed in, loses its link to the plugin while popups of the main layer are open
// (with the real view models against the fake plugin and the fake web API): the connect overlay
// comes back over everything, every popup is closed, and what the pilot types goes to the
// overlay's address field, in view. Each case links up again first.
TestCase {
    id: test
    name: "LostLink"
    when: windowShown

    property var window: null
    property Item connectOverlay: null
    property Item mainLayer: null

    // Every popup that can be open on the main window in these cases.
    readonly property var popupNames: ["nearbyATCPopup", "nearbyATCActionPopup", "messagesPopup", "settingsPopup",
                                       "flightPlanPopup", "profilePopup", "networkConnectPopup", "alertDialog",
                                       "appCloseConfirmationPopup"]

    function hex8(n) { return (n < 16 ? "0" : "") + n.toString(16) }
    function le16(n) { return hex8(n & 255) + hex8((n >> 8) & 255) }
    function le32(n) { return le16(n & 0xffff) + le16((n >>> 16) & 0xffff) }
    function str(text) {
        var out = le32(text.length)
        for (var i = 0; i < text.length; ++i)
            out += hex8(text.charCodeAt(i))
        return out
    }

    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName)
        return found
    }

    function addressField() { return child(connectOverlay, "addressField") }

    // Closes what a case before left open (when it failed).
    function closeLeftovers() {
        for (var n = 0; n < popupNames.length; ++n) {
            for (var i = screenTest.countChildren(window, popupNames[n]) - 1; i >= 0; --i) {
                var popup = screenTest.childAt(window, popupNames[n], i)
                if (popup !== null && popup.visible)
                    popup.close()
            }
        }
        tryVerify(noPopupLeft, 5000, "a popup stays open before the case")
    }

    // The link established and the pilot signed in, the main layer shown with the keyboard.
    function linkUp() {
        closeLeftovers()
        if (ConnectViewModel.state === ConnectViewModel.INPUT) {
            addressField().text = "127.0.0.1"
            mouseClick(child(connectOverlay, "overlayButton"))
        }
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 20000)
        if (LoginViewModel.state !== LoginViewModel.AUTHORIZED) {
            LoginViewModel.vid = "1234567"
            LoginViewModel.password = "correct horse"
            LoginViewModel.logIn()
            tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, 20000)
        }
        tryVerify(function() { return mainLayer.visible && !connectOverlay.visible }, 5000)
        // What the plugin sends on each link: the stations around and a private chat.
        var stations = [["EDDF_TWR", 119900, 12], ["EDDF_GND", 121800, 11]]
        var list = le16(0x2200) + le16(stations.length)
        for (var i = 0; i < stations.length; ++i)
            list += str(stations[i][0]) + le32(stations[i][1]) + "04" + str("Controller") + "05" + le32(1000 + i)
                    + le32(stations[i][2])
        screenTest.sendPayload(list)
        tryCompare(MainViewModel.atcListModel, "size", 2, 5000)
        screenTest.sendPayload(le16(0x2101) + str("hello") + str("SAS4"))
        tryVerify(function() { return MainViewModel.activePrivateChatsListModel.count > 0 }, 5000)
        // A first private message may open the messages popup by itself.
        closeLeftovers()
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
        mainLayer.forceActiveFocus()
    }

    function noPopupLeft() {
        for (var i = 0; i < popupNames.length; ++i)
            if (screenTest.countChildren(window, popupNames[i]) > 0)
                return false
        return true
    }

    function popupOpen(objectName) {
        tryVerify(function() { return screenTest.countChildren(window, objectName) === 1 }, 5000, objectName + " not made")
        var popup = screenTest.childAt(window, objectName, 0)
        tryVerify(function() { return popup.opened }, 5000, objectName + " not open")
        return popup
    }

    function openByButton(buttonName, popupName) {
        mouseClick(child(mainLayer, buttonName))
        return popupOpen(popupName)
    }

    function initTestCase() {
        screenTest.setPeerAnswer("accept")
        var component = Qt.createComponent("qrc:/imports/PilotUi/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
        connectOverlay = child(window.contentItem, "connectOverlay")
        mainLayer = child(window.contentItem, "mainLayer")
        PopupManager.popupFolder = "qrc:/imports/PilotUi/qml/popups/"
    }

    function cleanupTestCase() {
        if (window !== null) {
            window.destroy()
            wait(0)
        }
    }

    function test_lostLinkClosesEveryPopup_data() {
        return [
            { tag: "nearby ATC", open: function() { openByButton("atcButton", "nearbyATCPopup") } },
            { tag: "a station's actions", open: function() {
                var stations = openByButton("atcButton", "nearbyATCPopup")
                var button = null
                tryVerify(function() { button = findChild(stations.contentItem, "stationActionButton"); return button !== null }, 5000)
                mouseClick(button)
                popupOpen("nearbyATCActionPopup")
            } },
            { tag: "messages", open: function() { openByButton("msgButton", "messagesPopup") } },
            { tag: "the list of chats", open: function() {
                var messages = openByButton("msgButton", "messagesPopup")
                mouseClick(child(messages.contentItem, "selectorArea"))
                var chats = screenTest.childAt(messages, "chatListPopup", 0)
                verify(chats !== null)
                tryVerify(function() { return chats.opened }, 5000)
            } },
            { tag: "settings", open: function() { openByButton("settingsButton", "settingsPopup") } },
            { tag: "a list of the settings", open: function() {
                var settings = openByButton("settingsButton", "settingsPopup")
                var list = child(settings.contentItem, "audioOutputList")
                mouseClick(list)
                tryVerify(function() { return list.popup.opened }, 5000)
            } },
            { tag: "flight plan", open: function() { openByButton("flightPlanButton", "flightPlanPopup") } },
            { tag: "profile", open: function() { openByButton("profileButton", "profilePopup") } },
            { tag: "network", open: function() { openByButton("networkButton", "networkConnectPopup") } },
            { tag: "alert over settings", open: function() {
                openByButton("settingsButton", "settingsPopup")
                PopupManager.alert("Something to know")
                popupOpen("alertDialog")
            } }
        ]
    }

    // The pilot asked to disconnect and close; the link is lost before the session has ended: the
    // confirmation closes with the other popups, and the program quits as asked (the plugin ends
    // the session when its last UI goes).
    function test_lostLinkAfterYesQuits() {
        linkUp()
        screenTest.sendNetworkStatus(2)
        tryCompare(SimulatorData, "networkStatus", SimulatorData.CONNECTED, 5000)
        window.close()
        var confirmation = popupOpen("appCloseConfirmationPopup")
        var quits = screenTest.quitRequests()
        mouseClick(findChild(confirmation.popupContentItem, "yesButton"))
        wait(100)
        compare(screenTest.quitRequests(), quits)
        screenTest.closePeerConnection()
        tryCompare(ConnectViewModel, "state", ConnectViewModel.INPUT, 20000)
        tryVerify(noPopupLeft, 5000, "a popup stays open after the link was lost")
        tryVerify(function() { return screenTest.quitRequests() > quits }, 5000, "the program does not quit")
        screenTest.sendNetworkStatus(0)
    }

    function test_lostLinkClosesEveryPopup(data) {
        linkUp()
        data.open()
        screenTest.closePeerConnection()
        tryCompare(ConnectViewModel, "state", ConnectViewModel.INPUT, 20000)
        verify(connectOverlay.visible)
        // Every popup closes (and goes): nothing lies over the connect overlay.
        tryVerify(noPopupLeft, 5000, "a popup stays open after the link was lost")
        var overlay = window.contentItem.Overlay.overlay
        tryVerify(function() {
            for (var i = 0; i < overlay.children.length; ++i)
                if (overlay.children[i].visible)
                    return false
            return true
        }, 5000, "something is drawn over the connect overlay")
        // The keyboard is on the address field, in view; typing goes there and Escape changes
        // nothing.
        var field = addressField()
        tryVerify(function() { return field.activeFocus }, 5000, "the keyboard is not on the address field")
        verify(child(connectOverlay, "addressInput").visible)
        keyClick(Qt.Key_Escape)
        keyClick("x")
        keyClick("y")
        keyClick("z")
        compare(field.text, "127.0.0.1xyz")
        verify(field.activeFocus)
        compare(child(mainLayer, "messageField").text, "")
    }
}
