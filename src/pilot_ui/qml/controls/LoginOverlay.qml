import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// Takes the network account's id and password and shows how far the sign-in got, or why it
// failed; offers the newer version when the version check announced one.
OverlayPage {
    id: overlay

    // The sign-in reached AUTHORIZED.
    signal userAuthorized()

    readonly property int loginState: LoginViewModel.state
    // The field the keyboard was on last: it goes back there when the fields show again.
    property Item lastField: vidField

    // While the fields are hidden the keyboard is on Cancel, so that nothing typed goes into them.
    onLoginStateChanged: {
        if (loginState === LoginViewModel.INPUT)
            lastField.focus = true;
        else
            button.focus = true;
    }

    heading: "Login"
    buttonText: loginState === LoginViewModel.INPUT ? "Login" : "Cancel"
    errorText: LoginViewModel.loginErrorMessage
    updateButtonVisible: MainViewModel.newVersionAvailable !== ""
                         && String(MainViewModel.newVersionDownloadUrl) !== ""
    onButtonClicked: {
        if (LoginViewModel.state === LoginViewModel.INPUT)
            LoginViewModel.logIn();
        else
            LoginViewModel.logOut();
    }
    onUpdateClicked: PopupManager.showPopup("Update")

    Connections {
        target: LoginViewModel
        function onStateChanged() {
            if (LoginViewModel.state === LoginViewModel.AUTHORIZED)
                overlay.userAuthorized();
        }
    }

    ColumnLayout {
        objectName: "credentialsInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: overlay.loginState === LoginViewModel.INPUT

        Label {
            text: "VID"
        }

        TextField {
            id: vidField
            objectName: "vidField"
            Layout.fillWidth: true
            focus: true
            selectByMouse: true
            validator: IntValidator { bottom: 0 }
            text: LoginViewModel.vid
            onTextChanged: LoginViewModel.vid = text.trim()
            onAccepted: passwordField.forceActiveFocus()
            onActiveFocusChanged: if (activeFocus) overlay.lastField = vidField
            KeyNavigation.tab: passwordField
        }

        Label {
            text: "Password"
        }

        TextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            selectByMouse: true
            echoMode: TextInput.Password
            text: LoginViewModel.password
            onTextChanged: LoginViewModel.password = text.trim()
            onAccepted: {
                if (LoginViewModel.state === LoginViewModel.INPUT)
                    LoginViewModel.logIn();
            }
            onActiveFocusChanged: if (activeFocus) overlay.lastField = passwordField
            KeyNavigation.tab: vidField
        }
    }

    Label {
        objectName: "loginProgressLabel"
        anchors.centerIn: parent
        visible: overlay.loginState !== LoginViewModel.INPUT
        text: "Login in progress"
        font.pixelSize: 16
    }
}
