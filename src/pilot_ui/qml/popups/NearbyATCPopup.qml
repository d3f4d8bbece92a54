import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.ViewModels 1.0

// The ATC stations of the plugin's list, nearest first, with frequency, ATIS frequency, callsign
// and distance; the button of a row opens that station's actions.
PopupBase {
    id: popup
    objectName: "nearbyATCPopup"

    readonly property var mainWindow: Creator.getMainWindow()

    width: mainWindow.width * 0.8
    height: mainWindow.height * 0.75
    popupTitle: "NEARBY ATC STATIONS"

    // A frequency in kHz as MHz with three decimals (122800: "122.800").
    function megahertz(kilohertz) {
        return (kilohertz / 1000).toFixed(3);
    }

    // Opens the action list of a station, centred on the main window; null when it cannot be made.
    function showActionPopup(stationId, stationFreq, atisFreq) {
        var component = Creator.createComponent(Qt.resolvedUrl("NearbyATCActionPopup.qml"));
        if (component === null)
            return null;
        var actions = component.createObject(popup.mainWindow);
        if (actions === null)
            return null;
        actions.stationId = stationId;
        actions.stationFreq = "" + stationFreq;
        actions.atisFreq = atisFreq > 0 ? "" + atisFreq : "";
        actions.nearbyATCPopup = popup;
        actions.x = popup.mainWindow.width / 2 - actions.width / 2;
        actions.y = popup.mainWindow.height / 2 - actions.height / 2;
        PopupManager.keep(actions);
        actions.open();
        return actions;
    }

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
            required property int atisFrequency
            required property int distance

            objectName: "stationRow"
            width: ListView.view.width
            height: 60
            color: index % 2 === 0 ? "#444444" : "#222222"

            Column {
                x: 10
                anchors.verticalCenter: parent.verticalCenter

                Row {
                    spacing: 10
                    Label {
                        objectName: "stationFrequency"
                        font.pixelSize: 22
                        text: popup.megahertz(frequency)
                    }
                    Label {
                        objectName: "stationAtisFrequency"
                        anchors.baseline: parent.children[0].baseline
                        font.pixelSize: 12
                        visible: atisFrequency > 0
                        text: "ATIS " + popup.megahertz(atisFrequency)
                    }
                }
                Label {
                    objectName: "stationCallsign"
                    // Callsigns come from the network: shown as written.
                    textFormat: Text.PlainText
                    text: callsign
                }
            }

            Label {
                objectName: "stationDistance"
                anchors.right: actionButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                visible: callsign !== "UNICOM"
                text: distance + "NM"
            }

            Button {
                id: actionButton
                objectName: "stationActionButton"
                anchors.right: parent.right
                anchors.rightMargin: 30
                anchors.verticalCenter: parent.verticalCenter
                text: "->"
                onClicked: popup.showActionPopup(callsign, frequency, atisFrequency)
            }
        }
    }
}
