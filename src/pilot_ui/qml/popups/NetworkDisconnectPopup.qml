import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// Asks before the network session ends: "Yes" asks the plugin to disconnect (whatever the
// session's state meanwhile); the status the plugin then reports drives the screens.
PopupBase {
    id: popup
    objectName: "networkDisconnectPopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.85
    height: 200
    popupTitle: "DISCONNECT FROM NETWORK"

    popupContentItem: GridLayout {
        anchors.fill: parent
        anchors.margins: 20
        columns: 2
        rowSpacing: 10
        columnSpacing: 10

        Label {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: "Are you sure you want to disconnect from the network?"
        }

        Button {
            objectName: "noButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 50) / 2
            text: "No"
            onClicked: popup.close()
        }

        Button {
            objectName: "yesButton"
            Layout.fillWidth: true
            Layout.preferredWidth: (popup.width - 50) / 2
            text: "Yes"
            onClicked: {
                NetworkConnectViewModel.networkDisconnect();
                popup.close();
            }
        }
    }
}
