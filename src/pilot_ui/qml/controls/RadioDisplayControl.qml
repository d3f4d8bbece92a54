import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// One COM radio: its frequency (tuned by mouse wheel, the MHz on the left half and the kHz on the
// right half), the station heard or tuned, the volume dial and the RX/TX buttons. A click on the
// frequency or the station opens the quick tuning list of nearby stations. Everything shown comes
// from the mirror and the main view model.
GroupBox {
    id: radio

    property int radioIndex: 1
    property int volume
    property int frequency: 122800
    property string name: ""
    property var emittingStations: []

    readonly property bool transmitting: radioIndex === SimulatorData.radioActive
    readonly property string frequencyText: Utility.frequencyText(frequency)

    title: "COM " + radioIndex

    // Wheel tuning: one step up or down per event on the displayed frequency; nothing without one.
    function tuneByWheel(angle, mode) {
        if (frequencyText === "---.---" || angle === 0)
            return;
        var next = Utility.slideFrequency(frequencyText, angle > 0 ? "increase" : "decrease", mode);
        MainViewModel.tuneRadioToFrequency(radioIndex, next);
    }

    // The quick tuning list, only when there are stations to choose from.
    function openQuickTuning() {
        if (MainViewModel.atcListModel.size <= 0)
            return;
        var popup = PopupManager.showPopup("QuickFrequencyChange");
        if (popup !== undefined)
            popup.radioIndex = radioIndex;
    }

    function stationText() {
        var stations = emittingStations || [];
        if (MainViewModel.showEmittingStationName && stations.length === 1)
            return stations[0];
        if (MainViewModel.showEmittingStationName && stations.length >= 2)
            return stations.join("\n");
        if (name !== "")
            return name;
        return "-";
    }

    function stationColor() {
        var stations = emittingStations || [];
        if (MainViewModel.showEmittingStationName && stations.length === 1)
            return "orange";
        if (MainViewModel.showEmittingStationName && stations.length >= 2)
            return "red";
        if (name !== "")
            return name === "UNICOM" ? "white" : "cyan";
        return "white";
    }

    RowLayout {
        anchors.fill: parent

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                id: frequencyLabel
                objectName: "frequencyText"
                font.pixelSize: 28
                text: radio.frequencyText
                color: radio.transmitting && MainViewModel.radioVoiceActive ? "cyan" : "white"

                MouseArea {
                    objectName: "megahertzArea"
                    x: 0
                    width: parent.width / 2
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onWheel: (wheel) => radio.tuneByWheel(wheel.angleDelta.y, "unit")
                    onClicked: radio.openQuickTuning()
                }

                MouseArea {
                    objectName: "kilohertzArea"
                    x: parent.width / 2
                    width: parent.width / 2
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onWheel: (wheel) => radio.tuneByWheel(wheel.angleDelta.y, "decimal")
                    onClicked: radio.openQuickTuning()
                }
            }

            Label {
                objectName: "stationText"
                Layout.fillWidth: true
                // Station names come from the network: shown as written.
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: radio.stationText()
                color: radio.stationColor()

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: radio.openQuickTuning()
                }
            }
        }

        Dial {
            id: dial
            objectName: "volumeDial"
            Layout.preferredWidth: 25
            Layout.preferredHeight: 25
            from: 0
            to: 100
            stepSize: 1
            inputMode: Dial.Horizontal
            value: radio.volume

            onMoved: MainViewModel.setRadioVolume(radio.radioIndex, value)

            background: Rectangle {
                x: dial.width / 2 - width / 2
                y: dial.height / 2 - height / 2
                implicitWidth: 30
                implicitHeight: 30
                width: 30
                height: 30
                color: "transparent"
                radius: width / 2
                border.color: "white"
                border.width: 1
                opacity: dial.enabled ? 1 : 0.3
            }

            handle: Rectangle {
                id: dot
                x: dial.background.x + dial.background.width / 2 - width / 2
                y: dial.background.y + dial.background.height / 2 - height / 2
                width: 5
                height: 5
                radius: 2.5
                color: "white"
                antialiasing: true
                opacity: dial.enabled ? 1 : 0.3
                transform: [
                    Translate {
                        y: -Math.min(dial.background.width, dial.background.height) * 0.4 + dot.height / 2
                    },
                    Rotation {
                        angle: dial.angle
                        origin.x: dot.width / 2
                        origin.y: dot.height / 2
                    }
                ]
            }

            HoverHandler {
                id: dialHover
            }

            // Made only while shown: a popup kept in the window for its whole life is torn down
            // with it in an order that Qt 6.4 does not survive.
            Loader {
                objectName: "volumeToolTipLoader"
                active: dialHover.hovered
                sourceComponent: ToolTip {
                    objectName: "volumeToolTip"
                    parent: dial
                    visible: true
                    text: "Volume - Scroll Mouse to Adjust"
                    font.pointSize: 8
                }
            }

            // The wheel in the ring's centre, one step per event.
            MouseArea {
                objectName: "volumeWheelArea"
                anchors.centerIn: parent
                width: 15
                height: 15
                // Presses and drags belong to the dial.
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.PointingHandCursor
                onWheel: (wheel) => {
                    if (wheel.angleDelta.y > 0)
                        dial.increase();
                    else if (wheel.angleDelta.y < 0)
                        dial.decrease();
                    else
                        return;
                    MainViewModel.setRadioVolume(radio.radioIndex, dial.value);
                }
            }
        }

        RadioActiveIndicator {
            objectName: "radioActiveIndicator"
            Layout.leftMargin: 10
            radioIndex: radio.radioIndex
            activeTx: radio.transmitting
            txInProgress: activeTx && MainViewModel.radioVoiceTx
            activeRx: SimulatorData.radioDualReceive || activeTx
            rxInProgress: MainViewModel.radioVoiceRx[radio.radioIndex - 1] === true
        }
    }
}
