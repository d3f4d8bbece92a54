import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The program's settings: leaving the simulator, the audio devices, the display and audio options
// and the push-to-talk key. The devices, the local audio test and the radio effects go to the
// plugin at once (its report then sets the controls); "Show emitting station name" and "Enable
// Icon Alert" take effect on "Apply" only. The local audio test never outlives the popup.
PopupBase {
    id: popup
    objectName: "settingsPopup"

    width: 400
    height: 520
    popupTitle: "SETTINGS"

    // The push-to-talk button's state: "" (not asked yet), "pending", "timeout" or "done".
    property string pttState: ""

    function pttText(state) {
        if (state === "pending")
            return "Press any key...";
        if (state === "timeout")
            return "No key detected. Try again?";
        if (state === "done")
            return "Push-To-Talk is ready!";
        return "Set Push-To-Talk key";
    }

    function showSelectedDevices() {
        inputList.currentIndex = MainViewModel.inputAudioDeviceListModel.selectedIndex();
        outputList.currentIndex = MainViewModel.outputAudioDeviceListModel.selectedIndex();
    }

    onClosed: MainViewModel.requestAudioLocalTest(false)

    Connections {
        target: MainViewModel
        function onPttKeyUpdated(key) {
            popup.pttState = key === "" ? "timeout" : "done";
        }
        function onAudioDeviceChanged() {
            popup.showSelectedDevices();
        }
    }

    // A box that shows the view model's state: a click asks for the other state, and the box
    // keeps showing the view model's until the plugin reports the change.
    component ReportedCheckBox: CheckBox {
        property bool reported
        signal requested(bool state)
        topPadding: 8
        bottomPadding: 8
        Layout.columnSpan: 2
        checked: reported
        onToggled: {
            var state = checked;
            checked = Qt.binding(function () { return reported; });
            requested(state);
        }
    }

    popupContentItem: GridLayout {
        anchors.fill: parent
        anchors.margins: 10
        columns: 2
        rows: 9
        columnSpacing: 10
        rowSpacing: 0

        Button {
            objectName: "disconnectSimulatorButton"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: "Disconnect from simulator"
            onClicked: {
                ConnectViewModel.disconnectFromPilotCore();
                popup.close();
            }
        }

        Label { text: "Audio input" }
        ComboBox {
            id: inputList
            objectName: "audioInputList"
            Layout.fillWidth: true
            model: MainViewModel.inputAudioDeviceListModel
            textRole: "name"
            valueRole: "deviceId"
            Component.onCompleted: currentIndex = MainViewModel.inputAudioDeviceListModel.selectedIndex()
            onActivated: (index) => MainViewModel.requestAudioInput(valueAt(index))
        }

        Label { text: "Audio output" }
        ComboBox {
            id: outputList
            objectName: "audioOutputList"
            Layout.fillWidth: true
            model: MainViewModel.outputAudioDeviceListModel
            textRole: "name"
            valueRole: "deviceId"
            Component.onCompleted: currentIndex = MainViewModel.outputAudioDeviceListModel.selectedIndex()
            onActivated: (index) => MainViewModel.requestAudioOutput(valueAt(index))
        }

        CheckBox {
            id: emittingBox
            objectName: "emittingStationBox"
            Layout.columnSpan: 2
            topPadding: 8
            bottomPadding: 8
            text: "Show emitting station name\n(Voice Unicom only)"
            Component.onCompleted: checked = MainViewModel.showEmittingStationName
        }

        ReportedCheckBox {
            objectName: "localTestBox"
            text: "Enable Audio Local Test"
            reported: MainViewModel.audioLocalTest
            onRequested: (state) => MainViewModel.requestAudioLocalTest(state)
        }

        ReportedCheckBox {
            objectName: "effectsBox"
            text: "Enable Audio VHF Effects"
            reported: MainViewModel.audioEffects
            onRequested: (state) => MainViewModel.requestAudioEffects(state)
        }

        CheckBox {
            id: iconAlertBox
            objectName: "iconAlertBox"
            Layout.columnSpan: 2
            topPadding: 8
            bottomPadding: 8
            text: "Enable Icon Alert"
            Component.onCompleted: checked = MainViewModel.flashTaskbarIcon
        }

        Button {
            objectName: "applyButton"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: "Apply"
            onClicked: {
                MainViewModel.showEmittingStationName = emittingBox.checked;
                MainViewModel.setTaskbarAlert(iconAlertBox.checked);
                popup.close();
            }
        }

        Button {
            objectName: "pttButton"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: popup.pttText(popup.pttState)
            enabled: popup.pttState !== "pending"
            onClicked: {
                popup.pttState = "pending";
                MainViewModel.selectPTTKey();
            }
        }
    }
}
