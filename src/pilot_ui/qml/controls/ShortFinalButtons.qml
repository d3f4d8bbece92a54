import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi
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

    // A call's text in black or white, whichever reads better on its accent colour.
    component CallButton: Button {
        id: callButton
        Layout.fillWidth: true
        Layout.preferredHeight: 80
        highlighted: true
        contentItem: Label {
            text: callButton.text
            font: callButton.font
            color: Utility.textColorOn(callButton.Material.accent)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent

        CallButton {
            objectName: "shortFinalButton"
            text: "Short Final"
            Material.accent: "#00ee00"
            onClicked: panel.call(AutoUnicomViewModel.SHORT_FINAL)
        }
        CallButton {
            objectName: "missedApproachButton"
            text: "Missed Approach"
            Material.accent: "red"
            onClicked: panel.call(AutoUnicomViewModel.MISSED_APPROACH)
        }
    }
}
