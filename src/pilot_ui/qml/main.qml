import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The main window: the main layer under the connect and login overlays, one of the three shown by
// the states of the UI link and of the sign-in.
ApplicationWindow {
    id: mainWindow

    visible: true
    width: 520
    height: 640
    minimumWidth: 520
    minimumHeight: 640
    title: "XELT Pilot Client"
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowMinMaxButtonsHint | Qt.WindowCloseButtonHint
           | (MainViewModel.windowPinnedOnTop ? Qt.WindowStaysOnTopHint : 0)

    readonly property bool linkEstablished: ConnectViewModel.state === ConnectViewModel.ESTABLISHED
    readonly property bool userAuthorized: LoginViewModel.state === LoginViewModel.AUTHORIZED

    onClosing: (close) => {
        if (SimulatorData.networkStatus === SimulatorData.CONNECTED) {
            close.accepted = false;
            PopupManager.showPopup("AppCloseConfirmation");
        } else {
            Qt.quit();
        }
    }

    // A lost link brings the connect overlay back over everything: no popup of the layers below
    // stays open on it with the data of the link that is gone. (The overlay gives the keyboard to
    // its first field.)
    onLinkEstablishedChanged: {
        if (!linkEstablished)
            PopupManager.closePopups();
    }

    MainLayer {
        id: mainLayer
        objectName: "mainLayer"
        anchors.fill: parent
        visible: mainWindow.linkEstablished && mainWindow.userAuthorized
    }

    ConnectOverlay {
        id: connectOverlay
        objectName: "connectOverlay"
        anchors.fill: parent
        focus: true
        visible: !mainWindow.linkEstablished
        onConnected: {
            if (LoginViewModel.state === LoginViewModel.INPUT)
                loginOverlay.forceActiveFocus();
            else
                mainLayer.forceActiveFocus();
        }
    }

    LoginOverlay {
        id: loginOverlay
        objectName: "loginOverlay"
        anchors.fill: parent
        visible: mainWindow.linkEstablished && !mainWindow.userAuthorized
        onUserAuthorized: mainLayer.forceActiveFocus()
    }

    // Changes every 50 ms, so the window keeps repainting (a window moved under software
    // rendering would otherwise freeze). Plain text in a box of fixed size: a tick lays out one
    // character and moves nothing else.
    Text {
        objectName: "repaintText"
        width: 8
        height: 8
        textFormat: Text.PlainText
        color: "transparent"
        text: MainViewModel.tickString
    }

    Component.onCompleted: Creator.setMainWindow(mainWindow)
}
