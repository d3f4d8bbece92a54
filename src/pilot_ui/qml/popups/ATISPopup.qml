import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// Datalink ATIS: buttons for the flight plan's airports and an ICAO field, each listing the ATC
// stations of an airport (ATISATCPopup, where a station's ATIS is requested), and every ATIS line
// received so far, scrolled to the newest.
PopupBase {
    id: popup
    objectName: "atisPopup"

    readonly property var mainWindow: Creator.getMainWindow()
    readonly property var flightPlan: MainViewModel.flightPlanModel

    width: mainWindow.width * 0.8
    height: mainWindow.height * 0.75
    popupTitle: "Datalink-ATIS"

    onOpened: MainViewModel.atisPopupVisible = true
    onClosed: MainViewModel.atisPopupVisible = false

    function displayAirportButton(icao) {
        return icao !== "" && icao !== "ZZZZ";
    }

    function listStationsOf(icao) {
        MainViewModel.clearATISATCList();
        MainViewModel.requestAirportATCList(icao);
        PopupManager.showPopup("ATISATC");
    }

    function sendAirportATISRequest() {
        var icao = icaoField.text.trim().toUpperCase();
        console.debug("search ATIS airport: " + icao);
        if (icao !== "")
            popup.listStationsOf(icao);
        icaoField.text = "";
    }

    component AirportButton: Button {
        property string icao
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        visible: popup.displayAirportButton(icao)
        text: icao
        onClicked: popup.listStationsOf(icao)
    }

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        RowLayout {
            objectName: "airportButtons"
            Layout.fillWidth: true
            spacing: 14
            AirportButton { objectName: "departureButton"; icao: popup.flightPlan.departureAirport }
            AirportButton { objectName: "destinationButton"; icao: popup.flightPlan.destinationAirport }
            AirportButton { objectName: "alternateButton"; icao: popup.flightPlan.alternateAirport }
            AirportButton { objectName: "secondAlternateButton"; icao: popup.flightPlan.secondAlternateAirport }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Label { text: "Airport ICAO: " }
            TextField {
                id: icaoField
                objectName: "icaoField"
                Layout.fillWidth: true
                Keys.onReturnPressed: popup.sendAirportATISRequest()
                Keys.onEnterPressed: popup.sendAirportATISRequest()
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 0

            ScrollView {
                id: view
                objectName: "atisView"
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                contentWidth: availableWidth
                contentHeight: atisText.height
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                TextEdit {
                    id: atisText
                    objectName: "atisText"
                    width: view.availableWidth
                    readOnly: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 14
                    color: "white"
                    rightPadding: 25
                    text: MainViewModel.atisListModel.text
                    onHeightChanged: view.ScrollBar.vertical.position = 1.0 - view.ScrollBar.vertical.size
                }
            }
        }
    }
}
