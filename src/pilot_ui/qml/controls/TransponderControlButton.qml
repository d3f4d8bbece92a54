import QtQuick
import QtQuick.Controls
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The sliding STBY/ALT switch of the transponder. A click asks the plugin to switch the mode; the
// switch moves when the plugin reports the new mode.
Item {
    id: control

    readonly property bool xpdrActive: SimulatorData.xpdrMode === SimulatorData.ALTICODER

    Rectangle {
        anchors.fill: parent
        color: "#444444"

        Label {
            x: 0
            width: parent.width / 2
            height: parent.height
            text: "STBY"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Rectangle {
            x: parent.width / 2
            width: parent.width / 2
            height: parent.height
            color: "green"

            Label {
                anchors.fill: parent
                text: "ALT"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        // Covers the half that is not the current mode.
        Rectangle {
            objectName: "xpdrCover"
            x: control.xpdrActive ? 0 : parent.width / 2
            width: parent.width / 2
            height: parent.height
            color: "#222222"

            Behavior on x {
                NumberAnimation { duration: 100 }
            }
        }
    }

    MouseArea {
        objectName: "xpdrSwitchArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: MainViewModel.toggleTransponderMode()
    }
}
