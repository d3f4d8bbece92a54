import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.Configuration 1.0
import PilotUi.ViewModels 1.0

// Opens the UI link to the plugin and shows how far it got, or why it failed. It starts
// connecting to the stored address as soon as it is made.
OverlayPage {
    id: overlay

    // An attempt to connect has just started.
    signal connected()

    readonly property int linkState: ConnectViewModel.state
    readonly property string failureHint:
        "<br/>If you are using FSX, P3D or MSFS, please check that the corresponding Pilot Core executable is running."

    function connectToSimulator() {
        if (ConnectViewModel.state === ConnectViewModel.INPUT) {
            ConnectViewModel.connectToPilotCore(addressField.text);
            overlay.connected();
        } else {
            ConnectViewModel.disconnectFromPilotCore();
        }
    }

    heading: "Connect to simulator"
    buttonText: linkState === ConnectViewModel.INPUT ? "Connect" : "Cancel"
    errorText: ConnectViewModel.connectErrorMessage
    errorHint: ConnectViewModel.connectErrorMessage.startsWith("Failed to connect") ? failureHint : ""
    onButtonClicked: connectToSimulator()

    // Back to the address (a failure, a cancel, a lost link): typing goes to its field.
    Connections {
        target: ConnectViewModel
        function onStateChanged() {
            if (ConnectViewModel.state === ConnectViewModel.INPUT)
                addressField.forceActiveFocus();
        }
    }

    ColumnLayout {
        objectName: "addressInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: overlay.linkState === ConnectViewModel.INPUT

        Label {
            text: "Simulator Address"
        }

        TextField {
            id: addressField
            objectName: "addressField"
            Layout.fillWidth: true
            focus: true
            selectByMouse: true
            onAccepted: overlay.connectToSimulator()
        }
    }

    Label {
        objectName: "connectingLabel"
        anchors.centerIn: parent
        visible: overlay.linkState === ConnectViewModel.CONNECTING
        text: "Connecting to simulator ..."
        font.pixelSize: 16
    }

    Label {
        objectName: "authenticatingLabel"
        anchors.centerIn: parent
        visible: overlay.linkState === ConnectViewModel.CONNECTED
                 || overlay.linkState === ConnectViewModel.AUTHENTICATING
        text: "Authenticating ..."
        font.pixelSize: 16
    }

    Component.onCompleted: {
        addressField.text = ExternalUIConfiguration.address();
        connectToSimulator();
    }
}
