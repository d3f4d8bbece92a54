import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// Reminds the pilot of the transponder mode the aircraft should have: standby on the ground
// (except while lining up, taking off, just airborne or after vacating the runway) and altitude
// reporting in the air, with a button that switches the mode.
GroupBox {
    id: reminder

    readonly property int stage: AutoUnicomViewModel.flightStage
    readonly property bool onGroundReminderActive: SimulatorData.onGround
        && SimulatorData.xpdrMode !== SimulatorData.STANDBY
        && stage !== AutoUnicomViewModel.TAKE_OFF && stage !== AutoUnicomViewModel.INTERSECTION_TAKE_OFF
        && stage !== AutoUnicomViewModel.AIRBORNE && stage !== AutoUnicomViewModel.RUNWAY_VACATED
    readonly property bool airborneReminderActive: !SimulatorData.onGround
        && SimulatorData.xpdrMode !== SimulatorData.ALTICODER

    title: "Reminder"
    visible: onGroundReminderActive || airborneReminderActive

    ColumnLayout {
        anchors.fill: parent

        Label {
            objectName: "onGroundReminderText"
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            visible: reminder.onGroundReminderActive
            text: "While on the ground, your transponder should be set\nto mode STBY."
        }
        Button {
            objectName: "standbyButton"
            Layout.alignment: Qt.AlignHCenter
            visible: reminder.onGroundReminderActive
            text: "Set transponder to STBY"
            onClicked: MainViewModel.toggleTransponderMode()
        }
        Label {
            objectName: "airborneReminderText"
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            visible: reminder.airborneReminderActive
            text: "While airborne, the transponder must be set\nto mode ALT."
        }
        Button {
            objectName: "altitudeButton"
            Layout.alignment: Qt.AlignHCenter
            visible: reminder.airborneReminderActive
            text: "Set transponder to ALT"
            onClicked: MainViewModel.toggleTransponderMode()
        }
    }
}
