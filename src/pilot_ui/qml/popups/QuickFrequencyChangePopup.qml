import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.ViewModels 1.0

// The nearby ATC stations, nearest first; a click tunes the radio to the station and closes the
// list.
PopupBase {
    id: popup
    objectName: "quickFrequencyChangePopup"

    property int radioIndex: 1

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.4
    height: Math.min(55 + 60 * MainViewModel.atcListModel.size, mainWindow.height * 0.9)
    popupTitle: "TUNE COM" + radioIndex

    popupContentItem: ListView {
        id: list
        objectName: "stationList"
        anchors.fill: parent
        clip: true
        model: MainViewModel.atcListModelSorted
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        // The user's scroll position, kept when the list is refreshed.
        property real savedContentY: 0
        onMovementEnded: savedContentY = contentY
        onCountChanged: contentY = savedContentY

        delegate: Rectangle {
            required property int index
            required property string callsign
            required property int frequency

            objectName: "stationRow"
            width: ListView.view.width
            height: 60
            color: index % 2 === 0 ? "#444444" : "#222222"

            Column {
                anchors.centerIn: parent

                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.pixelSize: 22
                    text: Utility.frequencyText(frequency)
                }

                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    // Callsigns come from the network: shown as written.
                    textFormat: Text.PlainText
                    text: callsign
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    MainViewModel.tuneRadioToFrequency(popup.radioIndex, "" + frequency);
                    popup.close();
                }
            }
        }
    }
}
