import QtQuick
import QtTest
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main window's three layers follow the UI link's and the sign-in's states, with the real view
// models against the fake plugin and the fake web API. The cases run in the order of their names,
// one road from the first connection attempt to the close confirmation.
TestCase {
    id: test
    name: "Overlays"
    when: windowShown

    property var window: null
    property Item connectOverlay: null
    property Item loginOverlay: null
    property Item mainLayer: null

    SignalSpy {
        id: userAuthorized
        signalName: "userAuthorized"
    }

    function child(parent, objectName) {
        var found = findChild(parent, objectName)
        verify(found !== null, "no " + objectName)
        return found
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function layers() {
        return [connectOverlay.visible, loginOverlay.visible, mainLayer.visible]
    }

    function initTestCase() {
        // The plugin does not answer the authentication yet; the web API keeps its tokens.
        screenTest.setPeerAnswer("never")
        screenTest.holdWebApi("/v2/oauth/token", true)
        var component = Qt.createComponent("qrc:/imports/PilotUi/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        window.requestActivate()
        connectOverlay = child(window.contentItem, "connectOverlay")
        loginOverlay = child(window.contentItem, "loginOverlay")
        mainLayer = child(window.contentItem, "mainLayer")
        userAuthorized.target = loginOverlay
        compare(Creator.getMainWindow(), window)
    }

    function cleanupTestCase() {
        // The window goes now, with the popups still open on it, rather than in the engine's
        // last sweep, whose order of deletion Qt 6.4's popups do not survive.
        if (window !== null) {
            window.destroy()
            wait(0)
        }
    }

    function test_01_connectsAtOnceAndShowsTheProgress() {
        // Made with the window, the connect overlay starts the link to the stored address.
        tryCompare(ConnectViewModel, "state", ConnectViewModel.AUTHENTICATING, 10000)
        compare(screenTest.peerConnections(), 1)
        compare(layers(), [true, false, false])
        verify(child(connectOverlay, "authenticatingLabel").visible)
        verify(!child(connectOverlay, "connectingLabel").visible)
        verify(!child(connectOverlay, "addressInput").visible)
        compare(child(connectOverlay, "overlayButton").text, "Cancel")
        compare(window.minimumWidth, 520)
        compare(window.minimumHeight, 640)
        verify(window.width >= 520 && window.height >= 640)
        compare(window.title, "XELT Pilot Client")
    }

    function test_01_pinAndRepaintFollowTheMainViewModel() {
        var base = Qt.Window | Qt.WindowTitleHint | Qt.WindowMinMaxButtonsHint | Qt.WindowCloseButtonHint
        compare(window.flags, base)
        MainViewModel.windowPinnedOnTop = true
        compare(window.flags, base | Qt.WindowStaysOnTopHint)
        MainViewModel.windowPinnedOnTop = false
        compare(window.flags, base)
        // The invisible text that keeps the window repainting changes with every tick.
        var repaint = child(window.contentItem, "repaintText")
        compare(repaint.color, Qt.rgba(0, 0, 0, 0))
        var seen = {}
        tryVerify(function() { seen[repaint.text] = true; return Object.keys(seen).length === 2 }, 2000)
    }

    function test_02_cancelGoesBackToTheAddressAtOnce() {
        mouseClick(child(connectOverlay, "overlayButton"))
        compare(ConnectViewModel.state, ConnectViewModel.INPUT)
        compare(layers(), [true, false, false])
        verify(child(connectOverlay, "addressInput").visible)
        verify(!child(connectOverlay, "authenticatingLabel").visible)
        compare(child(connectOverlay, "overlayButton").text, "Connect")
        compare(child(connectOverlay, "addressField").text, "127.0.0.1")
        // Typing goes to the address field again.
        tryVerify(function() { return child(connectOverlay, "addressField").activeFocus })
    }

    function test_03_connectionErrorsAndTheirHint_data() {
        var hint = "<br/>If you are using FSX, P3D or MSFS, please check that the corresponding Pilot Core executable is running."
        return [
            { tag: "failed to connect", message: "Failed to connect: Connection refused",
              shown: "Failed to connect: Connection refused" + hint },
            { tag: "lost link: no hint", message: "Connection failed: End of file",
              shown: "Connection failed: End of file" },
            { tag: "markup shown as written", message: "Failed to connect: <b>x</b> & y",
              shown: "Failed to connect: &lt;b&gt;x&lt;/b&gt; &amp; y" + hint },
            { tag: "none", message: "", shown: "" }
        ]
    }
    function test_03_connectionErrorsAndTheirHint(data) {
        ConnectViewModel.connectErrorMessage = data.message
        compare(child(connectOverlay, "errorText").text, data.shown)
        ConnectViewModel.connectErrorMessage = ""
    }

    function test_04_establishedLinkShowsTheLoginOverlay() {
        screenTest.setPeerAnswer("accept")
        var field = child(connectOverlay, "addressField")
        field.forceActiveFocus()
        keyClick(Qt.Key_Return)
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        compare(screenTest.peerConnections(), 2)
        compare(LoginViewModel.state, LoginViewModel.INPUT)
        compare(layers(), [false, true, false])
        verify(child(loginOverlay, "credentialsInput").visible)
        verify(!child(loginOverlay, "loginProgressLabel").visible)
        compare(child(loginOverlay, "overlayButton").text, "Login")
        // The attempt moved the keyboard to the id field.
        verify(child(loginOverlay, "vidField").activeFocus)
    }

    function test_05_idAndPasswordAsTheViewModelKeepsThem() {
        var vid = child(loginOverlay, "vidField")
        var password = child(loginOverlay, "passwordField")
        vid.forceActiveFocus()
        vid.selectAll()
        keyClick(Qt.Key_Delete)
        // Letters, signs and blanks are refused; digits go to the view model as typed.
        typeText(" 12a-3 4 ")
        compare(vid.text, "1234")
        compare(LoginViewModel.vid, "1234")
        keyClick(Qt.Key_Tab)
        verify(password.activeFocus)
        password.selectAll()
        keyClick(Qt.Key_Delete)
        typeText(" pw ")
        // Blanks around it are not stored.
        compare(LoginViewModel.password, "pw")
        compare(password.echoMode, TextInput.Password)
        keyClick(Qt.Key_Tab)
        verify(vid.activeFocus)
        // A stored value that changes shows in the fields.
        LoginViewModel.vid = "7654321"
        compare(vid.text, "7654321")
    }

    function test_06_keyboardStaysOnCancelWhileLoginIsInProgress() {
        var vid = child(loginOverlay, "vidField")
        var password = child(loginOverlay, "passwordField")
        var button = child(loginOverlay, "overlayButton")
        LoginViewModel.vid = "1234567"
        LoginViewModel.password = "correct horse"
        // Login from the keyboard: Return in the password field. The token is held back.
        password.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(LoginViewModel.state, LoginViewModel.LOGIN_IN_PROGRESS)
        verify(!child(loginOverlay, "credentialsInput").visible)
        compare(button.text, "Cancel")
        // The keyboard is on Cancel, not on the hidden fields: what is typed goes nowhere, and Tab
        // finds nothing hidden.
        verify(button.activeFocus)
        verify(!password.activeFocus && !vid.activeFocus)
        typeText("xy")
        keyClick(Qt.Key_Tab)
        verify(button.activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(button.activeFocus)
        typeText("7")
        compare(password.text, "correct horse")
        compare(LoginViewModel.password, "correct horse")
        compare(vid.text, "1234567")
        compare(LoginViewModel.state, LoginViewModel.LOGIN_IN_PROGRESS)
        // Space presses Cancel; back at the form, the keyboard is on the field it left.
        keyClick(Qt.Key_Space)
        compare(LoginViewModel.state, LoginViewModel.INPUT)
        verify(child(loginOverlay, "credentialsInput").visible)
        compare(button.text, "Login")
        verify(password.activeFocus)
        // (Cancel forgot the password.)
        typeText("abc")
        compare(LoginViewModel.password, "abc")
        compare(vid.text, "1234567")
    }

    function test_06_loginInProgressAndCancel() {
        LoginViewModel.vid = "1234567"
        LoginViewModel.password = "correct horse"
        // The version check waits for the web API's token: the sign-in waits with it.
        mouseClick(child(loginOverlay, "overlayButton"))
        tryCompare(LoginViewModel, "state", LoginViewModel.LOGIN_IN_PROGRESS)
        compare(layers(), [false, true, false])
        verify(child(loginOverlay, "loginProgressLabel").visible)
        verify(!child(loginOverlay, "credentialsInput").visible)
        compare(child(loginOverlay, "overlayButton").text, "Cancel")
        mouseClick(child(loginOverlay, "overlayButton"))
        compare(LoginViewModel.state, LoginViewModel.INPUT)
        verify(child(loginOverlay, "credentialsInput").visible)
        compare(child(loginOverlay, "overlayButton").text, "Login")
    }

    function test_07_authorizedUserSeesTheMainLayer() {
        // Cancel forgot the password: typed again.
        LoginViewModel.password = "correct horse"
        screenTest.holdWebApi("/v2/oauth/token", false)
        screenTest.releaseWebApi()
        mouseClick(child(loginOverlay, "overlayButton"))
        tryCompare(LoginViewModel, "state", LoginViewModel.AUTHORIZED, 10000)
        compare(layers(), [false, false, true])
        compare(userAuthorized.count, 1)
        verify(mainLayer.activeFocus)
        compare(LoginViewModel.loginErrorMessage, "")
    }

    function test_08_lostLinkBringsTheConnectOverlayBackOverEverything() {
        screenTest.closePeerConnection()
        tryCompare(ConnectViewModel, "state", ConnectViewModel.INPUT, 10000)
        // Whatever the sign-in's state.
        compare(LoginViewModel.state, LoginViewModel.AUTHORIZED)
        compare(layers(), [true, false, false])
        verify(child(connectOverlay, "errorText").text.indexOf("Connection failed: ") === 0)
        tryVerify(function() { return child(connectOverlay, "addressField").activeFocus })
        // Connect again: still signed in, the main layer comes back and takes the keyboard.
        mouseClick(child(connectOverlay, "overlayButton"))
        tryCompare(ConnectViewModel, "state", ConnectViewModel.ESTABLISHED, 10000)
        compare(layers(), [false, false, true])
        tryVerify(function() { return mainLayer.activeFocus })
    }

    function test_09_updateButtonWhenANewerVersionIsAnnounced() {
        var update = child(loginOverlay, "updateButton")
        verify(!update.visible)
        LoginViewModel.logOut()
        compare(layers(), [false, true, false])
        MainViewModel.newVersionAvailable = "1.14.0.0"
        verify(!update.visible)
        MainViewModel.newVersionDownloadUrl = "https://downloads.xelt.network/corvanta-1.14.0.0"
        verify(update.visible)
        compare(update.text, "UPDATE")
        compare(screenTest.countChildren(window, "updatePopup"), 0)
        mouseClick(update)
        compare(screenTest.countChildren(window, "updatePopup"), 1)
        var popup = screenTest.childAt(window, "updatePopup", 0)
        verify(popup.opened || popup.visible)
        popup.close()
        // Closed, it goes.
        tryVerify(function() { return screenTest.countChildren(window, "updatePopup") === 0 })
    }

    function test_99_closingWhileOnlineAsksFirst() {
        screenTest.sendNetworkStatus(2)
        tryCompare(SimulatorData, "networkStatus", SimulatorData.CONNECTED, 5000)
        window.close()
        verify(window.visible)
        compare(screenTest.countChildren(window, "appCloseConfirmationPopup"), 1)
        // Each further attempt opens another.
        window.close()
        compare(screenTest.countChildren(window, "appCloseConfirmationPopup"), 2)
        var first = screenTest.childAt(window, "appCloseConfirmationPopup", 0)
        var second = screenTest.childAt(window, "appCloseConfirmationPopup", 1)
        compare(first.width, 400)
        compare(first.height, 150)
        compare(first.popupTitle, "Confirmation")
        compare(first.x, (window.width - 400) / 2)
        compare(first.y, (window.height - 150) / 2)
        verify(first.modal)

        // "No" closes the one on top, the second.
        mouseClick(findChild(second.popupContentItem, "noButton"))
        tryVerify(function() { return screenTest.countChildren(window, "appCloseConfirmationPopup") === 1 })
        compare(screenTest.childAt(window, "appCloseConfirmationPopup", 0), first)

        // "Yes" while still online asks the plugin to end the session and waits, open.
        var before = screenTest.peerFrames(0x1001)
        mouseClick(findChild(first.popupContentItem, "yesButton"))
        tryVerify(function() { return screenTest.peerFrames(0x1001) === before + 1 }, 5000)
        verify(window.visible)
        verify(first.visible)
        compare(SimulatorData.networkStatus, SimulatorData.CONNECTED)
    }
}
