import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.Configuration 1.0
import PilotUi.ViewModels 1.0

// The flight plan the network holds for the pilot, in ICAO form, or how to file one: a link to
// the network's filing site, which opens in the system's web browser.
PopupBase {
    id: popup
    objectName: "flightPlanPopup"

    width: 400
    height: 550
    popupTitle: "FLIGHT PLAN"

    readonly property var flightPlan: MainViewModel.flightPlanModel
    readonly property string filingUrl: ExternalUIConfiguration.flightPlanFilingUrl()

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    }

    function instructions(url) {
        var address = popup.escaped(url);
        return "No Flight Plan.<br/><br/>"
               + "File at <a href=\"" + address + "\">" + address + "</a><br/><br/>"
               + "After the flight plan has been filled and highlighted in green in the flight plan server, "
               + "connect to the XELT network if not done and wait for 1 minute for flight plan correlation.<br/><br/>"
               + "If flight plan is not correlated, verify that you have the same callsign (Pilot UI connection and flight plan).";
    }

    popupContentItem: Flickable {
        id: area
        anchors.fill: parent
        anchors.margins: 10
        clip: true
        contentWidth: popup.width * 0.9
        contentHeight: planText.height
        ScrollBar.vertical: ScrollBar {}

        TextEdit {
            id: planText
            objectName: "flightPlanText"
            width: area.contentWidth
            readOnly: true
            selectByMouse: true
            selectionColor: "gray"
            color: "white"
            font.pixelSize: 14
            wrapMode: TextEdit.Wrap
            textFormat: popup.flightPlan.isValid ? TextEdit.PlainText : TextEdit.RichText
            text: popup.flightPlan.isValid ? popup.flightPlan.formattedFP() : popup.instructions(popup.filingUrl)
            onLinkActivated: (link) => {
                if (link === popup.filingUrl)
                    Qt.openUrlExternally(popup.filingUrl);
            }

            HoverHandler {
                enabled: planText.hoveredLink !== ""
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
