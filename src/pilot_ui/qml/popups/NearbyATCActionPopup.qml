import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.ViewModels 1.0

// What the pilot can do with one ATC station: a private chat, tuning COM 1 or COM 2 to the
// station or to its ATIS, its datalink ATIS. A click runs the action and closes this list and the
// station list that opened it. Only the rows that apply are shown, and the list is as high as
// they are.
Popup {
    id: popup
    objectName: "nearbyATCActionPopup"

    property string stationId: ""
    // Frequencies as the decimal text of their kHz value; atisFreq empty: the station has none.
    property string stationFreq: ""
    property string atisFreq: ""
    property var nearbyATCPopup: null

    readonly property bool unicom: stationId === "UNICOM"
    readonly property bool hasAtis: atisFreq !== ""

    width: 150
    height: 50 * (2 + (unicom ? 0 : 2) + (hasAtis ? 2 : 0))
    margins: 0
    padding: 0

    onClosed: destroy()

    readonly property var actions: [
        { actionId: "MESSAGE", actionName: "MESSAGE" },
        { actionId: "TUNE_1", actionName: "TUNE COM 1" },
        { actionId: "TUNE_2", actionName: "TUNE COM 2" },
        { actionId: "TUNE_ATIS_1", actionName: "TUNE ATIS COM 1" },
        { actionId: "TUNE_ATIS_2", actionName: "TUNE ATIS COM 2" },
        { actionId: "ATIS", actionName: "REQ. D-ATIS" }
    ]

    function shown(actionId) {
        if (actionId === "MESSAGE" || actionId === "ATIS")
            return !popup.unicom;
        if (actionId === "TUNE_ATIS_1" || actionId === "TUNE_ATIS_2")
            return popup.hasAtis;
        return true;
    }

    function run(actionId) {
        if (actionId === "MESSAGE")
            MainViewModel.showMessagesPopUp(popup.stationId);
        else if (actionId === "TUNE_1")
            MainViewModel.tuneRadioToFrequency(1, popup.stationFreq);
        else if (actionId === "TUNE_2")
            MainViewModel.tuneRadioToFrequency(2, popup.stationFreq);
        else if (actionId === "TUNE_ATIS_1")
            MainViewModel.tuneRadioToFrequency(1, popup.atisFreq);
        else if (actionId === "TUNE_ATIS_2")
            MainViewModel.tuneRadioToFrequency(2, popup.atisFreq);
        else if (actionId === "ATIS")
            MainViewModel.requestATIS(popup.stationId);
        var stations = popup.nearbyATCPopup;
        popup.close();
        if (stations !== null)
            stations.close();
    }

    contentItem: Rectangle {
        color: "transparent"
        border.color: "white"
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.margins: 1
            clip: true

            Repeater {
                model: popup.actions
                delegate: Rectangle {
                    required property var modelData
                    objectName: "action_" + modelData.actionId
                    width: parent.width
                    height: popup.shown(modelData.actionId) ? 50 : 0
                    visible: height > 0
                    color: "#222222"

                    Label {
                        anchors.centerIn: parent
                        text: modelData.actionName
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: popup.run(modelData.actionId)
                    }
                }
            }
        }
    }
}
