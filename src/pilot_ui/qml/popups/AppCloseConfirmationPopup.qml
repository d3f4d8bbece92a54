import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// Asked when the main window is closed while the network session is connected: "Yes" ends the
// session and quits once it has ended.
PopupBase {
    id: popup
    objectName: "appCloseConfirmationPopup"

    width: 400
    height: 150
    popupTitle: "Confirmation"

    function disconnectAndQuit() {
        if (SimulatorData.networkStatus !== SimulatorData.CONNECTED) {
            Qt.quit();
            return;
        }
        SimulatorData.networkStatusChanged.connect(function () {
            if (SimulatorData.networkStatus === SimulatorData.DISCONNECTED)
                Qt.quit();
        });
        NetworkConnectViewModel.networkDisconnect();
    }

    popupContentItem: GridLayout {
        anchors.fill: parent
        anchors.margins: 10
        columns: 2
        rowSpacing: 10
        columnSpacing: 10

        Label {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "You are still connected to the network.\nDo you want to disconnect and close?"
        }

        Button {
            objectName: "noButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 30) / 2
            text: "No"
            onClicked: popup.close()
        }

        Button {
            objectName: "yesButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 30) / 2
            text: "Yes"
            onClicked: popup.disconnectAndQuit()
        }
    }
}
