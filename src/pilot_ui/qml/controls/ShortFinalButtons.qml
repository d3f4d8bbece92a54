import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi.ViewModels 1.0

// The two calls of a landing about to happen or given up: each selects its stage, whose report is
// composed at once, and sends the message field's text; the stage stays.
GroupBox {
    id: panel

    // The Auto UNICOM window, whose message field and sending the buttons use.
    property var unicomWindow: ApplicationWindow.window

    function call(stage) {
        AutoUnicomViewModel.flightStage = stage;
        unicomWindow.sendActiveFrequencyMessage(unicomWindow.messageFieldText());
    }

    ColumnLayout {
        anchors.fill: parent

        Button {
            objectName: "shortFinalButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            text: "Short Final"
            highlighted: true
            Material.accent: "#00ee00"
            onClicked: panel.call(AutoUnicomViewModel.SHORT_FINAL)
        }
        Button {
            objectName: "missedApproachButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            text: "Missed Approach"
            highlighted: true
            Material.accent: "red"
            onClicked: panel.call(AutoUnicomViewModel.MISSED_APPROACH)
        }
    }
}
