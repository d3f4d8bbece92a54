import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.ViewModels 1.0

// The ATC stations of one airport as the plugin reports them; a click requests that station's
// ATIS and closes the list. It grows with the list up to 0.9 of the main window's height.
PopupBase {
    id: popup
    objectName: "atisATCPopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.4
    height: calculateHeight(MainViewModel.atisAtcList.length)
    popupTitle: "ATC STATIONS"

    function calculateHeight(count) {
        return Math.min(55 + 60 * count, popup.mainWindow.height * 0.9);
    }

    popupContentItem: ListView {
        id: list
        objectName: "stationList"
        anchors.fill: parent
        clip: true
        model: MainViewModel.atisAtcList
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        // The user's scroll position, kept when the list is refreshed.
        property real savedContentY: 0
        onMovementEnded: savedContentY = contentY
        onCountChanged: contentY = savedContentY

        delegate: Rectangle {
            required property int index
            required property string modelData

            objectName: "stationRow"
            width: ListView.view.width
            height: 60
            color: index % 2 === 0 ? "#444444" : "#222222"

            Label {
                anchors.centerIn: parent
                font.pixelSize: 22
                // Callsigns come from the network: shown as written.
                textFormat: Text.PlainText
                text: modelData
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    MainViewModel.requestATIS(modelData);
                    popup.close();
                }
            }
        }
    }
}
