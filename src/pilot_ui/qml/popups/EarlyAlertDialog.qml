import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the main window while another instance of the program runs; ends the program
// with exit code 1.
ApplicationWindow {
    id: window

    visible: true
    width: 400
    height: 150
    minimumWidth: 400
    minimumHeight: 150
    title: "XELT Corvanta: Pilot UI"

    onClosing: Qt.exit(1)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        Label {
            objectName: "earlyAlertText"
            Layout.fillWidth: true
            text: "Another instance of the Pilot UI is already open. Please close that instance before starting another."
            font.pixelSize: 14
            wrapMode: Text.WordWrap
        }

        Button {
            objectName: "earlyAlertButton"
            Layout.alignment: Qt.AlignHCenter
            text: "OK"
            onClicked: Qt.exit(1)
        }
    }
}
